// Log forwarding between the processes of one machine: an output that sends
// each message in the tagged wire form (JLogMsg::serialize) as one datagram,
// and an input whose thread receives such datagrams and hands them to this
// module's log service. The UDP pair gives the configuration its two roles:
// a slave sends to 127.0.0.1 port 16161, the master receives there.
//
// One datagram per message, no acknowledgement and no retry: a message sent
// while no master listens is lost.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "JLog.h"
#include "jthread.h"
#include "jtime.h"

class JSocket;

// Sends every message through a socket that it opens on demand. Called under
// the JLog lock like every output, so it needs no lock of its own.
class JLogGenericMsgOutput : public JLog::GenericOutput {
public:
    // Holds a buffer of bufferSize + 1 bytes; JTextError when it cannot be had.
    JLogGenericMsgOutput(const std::string& name, int bufferSize);
    ~JLogGenericMsgOutput() override;
    JLogGenericMsgOutput(const JLogGenericMsgOutput&) = delete;
    JLogGenericMsgOutput& operator=(const JLogGenericMsgOutput&) = delete;

    // Opens the socket when there is none (at most one attempt per 500 ms,
    // dropping the messages in between), then serialises and sends. A library
    // error is logged and closes the socket, so the next message reopens it.
    void write(const JLogMsg& msg) override;
    // Makes the socket; false when none could be made.
    virtual bool open() = 0;
    virtual void close();
    // Serialises into the buffer; answers (and keeps) the length.
    virtual int serialize(const JLogMsg& msg);
    // Writes the buffer's first length bytes as one datagram.
    virtual void send();

protected:
    static constexpr std::int64_t kReopenDelayUs = 500000;

    JSocket* m_pSocket = nullptr;
    // Monotonic time of the last failed open, 0 after a success. The
    // performance counter rather than the wall clock: a clock set back must not
    // hold the output closed.
    JTime m_oLastOpenAttempt;
    unsigned char* m_pBuffer = nullptr;
    std::uint32_t m_uCapacity = 0;
    std::int32_t m_iLength = 0;
    // Trace word of the sockets it makes: their traces stay off unless asked
    // for by name.
    unsigned m_uSocketTrace = 0;
};

// Sends to a UDP server and port from any local port. The interface number,
// host name and local port are kept for callers that read them; they change
// neither the socket nor what is sent.
class JLogMsgUdpOutput : public JLogGenericMsgOutput {
public:
    JLogMsgUdpOutput(const std::string& name, const std::string& server, int port, int interfaceNumber,
                     const std::string& hostName, int localPort, int bufferSize);

    bool open() override;

    const std::string& getServer() const { return m_sServer; }
    int getPort() const { return m_iPort; }

protected:
    std::string m_sServer;
    int m_iPort;
    int m_iInterfaceNumber;
    std::string m_sHostName;
    int m_iLocalPort;
};

// Receives messages on its own thread and dispatches them to this module's
// outputs with the sender's fields; a level-0 message "RELOAD_CONFIG" makes it
// apply the configuration again instead (JLog::configure(1)).
//
// The thread opens, receives, delivers and reopens after errors until the
// input is destroyed. Destruction stops the thread and waits for it without
// waiting for a datagram. It must not run on the input's own thread, and not
// while the destroying thread holds the JLog lock: the thread may be waiting
// for that lock to deliver a message (the log service deletes the inputs it
// removes only once the lock is free).
class JLogGenericMsgInput : public JLog::GenericInput, public JThread {
public:
    // A buffer of bufferSize + 1 bytes (JTextError when it cannot be had);
    // the thread is named name + "-LogMsgInput". A derived class whose open
    // uses its own members passes start false and starts the thread itself
    // once it is complete.
    JLogGenericMsgInput(const std::string& name, int bufferSize, bool start);
    ~JLogGenericMsgInput() override;
    JLogGenericMsgInput(const JLogGenericMsgInput&) = delete;
    JLogGenericMsgInput& operator=(const JLogGenericMsgInput&) = delete;

    virtual bool open() = 0;
    virtual void close();
    // One datagram of at most the buffer's capacity; answers (and keeps) its
    // length. A longer datagram is taken cut to the buffer.
    virtual int receive();
    virtual bool deserialize(JLogMsg& msg);

protected:
    void run() override;
    // Asks the thread to end and waits for it; idempotent. Every derived
    // destructor calls it first, while its own part still exists.
    void stopThread();
    // Ends a receive that waits for a datagram; called with the socket lock
    // held and a socket present, again every 100 ms until the thread has
    // ended. A derived class whose receive can block for long overrides it.
    virtual void interruptReceive() {}
    // Replaces the socket under the socket lock and deletes the previous one.
    void setSocket(JSocket* socket);

    std::atomic<bool> m_bStop{false};
    JSocket* m_pSocket = nullptr;  // replaced only under m_oSocketLock
    unsigned char* m_pBuffer = nullptr;
    std::uint32_t m_uCapacity = 0;
    std::int32_t m_iLength = 0;
    unsigned m_uSocketTrace = 0;

private:
    std::mutex m_oSocketLock;
    JFlag m_oWake;  // ends the pause after a failed open
};

// Receives on a UDP port of the loopback address only, and takes datagrams
// only from loopback senders, so that nothing but the processes of this
// machine can feed this module's log or make it reload its configuration: a
// datagram from any other source address (one of this machine's own
// interfaces sending to 127.0.0.1 included) is read and dropped.
class JLogMsgUdpInput : public JLogGenericMsgInput {
public:
    // Starts the thread "<name>-LogMsgUdpInput(<port>)" at once.
    JLogMsgUdpInput(const std::string& name, int port, int bufferSize);
    ~JLogMsgUdpInput() override;

    bool open() override;
    // 0 for a datagram whose sender is not in 127.0.0.0/8.
    int receive() override;
    int getPort() const { return m_iPort; }

protected:
    // An empty datagram to the input's own address.
    void interruptReceive() override;

    int m_iPort;
};
