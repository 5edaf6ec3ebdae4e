/*
 * Drives services through the service control manager and gives a program the frame to be a
 * service itself. An operation on a named service, such as stop, opens the manager and the service
 * in a Handles, sends its request and, where a time-out is given, polls in waitFor until the
 * pending state ends. On the module side, run leads to execute either through the dispatcher and
 * serviceMain or directly for the console; execute calls onStart, then blocks on m_oStopEvent. The
 * control and console callbacks reach the module through g_module and set that event to wake it,
 * after which performStop calls onStop. Errors travel as heap-allocated exceptions, which the
 * catching code has to delete.
 */
#include "jservicew.h"

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "JEventLogger.h"
#include "JLog.h"
#include "jerror.h"
#include "jregistryw.h"
#include "platform/program_file.h"
#include "platform/win_console.h"
#include "platform/win_error.h"
#include "platform/win_service.h"
#include "ztstring.h"

namespace {

// Null means the real clock. It is a plain pointer without a lock, so set it before a wait starts
// on another thread.
void (*g_sleep)(unsigned) = nullptr;

void sleepMs(unsigned ms) {
    if (g_sleep)
        g_sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The file and line stored in the exception are those of this helper, wherever the failure was, so
// the text alone tells a reader of the log which call failed.
[[noreturn]] void fail(DWORD code, const std::string& text) {
    throw new JSysError(code, text.c_str(), __FILE__, __LINE__, 0);
}

// The manager and, when a name is given, one of its services, closed
// together.
class Handles {
public:
    // The single argument is the error text for a failed open, not a service name. Only the
    // manager is opened; m_service stays null until open or adopt.
    Handles(const char* managerText) {
        m_manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!m_manager) fail(GetLastError(), managerText);
    }
    // Once the delegated constructor has finished, the object counts as built, so the destructor
    // still runs if open throws. That second close finds both handles null and does nothing.
    Handles(const char* name, DWORD access) : Handles("OpenSCManager") { open(name, access); }
    ~Handles() { close(); }
    void open(const char* name, DWORD access) {
        m_service = OpenServiceA(m_manager, name, access);
        if (!m_service) {
            // Read before close, because closing a handle may overwrite the thread's last error.
            const DWORD code = GetLastError();
            close();
            fail(code, "OpenService");
        }
    }
    // Takes the error code first, then closes, then throws.
    [[noreturn]] void fail(DWORD code, const std::string& text) {
        close();
        ::fail(code, text);
    }
    // The error code is fetched as an argument, so it is read before fail closes the handles. Call
    // this directly after the failed call, with nothing between them that could set another error.
    [[noreturn]] void failLast(const std::string& text) { fail(GetLastError(), text); }
    // May be called repeatedly: the handles are nulled after closing, which lets waitFor and fail
    // close early and the destructor run afterwards. The service goes first, then the manager it
    // was opened from.
    void close() {
        if (m_service) CloseServiceHandle(m_service);
        if (m_manager) CloseServiceHandle(m_manager);
        m_service = m_manager = nullptr;
    }
    SC_HANDLE manager() const { return m_manager; }
    SC_HANDLE service() const { return m_service; }
    // Takes over the duty to close the handle. A service already held would be overwritten without
    // being closed, so use it only on an object built with the manager alone, as create does.
    void adopt(SC_HANDLE service) { m_service = service; }

private:
    SC_HANDLE m_manager = nullptr;
    SC_HANDLE m_service = nullptr;
};

// One row per operation: the code to send, the state that means work is still going on, the state
// that counts as success, and the texts for a refused request and a missed target. failureText
// must take an int and then a hexadecimal state, in that order, since waitFor passes the counter
// and the last state to it.
struct Wait {
    DWORD control;
    DWORD pending;
    DWORD target;
    const char* controlText;
    const char* failureText;
};

constexpr Wait kStop{SERVICE_CONTROL_STOP, SERVICE_STOP_PENDING, SERVICE_STOPPED,
                     "ControlService(SERVICE_CONTROL_STOP)", "Service not stopped after %d seconds, status=0x%08X"};
constexpr Wait kPause{SERVICE_CONTROL_PAUSE, SERVICE_PAUSE_PENDING, SERVICE_PAUSED,
                      "ControlService(SERVICE_CONTROL_PAUSE)", "Service not paused after %d seconds, status=0x%08X"};
constexpr Wait kResume{SERVICE_CONTROL_CONTINUE, SERVICE_CONTINUE_PENDING, SERVICE_RUNNING,
                       "ControlService(SERVICE_CONTROL_CONTINUE)",
                       "Service not resumed after %d seconds, status=0x%08X"};
// Starting goes through StartServiceA rather than ControlService, so the control field of this row
// is not sent; only the states and the texts are used.
constexpr Wait kStart{0, SERVICE_START_PENDING, SERVICE_RUNNING, "ControlService(SERVICE_CONTROL_START)",
                      "Service not started after %d seconds, status=0x%08X"};

// Polls once a second while the service is in the pending state, at most
// timeout + 1 times, and throws when it did not reach the target.
void waitFor(Handles& h, const Wait& w, int timeout) {
    // Returns with the handles still open; the caller's Handles closes them.
    if (timeout < 1) return;
    int counter = 0;
    SERVICE_STATUS status{};
    for (;;) {
        // Sleeping comes before the first query, so even a service that changes state at once
        // costs one second.
        sleepMs(1000);
        if (!QueryServiceStatus(h.service(), &status)) h.failLast("QueryServiceStatus");
        // Any state other than the pending one ends the polling, not just the target. A service
        // asked to stop that still shows SERVICE_RUNNING at the first poll leaves here and fails
        // the target check below.
        if (status.dwCurrentState != w.pending) break;
        // The old value is compared, which gives the one extra poll. With timeout 2 the polls see
        // before = 0, 1 and 2, the third one breaks, and counter is then 3, the number printed in
        // the failure text.
        const int before = counter++;
        if (before >= timeout) break;
    }
    // The status is a local copy, so the handles can go before the result is judged and are closed
    // before a throw.
    h.close();
    if (status.dwCurrentState != w.target) {
        char text[128];
        // The texts are the table's own constants.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        zt_utils::snprintfTerminated(text, sizeof text, w.failureText, counter, status.dwCurrentState);
#pragma GCC diagnostic pop
        throw new JTextError(text, __FILE__, __LINE__);
    }
}

void control(const char* name, const Wait& w, DWORD access, int timeout) {
    // The query right is added here because waitFor polls through the same handle; callers pass
    // only the right their control needs.
    Handles h(name, access | SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    // The status filled in by this call is not used; waitFor asks again after its first sleep.
    if (!ControlService(h.service(), w.control, &status)) h.failLast(w.controlText);
    waitFor(h, w, timeout);
}

// A program path as a command line: quoted when it holds a blank and is not
// quoted yet.
std::string commandLineOf(const char* path) {
    // A null path becomes an empty string, since building a std::string from null is undefined.
    std::string p = path ? path : "";
    // The whole text is taken as one path: C:\My App\a.exe gets quotes around it, and so would
    // a.exe -x, arguments included. To pass arguments, quote the program yourself; text that
    // starts with a quote is left unchanged.
    if (p.find(' ') != std::string::npos && !(p.size() >= 2 && p.front() == '"')) return "\"" + p + "\"";
    return p;
}

}  // namespace

bool JService::isServiceProcess(unsigned processId) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
    if (!manager) throw new JSysError(GetLastError(), "OpenSCManager", __FILE__, __LINE__, 0);
    // Aligned for the records the names follow.
    std::vector<std::uint64_t> storage(4096 / sizeof(std::uint64_t));
    // Zero starts at the first service. The call moves this value on when it returns a partial
    // page, so it must live outside the loop or the same page would be read repeatedly.
    DWORD resume = 0;
    for (;;) {
        const DWORD size = static_cast<DWORD>(storage.size() * sizeof(std::uint64_t));
        auto* buffer = reinterpret_cast<BYTE*>(storage.data());
        DWORD needed = 0;
        DWORD count = 0;
        const BOOL complete = EnumServicesStatusExA(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32 | SERVICE_DRIVER,
                                                    SERVICE_STATE_ALL, buffer, size, &needed, &count, &resume, nullptr);
        // Saved at once, because CloseServiceHandle below may replace the last error.
        // ERROR_MORE_DATA is no failure: the buffer holds count usable records and further ones
        // remain.
        const DWORD error = complete ? ERROR_SUCCESS : GetLastError();
        if (!complete && error != ERROR_MORE_DATA) {
            CloseServiceHandle(manager);
            throw new JSysError(error, "EnumServicesStatusEx", __FILE__, __LINE__, 0);
        }
        const auto* services = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSA*>(buffer);
        // The page is searched before complete is looked at, so records of a partial page and of
        // the last page are both checked, and a hit ends the enumeration early.
        for (DWORD i = 0; i < count; ++i)
            if (services[i].ServiceStatusProcess.dwProcessId == processId) {
                CloseServiceHandle(manager);
                return true;
            }
        if (complete) break;
        // A single entry larger than the buffer would otherwise be asked for
        // again and again: make room for it.
        if (count == 0) storage.resize((needed + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    }
    CloseServiceHandle(manager);
    return false;
}

void JService::create(const char* name, const char* displayName, const char* description, const char* programPath,
                      uint32_t serviceType, uint32_t startType, uint32_t errorControl) {
    Handles h("Couldn't open service manager");
    const std::string commandLine = commandLineOf(programPath);
    SC_HANDLE service = CreateServiceA(h.manager(), name, displayName, SERVICE_ALL_ACCESS, serviceType, startType,
                                       errorControl, commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!service) h.failLast("Couldn't create service");
    // From here both handles are closed on return. The two settings that follow need the service
    // handle, so they have to come before h goes out of scope.
    h.adopt(service);
    SERVICE_DESCRIPTIONA text{const_cast<char*>(description ? description : "")};
    ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &text);
    SC_ACTION restart{SC_ACTION_RESTART, 1000};
    char empty[] = "";
    SERVICE_FAILURE_ACTIONSA actions{INFINITE_RESET_PERIOD, empty, empty, 1, &restart};
    ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &actions);
}

