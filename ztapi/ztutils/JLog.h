// The module's logging service: levels, messages, outputs and inputs.
//
// Every component logs through JLog; the service stamps each message with
// time, process, thread, context and application and hands it, under the
// JLog lock, to every output in list order. Outputs never run concurrently
// through the service. A message logged by the thread that is inside a
// dispatch is dropped (so an output that logs cannot recurse).
//
// The two builds differ here (log_build.h). The plug-ins' build writes on
// the logging thread, configures under the JLog lock as a whole and drops
// every message while outputs are removed or the configuration changes. The
// renderer's runs every configured output and input on a thread of its own
// (log_threaded.h), and holds the JLog lock only while the lists and the
// state change: outputs are stopped and deleted with it released, so that a
// writer that logs cannot deadlock against the thread that stops it.
//
// Cheap when nothing listens: a level 0 to 12 that no output accepts, or an
// object trace level that the object's trace mask switches off, is dropped
// before any formatting and without taking a lock (see acceptedLevels).
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "jtime.h"
#include "platform/registry_store.h"

class JTraceableObject;
class JError;

enum JLogLevel : std::int32_t {
    JLOG_NOLOG = 0,
    JLOG_FULLDEBUG = 1,
    JLOG_ACTIVEX = 2,
    JLOG_DEBUG = 3,
    JLOG_TRACE = 4,
    JLOG_TRACE_ACTION = 5,
    JLOG_TRACE_RUNNING = 6,
    JLOG_TRACE_STEP_BY_STEP = 7,
    JLOG_INFO = 8,
    JLOG_WARNING = 9,
    JLOG_EXCEPTION = 10,
    JLOG_ERROR = 11,
    JLOG_CRITICAL = 12,
    JLOG_TRACE_DEBUG = 13,
    JLOG_TRACE_EXCEPTION = 14,
    JLOG_TRACE_INFO = 15,
    JLOG_TRACE_COMPORT = 16,
    JLOG_TRACE_FILE = 17,
    JLOG_TRACE_NETWORK = 18,
    JLOG_TRACE_STATS = 19,
    JLOG_TRACE_REGISTRY = 20,
    JLOG_TRACE_RPC = 21,
    JLOG_TRACE_DRIVER = 22,
};

// Bits of the configuration's mode word (JLog::configure).
enum JLogMode : std::int32_t {
    JLOG_MODE_KEEP = 1,             // exactly 1: keep the current mode (10 the first time)
    JLOG_MODE_CONSOLE_IF_NONE = 2,  // a console output when no other output exists
    JLOG_MODE_CONSOLE = 4,          // a console output unless one exists
    JLOG_MODE_REGISTRY = 8,         // one output per subkey of the registry key
    JLOG_MODE_SLAVE = 16,           // forward every message to the master
    JLOG_MODE_MASTER = 32,          // receive the messages of the slaves
};

// One log message. A value: outputs receive it by constant reference and
// never keep it.
struct JLogMsg {
    std::int32_t level = 0;
    std::string text;
    JTime time;  // microseconds since 1601-01-01 UTC
    std::uint32_t processId = 0;
    std::uint32_t threadId = 0;
    std::string context;  // the object's name, or the default context
    std::string application;
    std::string host;  // empty in every message the service makes
    std::string file;
    std::int32_t line = 0;
    std::string className;

    JLogMsg() = default;
    // Null text pointers stand for the empty text.
    JLogMsg(std::int32_t level, const char* text, const JTime& time, std::uint32_t processId, std::uint32_t threadId,
            const char* context, const char* application, const char* host, const char* file, std::int32_t line,
            const char* className);
    void clear();

    // The tagged wire form of log forwarding (log_wire.cpp): per field a tag
    // letter, a 4-byte big-endian length and the value; numbers big-endian,
    // texts as their bytes. Empty texts are left out.
    //
    // serialize writes the fields in their fixed order into size bytes and
    // answers the bytes written: a field that does not fit ends the datagram,
    // except the file and the text, which are cut to the room left when at
    // least one byte of them fits.
    int serialize(unsigned char* buffer, unsigned size) const;
    // Clears the message, then reads fields in any order until the bytes run
    // out; a field whose length claims more than is left ends the reading (a
    // text keeps what is there). False only for fewer than 2 bytes.
    bool deserialize(const unsigned char* bytes, int length);

