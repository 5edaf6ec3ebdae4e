// The log service. Lock order and invariants:
//  - the JLog lock (recursive) guards both lists, the re-entry counter, the
//    configuration state and every dispatch; it is taken and released only
//    through lockLog and unlockLog, which count this thread's holds so that
//    work queued by JLog::afterUnlock runs once the thread holds it no more;
//  - the shutting-down flag and the accepted-levels word are atomics, read
//    without the lock on every message (a message must not pay for a lock to
//    learn that nobody listens);
//  - the default context and the application name are copied under a small
//    lock of their own, never held while calling out;
//  - an input taken out of the list is deleted only once this thread's
//    outermost hold of the JLog lock is released (JLog::afterUnlock):
//    deleting it joins its thread, which may be waiting for the lock to
//    deliver a message.
#include "JLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

#include "JLogOutput.h"
#include "jerror.h"
#include "jdiag.h"
#include "jthread.h"
#include "log_build.h"
#include "log_config.h"
#include "jtraceableobject.h"
#include "ztstring.h"

namespace {

struct LogState {
    JMutex lock;  // the JLog lock, recursive
    std::vector<JLog::GenericOutput*> outputs;
    std::vector<JLog::GenericInput*> inputs;
    unsigned reentry = 0;
    bool initialised = false;
    bool console = false;
    // Loads the registry configuration (log_config.cpp).
    void (*firstUse)() = &zt_utils::logconfig::configureOnFirstUse;

    std::mutex textLock;  // default context and application name
    std::string defaultContext = "System";
    std::string application;

    std::mutex typeNameLock;
    std::map<std::string, std::unique_ptr<std::string>> typeNames;
};

LogState& state() {
    static LogState* s = new LogState;  // never destroyed: logging may run at exit
    return *s;
}

std::atomic<bool> g_shuttingDown{false};
// Union of the outputs' accepted levels 0 to 12; all while the service still
// waits for its first-use configuration.
std::atomic<std::uint32_t> g_acceptedLevels{0x1FFF};

const char* const kLevelNames[23] = {"NOLOG",          "FULLDEBUG",    "ACTIVEX",         "DEBUG",
                                     "TRACE",          "TRACE_ACTION", "TRACE_RUNNING",   "TRACE_STEP_BY_STEP",
                                     "INFO",           "WARNING",      "EXCEPTION",       "ERROR",
                                     "CRITICAL",       "TRACE_DEBUG",  "TRACE_EXCEPTION", "TRACE_INFO",
                                     "TRACE_COMPORT",  "TRACE_FILE",   "TRACE_NETWORK",   "TRACE_STATS",
                                     "TRACE_REGISTRY", "TRACE_RPC",    "TRACE_DRIVER"};

const char* const kLevelTexts[23] = {
    "NOLOG",           "DEBUG",       "ACTIVEX",       "DEBUG",      "TRACE",         "TRACE",       "TRACE",
    "TRACE",           "INFO",        "WARNING",       "EXCEPTION",  "ERROR",         "CRITICAL",    "TRACE_DEBUG",
    "TRACE_EXCEPTION", "TRACE_INFO",  "TRACE_COMPORT", "TRACE_FILE", "TRACE_NETWORK", "TRACE_STATS", "TRACE_REGISTRY",
    "TRACE_RPC",       "TRACE_DRIVER"};

// Step 1 of making a message: an object trace level passes only when the
// object has no mask or the mask has the level's bit.
bool gatePasses(int level, const JTraceableObject* object) {
    if (!object || level < 13) return true;
    unsigned* mask = object->getTraceMask();
    if (!mask) return true;
    // The owner or JTraceableObject::setTraceMask may switch the word at any
    // time: read it whole, without a lock.
    unsigned word = std::atomic_ref<unsigned>(*mask).load(std::memory_order_relaxed);
    return level > 31 || ((word >> level) & 1u) != 0;
}

// How often this thread holds the JLog lock, and the work it must do once
// it holds it no more (JLog::afterUnlock). Every taking and release of the
// lock goes through lockLog and unlockLog.
thread_local unsigned t_lockDepth = 0;
thread_local std::vector<std::function<void()>> t_afterUnlock;

void runAfterUnlock() {
    // A task may itself log or queue further tasks: take them one at a time.
    while (!t_afterUnlock.empty() && t_lockDepth == 0) {
        std::function<void()> task = std::move(t_afterUnlock.front());
        t_afterUnlock.erase(t_afterUnlock.begin());
        try {
            task();
        } catch (JError* e) {
            JLog::logCaught(e, __FILE__, __LINE__);
            delete e;
        } catch (...) {
            // A task is clean-up work run on a release path: nothing may escape.
        }
    }
}

void lockLog(LogState& s) {
    s.lock.lock();
    ++t_lockDepth;
}

void unlockLog(LogState& s) {
    --t_lockDepth;
    s.lock.unlock();
    if (t_lockDepth == 0 && !t_afterUnlock.empty()) runAfterUnlock();
}

class LogLock {
public:
    explicit LogLock(LogState& s) : m_rState(s) { lockLog(m_rState); }
    ~LogLock() { unlockLog(m_rState); }
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;

private:
    LogState& m_rState;
};

// Holds the JLog lock with the re-entry counter raised; both are restored on
// every way out, an exception from an output included.
class DispatchScope {
public:
    explicit DispatchScope(LogState& s) : m_rState(s) {
        lockLog(m_rState);
        m_bEntered = m_rState.reentry == 0;
        if (m_bEntered) m_rState.reentry = 1;
    }
    ~DispatchScope() {
        if (m_bEntered) m_rState.reentry = 0;
        unlockLog(m_rState);
    }
    bool entered() const { return m_bEntered; }

private:
    LogState& m_rState;
    bool m_bEntered;
};

// Process and thread identifiers are cached: a system call costs far more
// than the rest of a message on some hosts. A fork() child starts afresh.
std::atomic<std::uint32_t> g_processId{0};
thread_local std::uint32_t t_threadId = 0;

void forgetIdentifiers() {
    g_processId.store(0, std::memory_order_relaxed);
    t_threadId = 0;
}

std::uint32_t processId() {
    std::uint32_t id = g_processId.load(std::memory_order_relaxed);
    if (id == 0) {
        static const int registered = ::pthread_atfork(nullptr, nullptr, forgetIdentifiers);
        (void)registered;
        id = std::uint32_t(::getpid());
        g_processId.store(id, std::memory_order_relaxed);
    }
    return id;
}

std::uint32_t threadId() {
    if (t_threadId == 0) t_threadId = std::uint32_t(::gettid());
    return t_threadId;
}

}  // namespace