void JService::remove(const char* name) {
    Handles h(name, DELETE_ACCESS | SERVICE_STOP);
    SERVICE_STATUS status{};
    // A service that is not running makes this call fail, which must not prevent the deletion. The
    // handle therefore carries the stop right along with the delete right.
    ControlService(h.service(), SERVICE_CONTROL_STOP, &status);
    if (!DeleteService(h.service())) h.failLast("Couldn't delete service");
}

void JService::start(const char* name, const std::vector<std::string>& args, int timeoutSeconds) {
    Handles h(name, SERVICE_START | SERVICE_QUERY_STATUS);
    // Holds pointers into the strings of args, not copies, so args must stay unchanged until
    // StartServiceA has returned.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    if (!StartServiceA(h.service(), static_cast<DWORD>(argv.size()), argv.empty() ? nullptr : argv.data()))
        h.failLast(kStart.controlText);
    waitFor(h, kStart, timeoutSeconds);
}

void JService::stop(const char* name, int timeoutSeconds) { control(name, kStop, SERVICE_STOP, timeoutSeconds); }
void JService::pause(const char* name, int timeoutSeconds) {
    control(name, kPause, SERVICE_PAUSE_CONTINUE, timeoutSeconds);
}
void JService::resume(const char* name, int timeoutSeconds) {
    control(name, kResume, SERVICE_PAUSE_CONTINUE, timeoutSeconds);
}

