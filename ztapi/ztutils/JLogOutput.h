// The log outputs: the formatted-line base every text output derives from,
// and the outputs built on it (files, rotating files, syslog, telnet, the
// debugger's output, in-process receivers).
//
// Every output is a threaded output (log_threaded.h): while its writer
// thread runs, write only queues the message and the thread formats and
// writes it; without one (the plug-ins' build starts none) write does both
// on the caller's thread, under the JLog lock (JLog.h). Either way one
// message is written at a time. Settings are fixed at construction, and a
// new configuration builds new outputs. An output never lets a library
// error out of write: the message is lost, and the error is logged by the
// catch-site convention (plug-ins) or the message counted lost (renderer).
//
// Every concrete output takes, after its own arguments, the queue limit,
// the thread priority and whether to start its writer thread, and starts it
// as the last step of its construction; its destructor stops the writer
// first. Writer threads are named after the output's role ("<name>
// [Log:Out:Formatted:Syslog to <server>:<port>]" ...).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "JLog.h"
#include "jthread.h"
#include "log_threaded.h"

namespace zt_utils {
class IRegistryReadAccess;
}

// The base of every output that writes lines of text. It selects messages
// by level (and by the configured filters), turns each into one line by a
// format of %-directives, and hands the line to writeLine.
//
// Format directives (letter case ignored): %w level text, %d local time
// "MM/DD/YYYY hh:mm:ss.mmm", %t thread id "0x%.8x", %p process id, %m text,
// %c class, %f source file, %h host, %i context, %u application, %l source
// line, %% one percent sign. Any other directive stays in the line as it is.
// In the format as configured, "\n" stands for CR LF and "\t" for a tab.
class JLogFormattedOutput : public JLogThreadedOutput {
public:
    // Levels 8 to 12 (INFO, WARNING, EXCEPTION, ERROR, CRITICAL) and the bits
    // of the object trace levels 13 to 19. Caught errors (EXCEPTION) are
    // written by default: a log that hides the errors the library caught
    // hides the reason of most failures.
    static constexpr std::uint32_t kDefaultLevelMask = 0xFFF00;
    static constexpr const char* kDefaultFormat = "%w [%d] %t: %m";

    // Defaults, then the values of the output's registry key (readConfig);
    // errors of the key pass to the caller.
    JLogFormattedOutput(const std::string& name, zt_utils::IRegistryReadAccess& key, bool singleLine,
                        int queueLimit = kDefaultQueueLimit, int priority = 0, bool start = false);
    // Defaults; a format that is not null and a mask that is not 0 replace
    // them.
    JLogFormattedOutput(const std::string& name, std::uint32_t levelMask, const char* format, bool singleLine,
                        int queueLimit = kDefaultQueueLimit, int priority = 0, bool start = false);
    ~JLogFormattedOutput() override;

    // Level test and filter test; a message that passes is queued, or
    // written at once without a writer thread.
    void write(const JLogMsg& msg) override;
    // Formatting and writeLine; false when writeLine threw.
    bool writeMessage(const JLogMsg& msg) override;
    // Delivers one formatted line. Called from writeMessage only.
    virtual void writeLine(const JLogMsg& msg, std::string line) = 0;

    // "WarnLevel" (the whole mask), the "EnableLevel..." switches, "Format",
    // "FilterInclude" and "FilterExclude"; an absent value changes nothing.
    // The settings take effect through the constructor that calls it.
    void readConfig(zt_utils::IRegistryReadAccess& key);

    // The line for a message: the format with its directives replaced, text
    // inserted by a directive never scanned again; CR LF appended unless the
    // output is single-line or the line already ends in LF.
    std::string formatMessage(const JLogMsg& msg) const;
    // True when the text matches one include pattern and no exclude pattern
    // (zt_utils::matchWildcard). write applies it to the message text.
    bool passesFilters(const std::string& text) const;