// ---- JLogMsg --------------------------------------------------------------

JLogMsg::JLogMsg(std::int32_t level_, const char* text_, const JTime& time_, std::uint32_t processId_,
                 std::uint32_t threadId_, const char* context_, const char* application_, const char* host_,
                 const char* file_, std::int32_t line_, const char* className_)
    : level(level_),
      text(text_ ? text_ : ""),
      time(time_),
      processId(processId_),
      threadId(threadId_),
      context(context_ ? context_ : ""),
      application(application_ ? application_ : ""),
      host(host_ ? host_ : ""),
      file(file_ ? file_ : ""),
      line(line_),
      className(className_ ? className_ : "") {}

// Field by field, so that a message reused for every received datagram
// keeps the room its texts already have.
void JLogMsg::clear() {
    level = 0;
    text.clear();
    time = JTime();
    processId = 0;
    threadId = 0;
    context.clear();
    application.clear();
    host.clear();
    file.clear();
    line = 0;
    className.clear();
}

void JLog::GenericInput::dispatch(const JLogMsg& msg) { JLog::dispatch(msg); }

// ---- levels and names -------------------------------------------------------

const char* JLog::getLevelName(int level) { return level >= 0 && level <= 22 ? kLevelNames[level] : "UNKNOWW"; }

const char* JLog::getLevelDisplayName(int level) { return level >= 0 && level <= 22 ? kLevelTexts[level] : "UNKNOWW"; }

const char* JLog::spellTypeName(const std::type_info& type) {
    LogState& s = state();
    std::lock_guard<std::mutex> g(s.typeNameLock);
    auto& slot = s.typeNames[type.name()];
    if (!slot) {
        int status = 0;
        char* plain = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
        slot = std::make_unique<std::string>(status == 0 && plain ? plain : type.name());
        std::free(plain);
        *slot += " *";
    }
    return slot->c_str();
}

// ---- making messages --------------------------------------------------------

bool JLog::wouldLog(int level, const JTraceableObject* object) {
    if (g_shuttingDown.load(std::memory_order_relaxed)) return false;
    if (level >= 0 && level <= 12 && ((g_acceptedLevels.load(std::memory_order_relaxed) >> level) & 1u) == 0)
        return false;
    return gatePasses(level, object);
}