// An exception from stop leaves here before start is reached, so a service that refuses the stop
// control is not started. Use a time-out of at least 1: below that, stop does not wait, and start
// is sent while the service may still be stopping.
void JService::restart(const char* name, int timeoutSeconds) {
    stop(name, timeoutSeconds);
    start(name, {}, timeoutSeconds);
}

void JService::sendControl(const char* name, uint32_t code) {
    // Opened with the right for user-defined codes only; built-in controls such as stop need other
    // rights and have their own methods.
    Handles h(name, SERVICE_USER_DEFINED_CONTROL);
    SERVICE_STATUS status{};
    if (!ControlService(h.service(), code, &status)) h.failLast("ControlService(SERVICE_USER_DEFINED_CONTROL)");
}

// A snapshot without waiting, so pending states such as SERVICE_STOP_PENDING can be returned as
// well.
uint32_t JService::getState(const char* name) {
    Handles h(name, SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(h.service(), &status)) h.failLast("QueryServiceStatus");
    return status.dwCurrentState;
}

void JService::setDescription(const char* name, const char* description) {
    Handles h(name, SERVICE_CHANGE_CONFIG);
    SERVICE_DESCRIPTIONA text{const_cast<char*>(description ? description : "")};
    if (!ChangeServiceConfig2A(h.service(), SERVICE_CONFIG_DESCRIPTION, &text)) h.failLast("Couldn't set description");
}