    // The ";"-separated patterns of a filter text, empty parts left out.
    static void splitFilterList(const std::string& text, std::vector<std::string>& patterns);
    // "\n" -> CR LF, "\t" -> tab, a backslash before anything else is
    // dropped, a final backslash stays.
    static std::string processEscapes(const std::string& format);

    std::uint32_t acceptedLevels() const override { return m_uLevelMask & 0x1FFFu; }

    bool isSingleLine() const { return m_bSingleLine; }
    std::uint32_t getLevelMask() const { return m_uLevelMask; }
    const std::string& getFormat() const { return m_sFormat; }
    const std::string& getFilterInclude() const { return m_sFilterInclude; }
    const std::string& getFilterExclude() const { return m_sFilterExclude; }
    const std::vector<std::string>& getIncludePatterns() const { return m_vIncludePatterns; }
    const std::vector<std::string>& getExcludePatterns() const { return m_vExcludePatterns; }

protected:
    bool m_bSingleLine;
    std::uint32_t m_uLevelMask = kDefaultLevelMask;
    std::string m_sFormat = kDefaultFormat;
    std::string m_sFilterInclude = "*";
    std::string m_sFilterExclude;
    std::vector<std::string> m_vIncludePatterns;
    std::vector<std::string> m_vExcludePatterns;

private:
    void prepare();
    // The default filters let every text pass: write then skips the test.
    bool m_bFiltersPassAll = true;
};

namespace zt_utils {

// The local calendar fields of a log time stamp.
struct LogLocalTime {
    int year, month, day;  // month 1-12
    int hour, minute, second;
    int microsecond;
};

// The time in the module's local time zone (the one
// zt_utils::setLocalTimeZone selected; UTC before any selection), for the
// texts of log lines and log file names. Takes the time-zone lock and
// nothing else; never logs.
LogLocalTime logLocalTime(const JTime& time);

}  // namespace zt_utils

class JFileSocket;

// Appends lines to one named file, or to a descriptor of the process: "&1"
// standard output, "&2" standard error (the default). A named file gets
// CR LF line ends, as the run-time library's text mode writes them; the
// process's descriptors get LF alone. A failed write closes the file, and
// the next line opens it again.
class JLogFileOutput : public JLogFormattedOutput {
public:
    // An empty file name means "&2". The file is opened on the first line.
    JLogFileOutput(const std::string& name, const std::string& fileName, std::uint32_t levelMask, const char* format,
                   bool singleLine, int queueLimit = kDefaultQueueLimit, int priority = 0, bool start = false);
    // "Filename" of the key; empty or absent means "&2".
    JLogFileOutput(const std::string& name, zt_utils::IRegistryReadAccess& key, bool singleLine,
                   int queueLimit = kDefaultQueueLimit, int priority = 0, bool start = false);
    ~JLogFileOutput() override;

    void writeLine(const JLogMsg& msg, std::string line) override;
    // (Re)opens the file; whether a descriptor is now open. "&n" duplicates
    // descriptor n (a negative n fails); any other name is opened for
    // appending and created when missing.
    virtual bool open();

    const std::string& getFileName() const { return m_sFileName; }

protected:
    void closeDescriptor();

    std::string m_sFileName;
    int m_iDescriptor = -1;
    bool m_bTextMode = false;
};

// Writes a series of files "ZT_Log_<module>_<local time>.log" in a log
// directory, begins a new file when the current one reaches its size limit,
// and keeps the directory's "ZT_Log_*" files under a total size by deleting
// the oldest when a new file is begun.
//
// Several processes and modules may share the directory: each holds a lock
// on the file it writes, and the clean-up of any of them leaves a locked
// file alone, so no one deletes a file that is still being written.
class JLogRotatingFile : public JLogFormattedOutput {
public:
    static constexpr std::uint64_t kDefaultMaxDirSize = 10485760;  // 10 MiB
    static constexpr std::uint64_t kDefaultMaxFileSize = 65536;    // 64 KiB