std::string JLog::format(const char* format, ...) {
    char buf[2048];
    va_list args;
    va_start(args, format);
    zt_utils::vsnprintfTerminated(buf, 2047, format, args);
    va_end(args);
    return buf;
}

namespace {

// One message per thread, reused so that a delivered message costs no
// allocation once the thread's first messages have sized its strings. A
// message made while the thread's slot is in use (an output that logs from
// inside write) gets a message of its own.
struct MsgSlot {
    JLogMsg msg;
    bool busy = false;
};
thread_local MsgSlot t_slot;

class SlotUse {
public:
    SlotUse() : m_pSlot(t_slot.busy ? nullptr : &t_slot) {
        if (m_pSlot)
            m_pSlot->busy = true;
        else
            m_oOwn.emplace();
    }
    ~SlotUse() {
        if (m_pSlot) m_pSlot->busy = false;
    }
    SlotUse(const SlotUse&) = delete;
    SlotUse& operator=(const SlotUse&) = delete;
    JLogMsg& msg() { return m_pSlot ? m_pSlot->msg : *m_oOwn; }

private:
    MsgSlot* m_pSlot;
    std::optional<JLogMsg> m_oOwn;
};

}  // namespace

void JLog::make(int level, const JTraceableObject* object, const char* file, int line, const char* className,
                JLogMsg& msg) {
    LogState& s = state();
    msg.level = level;
    msg.time = JTime::now();
    msg.processId = processId();
    msg.threadId = threadId();
    if (object) msg.context.assign(object->getName());
    {
        std::lock_guard<std::mutex> g(s.textLock);
        if (!object) msg.context.assign(s.defaultContext);
        msg.application.assign(s.application);
    }
    msg.host.clear();
    msg.file.assign(file ? file : "");
    msg.line = line;
    msg.className.assign(className ? className : "");
    dispatch(msg);
}

void JLog::log(int level, const std::string& text, const char* file, int line, const char* className,
               const JTraceableObject* object) {
    if (!wouldLog(level, object)) return;
    const char* cls = className && *className ? className : "_undef_";
    std::size_t len = std::strlen(cls);
    SlotUse use;
    JLogMsg& msg = use.msg();
    msg.text.assign(text);
    if (len > 2 && cls[len - 2] == ' ' && cls[len - 1] == '*') {
        std::string cut(cls, len - 2);
        make(level, object, file, line, cut.c_str(), msg);
    } else {
        make(level, object, file, line, cls, msg);
    }
}

void JLog::vlog(const char* file, int line, int level, const JTraceableObject* object, const char* format,
                va_list args) {
    if (!wouldLog(level, object)) return;  // the gate comes before formatting
    char buf[2048];
    zt_utils::vsnprintfTerminated(buf, sizeof buf, format, args);
    SlotUse use;
    JLogMsg& msg = use.msg();
    msg.text.assign(buf);
    make(level, object, file, line, nullptr, msg);
}

void JLog::vlog(int level, const JTraceableObject* object, const char* format, va_list args) {
    vlog(nullptr, 0, level, object, format, args);
}

void JLog::log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(nullptr, 0, level, nullptr, format, args);
    va_end(args);
}

void JLog::log(const JTraceableObject* object, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(nullptr, 0, level, object, format, args);
    va_end(args);
}

void JLog::trace(const JTraceableObject* object, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(nullptr, 0, JLOG_TRACE, object, format, args);
    va_end(args);
}

void JLog::logCaught(JError* e, const char* file, int line) {
    char message[1024] = {};
    if (e) e->getMessage(message, sizeof message);
    log(JLOG_EXCEPTION, std::string(message), file, line, "Exception CATCH", nullptr);
}

void zt_utils::logDiagnostic(int level, const char* className, const char* file, int line, const char* text) {
    LogState& s = state();
    bool listened;
    {
        LogLock guard(s);
        listened = !s.outputs.empty() || s.firstUse || s.initialised;
    }
    if (!listened) {
        // A module that never set up its logging still shows its warnings and
        // caught errors: one line on standard error, written whole.
        std::fprintf(stderr, "[%d] %s(%d) : %s%s%s\n", level, file ? file : "", line, className ? className : "",
                     className ? " : " : "", text ? text : "");
        return;
    }
    if (className)
        JLog::log(level, std::string(text ? text : ""), file, line, className, nullptr);
    else
        JLog::log(level, "%s", text ? text : "");
}