void JService::setFailureActions(const char* name, const char* rebootMessage, const char* command,
                                 const std::vector<FailureAction>& actions) {
    Handles h(name, SERVICE_ALL_ACCESS);
    std::vector<SC_ACTION> list;
    for (const FailureAction& a : actions) list.push_back({a.type, a.delayMs});
    if (list.empty()) list.push_back({SC_ACTION_RESTART, 1000});
    // The structure takes non-const pointers, hence these writable copies. They and list must
    // outlive the ChangeServiceConfig2A call, because f only points to them.
    std::string reboot = rebootMessage ? rebootMessage : "";
    std::string cmd = command ? command : "";
    SERVICE_FAILURE_ACTIONSA f{INFINITE_RESET_PERIOD, reboot.data(), cmd.data(), static_cast<DWORD>(list.size()),
                               list.data()};
    if (!ChangeServiceConfig2A(h.service(), SERVICE_CONFIG_FAILURE_ACTIONS, &f))
        h.failLast("Couldn't set failure actions");
}

// False does not prove that the service is missing: one that exists but refuses full access gives
// the same answer. The restart loop in execute relies on this and skips both cases.
bool JService::exists(const char* name) {
    try {
        Handles h(name, SERVICE_ALL_ACCESS);
        return true;
    } catch (JError* e) {
        JLog::logCaught(e, __FILE__, __LINE__);
        delete e;
        return false;
    }
}

// The configuration is read in two calls, the first only to learn the size. The caller's config is
// written after both have succeeded, so a failed query leaves it as it was.
void JService::getConfig(const char* name, Config& config) {
    Handles h(name, SERVICE_QUERY_CONFIG);
    const std::string text = std::string("QueryServiceConfig(") + (name ? name : "") + ")";
    DWORD needed = 0;
    std::vector<std::uint64_t> storage;
    if (!QueryServiceConfigA(h.service(), nullptr, 0, &needed)) {
        // With no buffer the call is expected to fail with ERROR_INSUFFICIENT_BUFFER and set
        // needed; another code is a real error.
        const DWORD code = GetLastError();
        if (code != ERROR_INSUFFICIENT_BUFFER) h.fail(code, text);
    }
    // Rounds up to 8-byte words, which also aligns the structure, and adds one spare. For needed =
    // 100 this gives 107 / 8 = 13, plus 1, so 14 words or 112 bytes; for needed = 0 there is still
    // one word.
    storage.resize((needed + 7) / 8 + 1);
    auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(storage.data());
    if (!QueryServiceConfigA(h.service(), c, static_cast<DWORD>(storage.size() * 8), &needed)) h.failLast(text);
    config.serviceType = c->dwServiceType;
    config.startType = c->dwStartType;
    config.errorControl = c->dwErrorControl;
    // The string pointers lead into storage, which is freed on return, so the texts are copied
    // into config here, with null turned into empty.
    config.programPath = c->lpBinaryPathName ? c->lpBinaryPathName : "";
    config.loadOrderGroup = c->lpLoadOrderGroup ? c->lpLoadOrderGroup : "";
    config.tagId = c->dwTagId;
    // The names in this list are separated by null characters, and the assignment stops at the
    // first one: A, null, B gives just A.
    config.dependencies = c->lpDependencies ? c->lpDependencies : "";
    config.startName = c->lpServiceStartName ? c->lpServiceStartName : "";
    config.displayName = c->lpDisplayName ? c->lpDisplayName : "";
}