    // Settings of the key: the formatted output's, then "LogDirectory",
    // "MaxLogDirSize" (MiB) and "MaxLogFileSize" (KiB); a file limit below
    // 1 KiB (but not 0) becomes 1 KiB. The module name is the program's file
    // name.
    JLogRotatingFile(const std::string& name, zt_utils::IRegistryReadAccess& key, int queueLimit = kDefaultQueueLimit,
                     int priority = 0, bool start = false);
    // Sizes in bytes, taken as they are; 0 means no limit.
    JLogRotatingFile(const std::string& name, const std::string& moduleName, const std::string& directory,
                     std::uint32_t levelMask, const char* format, std::uint64_t maxDirSize, std::uint64_t maxFileSize,
                     int queueLimit = kDefaultQueueLimit, int priority = 0, bool start = false);
    ~JLogRotatingFile() override;

    void readConfig(zt_utils::IRegistryReadAccess& key);
    // Closes the current file, deletes the oldest log files while the
    // directory holds more than its limit, and begins a new file. Does
    // nothing without a directory; never throws. The renderer's build
    // differs (log_rotating_file.cpp): its limit leaves room for the next
    // file (MaxLogDirSize - MaxLogFileSize, 0 when the file limit is the
    // larger), it writes nothing with MaxLogDirSize 0, it deletes only its own
    // module's files by the time in their names, and names files in UTC. It
    // also remembers a failure (10 s without a new file, then a notice of
    // the loss at the head of the next file), makes a missing directory when
    // a file is begun, and keeps names increasing while the clock is unset
    // (before 2005): the first file of the process is named a minute after
    // the newest one listed, and every later one is moved by the same offset.
    void rotate();
    void writeLine(const JLogMsg& msg, std::string line) override;

    // Where the output reads the time (JTime::now unless a test sets another).
    void setClock(JTime (*clock)()) { m_pClock = clock ? clock : &JTime::now; }
    // The renderer's failure state: no new file before the retry time; the
    // time and text of the first failure since data was last written (0 and
    // empty without one).
    const JTime& getRetryTime() const { return m_oRetryTime; }
    const JTime& getFirstFailureTime() const { return m_oFirstFailure; }
    const std::string& getFailureText() const { return m_sFailureText; }
    // The process-wide naming state of the renderer's rotating files: the
    // offset (microseconds) added to an unset clock, and whether no file has
    // been begun yet. resetNamingState is for tests.
    static std::int64_t getClockOffset();
    static void resetNamingState();

    const std::string& getDirectory() const { return m_sDirectory; }
    const std::string& getModuleName() const { return m_sModuleName; }
    std::uint64_t getMaxDirSize() const { return m_uMaxDirSize; }
    std::uint64_t getMaxFileSize() const { return m_uMaxFileSize; }
    std::uint64_t getCurrentSize() const { return m_uCurrentSize; }
    // The path of the file being written, empty when there is none.
    const std::string& getCurrentPath() const { return m_sCurrentPath; }

    // The file name of the process's program, with its extension (also the
    // log service's application name).
    static std::string programFileName();

protected:
    std::string m_sDirectory;
    JFileSocket* m_pCurrentFile = nullptr;
    std::uint64_t m_uMaxDirSize = kDefaultMaxDirSize;
    std::uint64_t m_uMaxFileSize = kDefaultMaxFileSize;
    std::uint64_t m_uCurrentSize = 0;
    std::string m_sModuleName;

private:
    void makeSureOfDirectory();
    // Cleans the directory; answers the time of the newest file listed (0
    // without one).
    JTime cleanDirectory();
    void beginFile(const JTime& newestListed);
    // The renderer's writing of a line, beginning of a file and making of
    // the directory, and its note of a failure.
    void writeLineNoting(const std::string& line);
    bool openNewFile();
    bool ensureDirectory();
    void noteWriteFailure(int seconds, const std::string& text);
    // Drops the current file; a file that a failed first write left empty is
    // deleted too, so that a full disk does not fill the directory with
    // empty files, one per line.
    void dropFile(bool failed);