void JError::report() {
    char message[1024];
    getMessage(message, sizeof message);
    JLog::log(JLOG_EXCEPTION, std::string(message), getFile(), getLine(), "Exception REPORT", nullptr);
}

void zt_utils::logDebug(const char* format, ...) {
    if (!JLog::wouldLog(JLOG_DEBUG, nullptr)) return;
    char buf[2048];
    va_list args;
    va_start(args, format);
    zt_utils::vsnprintfTerminated(buf, sizeof buf, format, args);
    va_end(args);
    JLog::log(JLOG_DEBUG, std::string(buf), nullptr, 0, nullptr, nullptr);
}

// ---- dispatch ---------------------------------------------------------------

void JLog::dispatch(const JLogMsg& msg) {
    if (g_shuttingDown.load(std::memory_order_acquire)) return;
    LogState& s = state();
    DispatchScope scope(s);
    if (!scope.entered()) return;  // produced inside a dispatch or a configuration change
    if (!s.initialised && s.firstUse && s.outputs.empty()) {
        // Marked first, so that a hook that fails is not retried per message;
        // clearing the mark (setInitialised(false)) asks for it again. A
        // program that gave the service outputs of its own has set up its
        // logging itself: loading would delete them, and the messages they
        // were made for would be lost.
        s.initialised = true;
        s.firstUse();
        recomputeLevels();
    }
    for (GenericOutput* out : s.outputs) out->write(msg);
}

// ---- lists ------------------------------------------------------------------

void JLog::recomputeLevels() {
    LogState& s = state();
    std::uint32_t levels = 0;
    if (!s.initialised && s.firstUse && s.outputs.empty()) {
        levels = 0x1FFF;  // the first message must get through to load the configuration
    } else {
        for (GenericOutput* out : s.outputs) levels |= out->acceptedLevels();
    }
    g_acceptedLevels.store(levels & 0x1FFF, std::memory_order_relaxed);
}

void JLog::outputLevelsChanged() {
    LogState& s = state();
    LogLock guard(s);
    recomputeLevels();
}

void JLog::addLogOutput(GenericOutput* output) {
    if (!output) throw new JTextError("JLog::addLogOutput() called with NULL pointer.", "JLog", __LINE__);
    LogState& s = state();
    LogLock guard(s);
    s.outputs.push_back(output);
    recomputeLevels();
}

void JLog::addLogInput(GenericInput* input) {
    if (!input) throw new JTextError("JLog::addLogInput() called with NULL pointer.", "JLog", __LINE__);
    LogState& s = state();
    LogLock guard(s);
    s.inputs.push_back(input);
}

void JLog::removeAllOutputs() {
    LogState& s = state();
    if (zt_utils::logbuild::configuresUnlocked()) {
        // Threads of the outputs may log while they are destroyed: their
        // messages reach the outputs still listed.
        for (;;) {
            GenericOutput* out;
            {
                LogLock guard(s);
                if (s.outputs.empty()) break;
                out = s.outputs.front();
                s.outputs.erase(s.outputs.begin());
                recomputeLevels();
            }
            delete out;
        }
        LogLock guard(s);
        JTelnetOutput::cleanTable();
        s.console = false;
        g_shuttingDown.store(false, std::memory_order_release);  // as the plug-ins' build leaves it
        return;
    }
    g_shuttingDown.store(true, std::memory_order_release);
    LogLock guard(s);
    ++s.reentry;
    std::vector<GenericOutput*> doomed;
    doomed.swap(s.outputs);
    for (GenericOutput* out : doomed) delete out;
    // The telnet servers the outputs left behind are let go while this
    // thread's messages are still dropped.
    JTelnetOutput::cleanTable();
    --s.reentry;
    recomputeLevels();
    g_shuttingDown.store(false, std::memory_order_release);
    s.console = false;
}

void JLog::stopThreadedOutputs(JTime grace, bool join) {
    LogState& s = state();
    // Walked by position, the lock taken for each step only. Outputs are
    // deleted by the configuration and the shutdown alone, which stop them
    // through here first on their own thread.
    auto pass = [&](bool joining) {
        for (std::size_t i = 0;; ++i) {
            JLogThreadedOutput* threaded;
            {
                LogLock guard(s);
                if (i >= s.outputs.size()) return;
                threaded = dynamic_cast<JLogThreadedOutput*>(s.outputs[i]);
            }
            if (threaded) threaded->stop(&grace, joining);
        }
    };
    pass(false);
    if (join) pass(true);
}