// Appends to out without clearing it, and includes argv[0]. Null entries become empty strings, so
// positions are kept.
void JService::argumentsToVector(int argc, char** argv, std::vector<std::string>& out) {
    for (int i = 0; i < argc; ++i) out.push_back(argv[i] ? argv[i] : "");
}

void JService::setSleepForTests(void (*sleep)(unsigned)) { g_sleep = sleep; }

// ---- the service module ----

namespace {

// The mutex is never deleted, so a module with static lifetime can still lock it in its destructor
// at process exit, whatever the order of destruction.
JMutex& moduleLock() {
    static JMutex* m = new JMutex;
    return *m;
}
// The service and console callbacks get no context pointer and find their object here. They use it
// without taking moduleLock, so the module must outlive run.
JServiceModule* g_module = nullptr;
// Bit set of kCtrlC and its siblings that consoleHandler checks an event against.
uint32_t g_consoleEvents = 0;

}  // namespace

JServiceModule::JServiceModule(const char* name, const char* displayName, const char* description, uint32_t serviceType,
                               uint32_t startType, uint32_t errorControl, unsigned* traceFlags, const char* objectName,
                               uint32_t consoleEvents)
    : JTraceableObject(traceFlags,
                       objectName && std::strcmp(objectName, "unnamed") != 0 ? objectName : "JServiceModule"),
      m_oStopEvent(false, false),
      m_sName(name ? name : ""),
      m_sDisplayName(displayName ? displayName : ""),
      m_sDescription(description ? description : ""),
      m_uServiceType(serviceType),
      m_uStartType(startType),
      m_uErrorControl(errorControl) {
    m_oStatus.dwServiceType = serviceType;
    m_oStatus.dwCurrentState = SERVICE_STOPPED;
    // Milliseconds, so five minutes for the start. execute sets it to 0 once the service runs, and
    // performStop to 60000 for the stop.
    m_oStatus.dwWaitHint = 300000;
    g_consoleEvents = consoleEvents;
    JAutoLock guard(moduleLock());
    // The switches are optional: if the key cannot be opened, the error is logged and all event
    // kinds stay enabled.
    try {
        JSystemRegistryKey key;
        key.open(JREG_LOCAL_MACHINE, "SOFTWARE\\Velarion\\Log", JREG_KEY_ALL_ACCESS, false);
        const struct {
            const char* value;
            uint32_t kind;
        } switches[] = {{"DisableEventlogSuccess", 0x01},
                        {"DisableEventlogError", 0x02},
                        {"DisableEventlogWarning", 0x04},
                        {"DisableEventlogInformation", 0x10}};
        for (const auto& s : switches) {
            // Caught per value, so that a missing one does not keep the remaining switches from
            // being read.
            try {
                // A nonzero value clears its kind. With only DisableEventlogWarning set, 0x17 &
                // ~0x04 leaves 0x13.
                if (key.readDword(s.value)) m_uEventLogKinds &= ~s.kind;
            } catch (JError* e) {
                JLog::logCaught(e, __FILE__, __LINE__);
                delete e;
            }
        }
    } catch (JError* e) {
        JLog::logCaught(e, __FILE__, __LINE__);
        delete e;
    }
    // Stands outside the try block, so the exception reaches the creator instead of being logged
    // and dropped. The destructor does not run for a half-built object, and the first module stays
    // registered.
    if (g_module) throw new JTextError("only one service is currently supported by process", __FILE__, __LINE__);
    g_module = this;
}

JServiceModule::~JServiceModule() {
    JAutoLock guard(moduleLock());
    if (g_module == this) g_module = nullptr;
}

void JServiceModule::run(bool asService) {
    if (asService) {
        const SERVICE_TABLE_ENTRYA table[] = {{m_sName.c_str(), &JServiceModule::serviceMain}, {nullptr, nullptr}};
        // Blocks while the service runs and returns nonzero after it has stopped. On failure, as
        // when the program was started from a console, control falls through to console mode.
        if (StartServiceCtrlDispatcherA(table)) return;
    }
    execute(false);
}