    std::string m_sCurrentPath;
    JTime (*m_pClock)() = &JTime::now;
    JTime m_oRetryTime;
    JTime m_oFirstFailure;
    std::string m_sFailureText;
};

class JUDPSocket;
class JTCPSocket;
class JInetAddr;

// Sends each line to a syslog server as one datagram in the BSD syslog
// form (RFC 3164): "<PRI>Mmm dd hh:mm:ss HOST line", at most 1,024 bytes.
// The socket is made once, at construction; an output that could not make
// it (no server, an unknown interface or server, a port that cannot be
// bound) stays silent until the next configuration.
class JLogSyslog : public JLogFormattedOutput {
public:
    // From a key: single lines; "HostName", "Server", "LocalPort",
    // "ServerPort", "IpInterfaceNumber", "Precedence", "Facility".
    JLogSyslog(const std::string& name, zt_utils::IRegistryReadAccess& key, int queueLimit = kDefaultQueueLimit,
               int priority = 0, bool start = false);
    // Lines end in CR LF, which the datagrams then carry.
    JLogSyslog(const std::string& name, const std::string& server, std::uint32_t levelMask, const char* format,
               const std::string& hostName, int localPort, int serverPort, int interfaceNumber, int precedence,
               int facility, int queueLimit = kDefaultQueueLimit, int priority = 0, bool start = false);
    ~JLogSyslog() override;

    // Makes the socket: bound to the local interface and port, connected to
    // the server. Failures are logged at ERROR and leave no socket.
    void open();
    void writeLine(const JLogMsg& msg, std::string line) override;

    // The datagram for a message and its line.
    std::string datagram(const JLogMsg& msg, const std::string& line) const;
    // 7 debug (levels 1, 3, 4), 6 info (8), 4 warning (9), 3 error (11),
    // 2 critical (12), 5 notice for every other level.
    static int severityOf(int level);

    bool isOpen() const { return m_pSocket != nullptr; }
    const std::string& getHostName() const { return m_sHostName; }
    const std::string& getServer() const { return m_sServer; }
    // The local port the socket is bound to, 0 without a socket.
    unsigned short getBoundPort() const;

protected:
    JUDPSocket* m_pSocket = nullptr;
    int m_iServerPort = 514;
    int m_iLocalPort = 514;
    int m_iInterfaceNumber = 0;
    int m_iPrecedence = -1;
    int m_iFacility = 16;
    std::string m_sServer;
    std::string m_sHostName;

private:
    void nameWriter();

    bool m_bSocketLayer = false;
};

// Sends each line to every client connected to a TCP port. The port's
// server is shared by the outputs with the same address and port, through
// a process-wide table, and lives until the table is cleaned after its
// last output is gone (JLog::removeAllOutputs cleans it).
//
// Lock order: the JLog lock, then the table lock, then a server's client
// lock. The server's accepting thread takes only the client lock, and
// never logs while it holds it.
class JTelnetOutput : public JLogFormattedOutput {
public:
    static constexpr int kDefaultSendTimeoutMs = 1000;

    // Listens on one address and port and keeps the connections; nothing is
    // sent on connection and nothing is read from clients. A client whose
    // write fails, or does not complete within the send time-out (a client
    // that stopped reading), is dropped.
    class TelnetServer : public JThread {
    public:
        // Binds, listens and starts the accepting thread; errors go to the
        // caller. Interface 0 is the loopback address; n the n-th address of
        // the machine.
        TelnetServer(int interfaceNumber, int port);
        TelnetServer(const JInetAddr& address, int sendTimeoutMs);
        // Stops the accepting thread, waits for it and closes every client.
        // Must not run under the JLog lock: the thread may be logging.
        ~TelnetServer() override;

        // Writes to every client in turn; called by the output, one line at a
        // time.
        void send(const char* bytes, int length);
        int getClientCount();
        unsigned short getPort() const { return m_uPort; }

        bool released = false;