namespace {

// Deletes an input taken out of the list once this thread holds the JLog
// lock no more. An input cannot be deleted on its own thread (it would wait
// for itself): a thread of its own does it.
void retireInput(JLog::GenericInput* input) {
    JLog::afterUnlock([input] {
        auto* thread = dynamic_cast<JThread*>(input);
        if (thread && thread->getThreadId() == JThread::getCurrentThreadId())
            std::thread([input] { delete input; }).detach();
        else
            delete input;
    });
}

}  // namespace

void JLog::removeAllInputs() {
    LogState& s = state();
    LogLock guard(s);
    std::vector<GenericInput*> doomed;
    doomed.swap(s.inputs);
    for (GenericInput* in : doomed) retireInput(in);
}

unsigned JLog::removeInputsNamed(const std::string& name) {
    LogState& s = state();
    LogLock guard(s);
    unsigned removed = 0;
    for (auto it = s.inputs.begin(); it != s.inputs.end();) {
        if ((*it)->name == name) {
            retireInput(*it);
            it = s.inputs.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

bool JLog::hasInputNamed(const std::string& name) {
    LogState& s = state();
    LogLock guard(s);
    for (const GenericInput* in : s.inputs)
        if (in->name == name) return true;
    return false;
}

namespace {
std::vector<JLog::EndpointInfo> describe(const auto& list) {
    std::vector<JLog::EndpointInfo> out;
    for (const auto* item : list) {
        int status = 0;
        const char* raw = typeid(*item).name();
        char* plain = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
        out.push_back({item->name, status == 0 && plain ? plain : raw});
        std::free(plain);
    }
    return out;
}
}  // namespace

std::vector<JLog::EndpointInfo> JLog::getOutputs() {
    LogState& s = state();
    LogLock guard(s);
    return describe(s.outputs);
}

std::vector<JLog::EndpointInfo> JLog::getInputs() {
    LogState& s = state();
    LogLock guard(s);
    return describe(s.inputs);
}

void JLog::shutdown() {
    g_shuttingDown.store(true, std::memory_order_release);
    removeAllInputs();
    g_shuttingDown.store(true, std::memory_order_release);
    // What the writers hold still reaches its destination.
    if (zt_utils::logbuild::endpointsRunThreads()) stopThreadedOutputs(JTime(1000), true);
    removeAllOutputs();
}

// ---- context, application, configuration state -----------------------------

void JLog::setDefaultContext(const char* context) {
    LogState& s = state();
    std::lock_guard<std::mutex> g(s.textLock);
    s.defaultContext = context ? context : "";
}

std::string JLog::getDefaultContext() {
    LogState& s = state();
    std::lock_guard<std::mutex> g(s.textLock);
    return s.defaultContext;
}

void JLog::setApplicationName(const char* name) {
    LogState& s = state();
    std::lock_guard<std::mutex> g(s.textLock);
    s.application = name ? name : "";
}

std::string JLog::getApplicationName() {
    LogState& s = state();
    std::lock_guard<std::mutex> g(s.textLock);
    return s.application;
}

bool JLog::isInitialised() {
    LogState& s = state();
    LogLock guard(s);
    return s.initialised;
}

void JLog::setInitialised(bool initialised) {
    LogState& s = state();
    LogLock guard(s);
    s.initialised = initialised;
    if (initialised) g_shuttingDown.store(false, std::memory_order_release);
    recomputeLevels();
}

bool JLog::hasConsole() {
    LogState& s = state();
    LogLock guard(s);
    return s.console;
}

void JLog::setConsole(bool console) {
    LogState& s = state();
    LogLock guard(s);
    s.console = console;
}

void JLog::setFirstUseHook(void (*hook)()) {
    LogState& s = state();
    LogLock guard(s);
    s.firstUse = hook;
    recomputeLevels();
}

void JLog::lockForConfiguration() {
    LogState& s = state();
    lockLog(s);
    ++s.reentry;
}

void JLog::unlockForConfiguration() {
    LogState& s = state();
    --s.reentry;
    unlockLog(s);
}

void JLog::afterUnlock(std::function<void()> task) {
    if (!task) return;
    t_afterUnlock.push_back(std::move(task));
    if (t_lockDepth == 0) runAfterUnlock();
}