void JServiceModule::install() {
    // Only serviceMain sets this handle, so a program already running as a service does not try to
    // create itself again.
    if (m_hStatus) return;
    char path[261] = {};
    // One byte less than the array is offered, 260 of 261, so the zeroed last byte ends the string
    // even if the path fills the rest.
    if (!GetProgramFileNameA(path, sizeof path - 1))
        throw new JSysError(GetLastError(), "Couldn't get module file name", __FILE__, __LINE__, 0);
    JService::create(m_sName.c_str(), m_sDisplayName.c_str(), m_sDescription.c_str(), path, m_uServiceType,
                     m_uStartType, m_uErrorControl);
}

void JServiceModule::uninstall() {
    JService::remove(m_sName.c_str());
    m_hStatus = nullptr;
}

bool JServiceModule::isInstalled() { return JService::exists(m_sName.c_str()); }

void JServiceModule::restartSnmpAfterStart(const char*) { restartAfterStart("SNMP"); }

// The list is worked off in execute when running as a service, right after onStart, so add names
// before or during onStart. Console mode does not use it. Duplicates are kept and would be
// restarted twice.
void JServiceModule::restartAfterStart(const char* name) {
    if (name && *name) m_oRestartList.push_back(name);
}

void JServiceModule::setStatus(uint32_t state) {
    // Without a handle the state is not recorded either, so in console mode getState keeps
    // answering SERVICE_STOPPED.
    if (!m_hStatus) return;
    m_oStatus.dwCurrentState = state;
    // Sends the whole structure. Set the check point, wait hint and accepted controls before
    // calling setStatus, or the manager gets the old values.
    SetServiceStatus(m_hStatus, &m_oStatus);
}

void JServiceModule::serviceMain(DWORD, char**) {
    JServiceModule* self = g_module;
    if (!self) return;
    try {
        // Must come first: setStatus does nothing until this handle is set.
        self->m_hStatus = RegisterServiceCtrlHandlerA(self->m_sName.c_str(), &JServiceModule::controlHandler);
        if (!self->m_hStatus)
            throw new JSysError(GetLastError(), "Couldn't register service control handler", __FILE__, __LINE__, 0);
        // No stop or shutdown is accepted while starting; execute turns them on together with
        // SERVICE_RUNNING.
        self->m_oStatus.dwControlsAccepted = 0;
        self->setStatus(SERVICE_START_PENDING);
        // execute returns true only after a successful onStart and a stop request, so onStop is
        // not called for a service that never started.
        if (self->execute(true)) self->performStop();
    } catch (JError* e) {
        JLog::logCaught(e, __FILE__, __LINE__);
        delete e;
    }
    // Reached after a normal stop, a failed start and a caught exception alike. Reporting
    // SERVICE_STOPPED must remain the last step, since the dispatcher may then return and the
    // process end.
    self->m_oStatus.dwCheckPoint = 0;
    self->m_oStatus.dwWaitHint = 0;
    self->setStatus(SERVICE_STOPPED);
}

// Only signals and returns, so the manager is not kept waiting; the stopping itself is done by
// serviceMain once execute wakes up.
void JServiceModule::controlHandler(DWORD control) {
    JServiceModule* self = g_module;
    if (!self) return;
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN)
        self->m_oStopEvent.set();
    else if (control == SERVICE_CONTROL_INTERROGATE)
        self->setStatus(self->m_oStatus.dwCurrentState);
}