    protected:
        void run() override;

    private:
        void listenOn(const JInetAddr& address);

        std::atomic<bool> m_bStopping{false};
        JTCPSocket* m_pListener = nullptr;
        JMutex m_oClientLock;
        std::vector<JTCPSocket*> m_vClients;
        int m_iSendTimeout = kDefaultSendTimeoutMs;
        unsigned short m_uPort = 0;
        bool m_bSocketLayer = false;
    };

    // From a key: single lines; "TelnetPort" (required),
    // "TelnetInterfaceNumber" (0, the default, listens on 127.0.0.1 only),
    // "TelnetListenAddress" (a dotted address, "0.0.0.0" for every
    // interface; overrides the interface number) and "TelnetSendTimeout"
    // (milliseconds a client may keep a line waiting).
    // Without "TelnetPort" the writer thread is not started.
    JTelnetOutput(const std::string& name, zt_utils::IRegistryReadAccess& key, int queueLimit = kDefaultQueueLimit,
                  int priority = 0, bool start = false);
    // Marks the server released; it serves on until the table is cleaned.
    ~JTelnetOutput() override;

    void writeLine(const JLogMsg& msg, std::string line) override;

    // Unlinks every released server from the table; they are destroyed once
    // the calling thread holds the JLog lock no more (JLog::afterUnlock). A
    // server taken up again by a new output before then serves on, with its
    // clients.
    static void cleanTable();

    // The server's key: its IPv4 address (network order) and port.
    std::uint64_t getServerKey() const { return m_uServerKey; }
    bool hasServerKey() const { return m_bHasKey; }
    // The port the server listens on and its client count; 0 without one.
    unsigned short getListeningPort() const;
    int getClientCount() const;

protected:
    int m_iTelnetPort = 0;
    int m_iInterfaceNumber = 0;

private:
    // Finds the server of the address and port in the table, or makes it.
    void takeServer(zt_utils::IRegistryReadAccess& key);

    std::uint64_t m_uServerKey = 0;
    bool m_bHasKey = false;
};

// Writes each line to the debugger's output (OutputDebugStringA; standard
// error unless the module installed another sink), without trailing
// blanks and line ends and with one LF.
class JLogDebugOutput : public JLogFormattedOutput {
public:
    // A mask of 0 and a null format mean the defaults.
    JLogDebugOutput(const std::string& name, std::uint32_t levelMask, const char* format, bool singleLine,
                    int queueLimit = kDefaultQueueLimit, int priority = 0, bool start = false);
    JLogDebugOutput(const std::string& name, zt_utils::IRegistryReadAccess& key, bool singleLine,
                    int queueLimit = kDefaultQueueLimit, int priority = 0, bool start = false);
    ~JLogDebugOutput() override;
    void writeLine(const JLogMsg& msg, std::string line) override;
};

// Hands each line, with its message, to a receiver object the program
// registered under a name ("ReceiverID" of the output's key).
class JInProcessForwardOutput : public JLogFormattedOutput {
public:
    // The program's receiver. The library never deletes it; the program
    // keeps it alive as long as an output may call it.
    class Receiver {
    public:
        virtual ~Receiver() {}
        // Called one line at a time: on the output's writer thread, or
        // without one on the logging thread under the JLog lock.
        virtual void receiveLine(const JLogMsg& msg, std::string line) = 0;
    };

    // Single lines; the receiver registered under "ReceiverID" when the
    // output is made, or none.
    JInProcessForwardOutput(const std::string& name, zt_utils::IRegistryReadAccess& key, bool start = false);
    ~JInProcessForwardOutput() override;
    void writeLine(const JLogMsg& msg, std::string line) override;

    // Enters or replaces the receiver of a name; null removes the name.
    // Outputs already made keep the receiver they found.
    static void registerReceiver(const std::string& receiverName, Receiver* receiver);

    Receiver* getReceiver() const { return m_pReceiver; }

protected:
    Receiver* m_pReceiver = nullptr;
};