    // One field each; pos advances past what was written or read. The write
    // forms answer false, writing nothing, when the field does not fit. The
    // read forms start after the tag and answer false when the reading must
    // stop (readStringField then still stores the cut text).
    static bool writeNumberField(unsigned char*& pos, const unsigned char* end, char tag, std::uint64_t value,
                                 unsigned valueSize);
    static bool writeStringField(unsigned char*& pos, const unsigned char* end, char tag, const std::string& text,
                                 bool mayCut);
    static bool readNumberField(const unsigned char*& pos, const unsigned char* end, std::uint64_t& value,
                                unsigned valueSize);
    static bool readStringField(const unsigned char*& pos, const unsigned char* end, std::string& text);
};

class JLog {
public:
    // Base of every output. The list owns the outputs it is given.
    class GenericOutput {
    public:
        explicit GenericOutput(const std::string& name) : name(name) {}
        virtual ~GenericOutput() {}
        virtual void write(const JLogMsg& msg) = 0;
        // Levels 0 to 12 this output may write (bit n: level n); the service
        // drops a message of a level no output accepts before formatting it.
        // Levels 13 and above always reach every output. An output whose
        // selection changes calls JLog::outputLevelsChanged().
        virtual std::uint32_t acceptedLevels() const { return 0x1FFF; }

        std::string name;
    };

    // Base of every input; dispatch hands the message to JLog::dispatch.
    class GenericInput {
    public:
        explicit GenericInput(const std::string& name) : name(name) {}
        virtual ~GenericInput() {}
        virtual void dispatch(const JLogMsg& msg);

        std::string name;
    };