BOOL JServiceModule::consoleHandler(DWORD event) {
    uint32_t bit = 0;
    switch (event) {
        case CTRL_C_EVENT: bit = kCtrlC; break;
        case CTRL_BREAK_EVENT: bit = kCtrlBreak; break;
        case CTRL_CLOSE_EVENT: bit = kClose; break;
        case CTRL_LOGOFF_EVENT: bit = kLogoff; break;
        case CTRL_SHUTDOWN_EVENT: bit = kShutdown; break;
        default: return FALSE;
    }
    JServiceModule* self = g_module;
    // FALSE passes the event on to the next handler. With the default mask 0x03, a close event has
    // bit 0x04, 0x03 & 0x04 is 0, and the default treatment applies.
    if (!self || !(g_consoleEvents & bit)) return FALSE;
    if (self->m_bRunningAsService) {
        self->performStop();
    } else {
        // Set before the event, because execute tests this flag as soon as it wakes.
        self->m_bStoppedByConsole = true;
        self->m_oStopEvent.set();
    }
    return TRUE;
}

bool JServiceModule::execute(bool asService) {
    m_bRunningAsService = asService;
    // Starts before onStart so that a slow start keeps showing progress. In console mode the
    // thread runs too, but its setStatus calls have no effect.
    auto* notify = new NotifyServiceThread(this, SERVICE_START_PENDING);
    bool started = false;
    try {
        started = onStart();
        // The thread must have ended before it is deleted, and before SERVICE_RUNNING is reported
        // below; otherwise a late SERVICE_START_PENDING could overwrite that state.
        notify->running = false;
        notify->join();
        delete notify;
    } catch (JError* e) {
        JLog::logCaught(e, __FILE__, __LINE__);
        delete e;
        notify->running = false;
        notify->join();
        delete notify;
        return false;
    }
    if (!started) {
        m_bRunningAsService = false;
        return false;
    }
    if (asService) {
        m_oStatus.dwCheckPoint = 0;
        m_oStatus.dwWaitHint = 0;
        m_oStatus.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
        setStatus(SERVICE_RUNNING);
        for (const std::string& name : m_oRestartList) {
            // Only a service that is there is restarted: the list names
            // services of other programs, which this one does not own.
            if (!JService::exists(name.c_str())) {
                JLog::log(JLOG_WARNING, "Not restarting %s Windows service: no such service", name.c_str());
                continue;
            }
            // Stop and start are caught separately, so a service that was not running, or did not
            // stop within the time-out, still gets its start request.
            try {
                JService::stop(name.c_str(), 30);
            } catch (JError* e) {
                JLog::logCaught(e, __FILE__, __LINE__);
                char message[1024] = {};
                e->getMessage(message, sizeof message);
                JLog::log(JLOG_ERROR, "Couldn't stop %s Windows service: %s", name.c_str(), message);
                delete e;
            }
            try {
                // The time-out of -1 makes waitFor return at once. The message logged next
                // therefore means that the start was accepted, not that the service is running.
                JService::start(name.c_str(), {}, -1);
                JLog::log(JLOG_INFO, "Restarted %s Windows service", name.c_str());
            } catch (JError* e) {
                JLog::logCaught(e, __FILE__, __LINE__);
                char message[1024] = {};
                e->getMessage(message, sizeof message);
                JLog::log(JLOG_ERROR, "Couldn't start %s Windows service: %s", name.c_str(), message);
                delete e;
            }
        }
        m_oRestartList.clear();
        m_oStopEvent.wait();
        return true;
    }
    // The handler is in place before signals are turned into console events, and is removed only
    // after that is switched off again, so no such event finds it missing.
    SetConsoleCtrlHandler(&JServiceModule::consoleHandler, TRUE);
    pf::deliverSignalsAsConsoleEvents(true);
    m_oStopEvent.wait();
    pf::deliverSignalsAsConsoleEvents(false);
    SetConsoleCtrlHandler(&JServiceModule::consoleHandler, FALSE);
    // onStop runs here, on the thread that ran onStart, not inside the console handler.
    if (m_bStoppedByConsole) performStop();
    return true;
}

// Does not pass on a JError from onStop: it is logged and deleted, so serviceMain goes on to
// report SERVICE_STOPPED even when stopping failed.
void JServiceModule::performStop() {
    try {
        m_oStatus.dwWaitHint = 60000;
        setStatus(SERVICE_STOP_PENDING);
        auto* notify = new NotifyServiceThread(this, SERVICE_STOP_PENDING);
        try {
            onStop();
        } catch (JError* e) {
            // The notifier is ended here because the rethrow skips the normal clean-up below. The
            // exception itself is left to the outer handler, which deletes it once.
            notify->running = false;
            notify->join();
            delete notify;
            throw;
        }
        notify->running = false;
        notify->join();
        delete notify;
    } catch (JError* e) {
        JLog::logCaught(e, __FILE__, __LINE__);
        delete e;
    }
}

JServiceModule::NotifyServiceThread::NotifyServiceThread(JServiceModule* module, uint32_t state)
    : JThread("NotifyServiceThread"), m_poModule(module), m_uState(state) {
    // Started in the body, when all members are set, because run reads them immediately. The
    // creator must clear running, join and delete the object, in that order.
    start(0, 0);
}

void JServiceModule::NotifyServiceThread::run() {
    // Restarts at 1 for each thread. An onStart of 4 seconds gives reports at about 0, 1.5 and 3
    // seconds with check points 1, 2 and 3.
    uint32_t checkPoint = 0;
    while (running) {
        // Writes the module's shared status, so the owner should change those fields only before
        // creating this thread or after joining it.
        m_poModule->m_oStatus.dwCheckPoint = ++checkPoint;
        m_poModule->setStatus(m_uState);
        // Short steps, so that the owner's join does not wait a whole period.
        for (int i = 0; i < 15 && running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    m_poModule = nullptr;
}

// Disabled kinds return before a logger is opened. A JError from the event log goes to JLog
// instead of the caller, so reporting does not interrupt the service's work. args is used up by
// the call; the caller still has to end it with va_end.
void JServiceModule::report(uint16_t type, uint32_t kind, unsigned eventId, const char* format, va_list args) {
    if (!(m_uEventLogKinds & kind)) return;
    try {
        JEventLogger log(JEventLogger::kSource, m_sDisplayName.c_str(), nullptr);
        log.vreport(type, eventId, format, args);
    } catch (JError* e) {
        JLog::logCaught(e, __FILE__, __LINE__);
        delete e;
    }
}

void JServiceModule::reportStrings(uint16_t type, uint32_t kind, unsigned eventId,
                                   const std::vector<std::string>& strings) {
    if (!(m_uEventLogKinds & kind)) return;
    try {
        JEventLogger log(JEventLogger::kSource, m_sDisplayName.c_str(), nullptr);
        // Pointers into strings, valid for the duration of the report call; an empty vector is
        // passed on as a null pointer with count 0.
        std::vector<const char*> pointers;
        for (const std::string& s : strings) pointers.push_back(s.c_str());
        log.report(type, 0, eventId, static_cast<std::uint16_t>(pointers.size()),
                   pointers.empty() ? nullptr : pointers.data(), nullptr, 0, nullptr);
    } catch (JError* e) {
        JLog::logCaught(e, __FILE__, __LINE__);
        delete e;
    }
}

// Generates both overloads of a report method. va_start has to stand in the variadic function
// itself, which is why report takes a va_list.
#define ZT_MODULE_REPORT(Name, Type, Kind)                                                 \
    void JServiceModule::Name(unsigned eventId, const char* format, ...) {                 \
        va_list args;                                                                      \
        va_start(args, format);                                                            \
        report(Type, Kind, eventId, format, args);                                         \
        va_end(args);                                                                      \
    }                                                                                      \
    void JServiceModule::Name(unsigned eventId, const std::vector<std::string>& strings) { \
        reportStrings(Type, Kind, eventId, strings);                                       \
    }

// The last argument is this class's own kind bit, not an EVENTLOG_ value. It must match the
// switches in the constructor, and together the four bits make 0x17, the initial m_uEventLogKinds;
// a new kind needs its bit in all three places.
ZT_MODULE_REPORT(reportSuccess, EVENTLOG_SUCCESS, 0x01)
ZT_MODULE_REPORT(reportError, EVENTLOG_ERROR_TYPE, 0x02)
ZT_MODULE_REPORT(reportWarning, EVENTLOG_WARNING_TYPE, 0x04)
ZT_MODULE_REPORT(reportInformation, EVENTLOG_INFORMATION_TYPE, 0x10)
#undef ZT_MODULE_REPORT