    // printf-style into a 2048-byte buffer; keeps at most 2046 characters.
    static std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // The logging call form (see ZT_LOG). A null or empty class name becomes
    // "_undef_"; a trailing " *" is removed from one longer than two.
    static void log(int level, const std::string& text, const char* file, int line, const char* className,
                    const JTraceableObject* object);
    // printf forms: at most 2047 characters; the object form uses the
    // object's gate and name (object must not be null).
    static void log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void log(const JTraceableObject* object, int level, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static void vlog(int level, const JTraceableObject* object, const char* format, va_list args)
        __attribute__((format(printf, 3, 0)));
    static void vlog(const char* file, int line, int level, const JTraceableObject* object, const char* format,
                     va_list args) __attribute__((format(printf, 5, 0)));
    static void trace(const JTraceableObject* object, const char* format, ...) __attribute__((format(printf, 2, 3)));

    static void dispatch(const JLogMsg& msg);

    static void addLogOutput(GenericOutput* output);
    static void addLogInput(GenericInput* input);
    // Deletes every output: under the lock as a whole (plug-ins), or one at
    // a time taken out of the list under the lock and deleted with it
    // released (renderer).
    static void removeAllOutputs();
    // Asks every threaded output to stop its writer with the grace given
    // (JLogThreadedOutput::stop without join), and with join then waits for
    // each in turn; the JLog lock is released around every stop.
    static void stopThreadedOutputs(JTime grace, bool join);
    // Inputs leave the list at once and are deleted (their threads joined)
    // when the calling thread releases its outermost hold of the JLog lock,
    // which is before the call returns unless the caller holds it.
    static void removeAllInputs();
    // The same for the inputs of that name; answers how many were taken out.
    static unsigned removeInputsNamed(const std::string& name);
    static bool hasInputNamed(const std::string& name);
    static void shutdown();

    // What the lists hold, in order: each entry's name and its class.
    struct EndpointInfo {
        std::string name;
        std::string className;
    };
    static std::vector<EndpointInfo> getOutputs();
    static std::vector<EndpointInfo> getInputs();

    // ---- configuration (log_config.cpp) ----
    //
    // Under the JLog lock: stores the registry root and path, marks the
    // service initialised, takes the application name from the program's file
    // name and configures with mode. Never throws.
    static void init(int mode, const char* registryPath, zt_platform::RegKey root);
    // Applies the mode word and the registry key; replaces every output. The
    // master input is created or removed only when the master role changes.
    // A mode asking for the master and the slave role at once gets the master
    // role only (it would forward its own messages to itself). Never throws.
    static void configure(int mode);
    // In the slave role: asks the master to apply its configuration again.
    static void reloadConfig();
    // Appends the "LogDirectory" of every subkey whose type is "File" or "FILE".
    static void getFileLogDirectories(std::vector<std::string>& directories);
    // The mode applied last (1 before any configuration).
    static int getMode();
    // The process-wide allow flag, off unless its owner sets it: with it, a
    // "file" subkey gives a rotating-file output without "AllowMultiple" and a
    // "telnet" subkey gives a telnet output.
    static void setAllowFileAndTelnetOutputs(bool allow);
    static bool getAllowFileAndTelnetOutputs();

    static void setDefaultContext(const char* context);
    static std::string getDefaultContext();
    static void setApplicationName(const char* name);
    static std::string getApplicationName();

    static const char* getLevelName(int level);
    static const char* getLevelDisplayName(int level);

    static bool isTraceable(const void*) { return false; }
    static bool isTraceable(const JTraceableObject*) { return true; }
    // The pointer as a traceable object, or null for any other pointer.
    static const JTraceableObject* traceableOf(const void*) { return nullptr; }
    static const JTraceableObject* traceableOf(const JTraceableObject* p) { return p; }

    // The static type of the pointer spelled "<type> *" ("void *" for an
    // untyped pointer); the text lives as long as the module.
    template <class T>
    static const char* typeNameOf(const T*) {
        static const char* const name = spellTypeName(typeid(T));
        return name;
    }
    static const char* typeNameOf(const void*) { return "void *"; }

    // True when a message of this level about this object (may be null) would
    // reach an output: the checks made before any text is formatted.
    static bool wouldLog(int level, const JTraceableObject* object);
    static void outputLevelsChanged();

    // Logs a caught library error by the catch-site convention: its message
    // (read through a 1024-byte buffer) at EXCEPTION, class "Exception CATCH",
    // no object. The text is never used as a format. Does not delete e, for
    // the sites that throw it on; zt_utils::reportCaughtError logs and deletes.
    static void logCaught(JError* e, const char* file, int line);

    // State of the configuration, kept here for the configuration code.
    static bool isInitialised();
    static void setInitialised(bool initialised);
    static bool hasConsole();
    static void setConsole(bool console);
    // Called under the JLog lock by the first dispatch while the service is
    // not initialised, which marks it initialised first. By default it loads
    // the configuration from HKEY_LOCAL_MACHINE "SOFTWARE\Velarion\Log"
    // (JLog::init with mode 1); null switches the loading off.
    static void setFirstUseHook(void (*hook)());
    // Runs f under the JLog lock with this thread's messages dropped, as a
    // configuration change does.
    template <class F>
    static void underConfigurationLock(F&& f);
    static void lockForConfiguration();
    static void unlockForConfiguration();

    // Work that must not run under the JLog lock, such as joining a thread
    // that may log (it would wait for the lock this thread holds): runs on
    // the calling thread at once when it holds no JLog lock, else right after
    // its outermost release. A task must not throw; a JError that escapes is
    // logged and deleted, anything else is dropped.
    static void afterUnlock(std::function<void()> task);

private:
    static const char* spellTypeName(const std::type_info& type);
    static void make(int level, const JTraceableObject* object, const char* file, int line, const char* className,
                     JLogMsg& msg);
    static void recomputeLevels();
};

template <class F>
void JLog::underConfigurationLock(F&& f) {
    lockForConfiguration();
    try {
        f();
    } catch (...) {
        unlockForConfiguration();
        throw;
    }
    unlockForConfiguration();
}

namespace zt_utils {
// printf-style at DEBUG, no file, class or object; at most 2047 characters.
void logDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Where the library's diagnostic seam (jdiag.h) delivers when no other sink
// is installed: a report with a class name as the logging call form does (a
// caught error's "Exception CATCH"), one without through the printf form
// (assertions and warnings).
void logDiagnostic(int level, const char* className, const char* file, int line, const char* text);
}  // namespace zt_utils

// The logging call form, inside a member function: level, text, file, line,
// the class's name and the object when it is traceable. The gate is tested
// before the text is formatted.
#define ZT_LOG(level, ...)                                                                            \
    do {                                                                                              \
        if (JLog::wouldLog((level), JLog::traceableOf(this)))                                         \
            JLog::log((level), JLog::format(__VA_ARGS__), __FILE__, __LINE__, JLog::typeNameOf(this), \
                      JLog::traceableOf(this));                                                       \
    } while (0)

// The same outside any object: no class, no object.
#define ZT_LOG_FREE(level, ...)                                                                  \
    do {                                                                                         \
        if (JLog::wouldLog((level), nullptr))                                                    \
            JLog::log((level), JLog::format(__VA_ARGS__), __FILE__, __LINE__, nullptr, nullptr); \
    } while (0)
