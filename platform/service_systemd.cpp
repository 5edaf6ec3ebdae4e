// Services as systemd units, reached over the manager's D-Bus interface
// (sd-bus). A service created here is a unit file of ours in the manager's
// unit folder: /etc/systemd/system for root, else the user's
// ~/.config/systemd/user on the user's own manager ($ZT_SYSTEMD_UNIT_DIR
// overrides the folder). What systemd has no key for (display name, type
// values) is kept under X- keys, which systemd ignores.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/service_backend_internal.h"
#include "platform/win_error.h"

namespace zt_platform {

namespace {

// Turns service calls into D-Bus calls on systemd's manager and unit files on disk, and turns
// systemd's answers back into Win32 states and error codes. A ServiceConfig becomes unit text on
// its way to disk and is parsed back from that same text, so writer and reader must agree on keys
// and escaping. A change to a file counts for the manager only after the Reload that follows it.
// On the other side, a program running as a service waits for SIGTERM while its service main runs
// on a second thread, and the two share just the registered handler, under a lock.
constexpr char kDest[] = "org.freedesktop.systemd1";
constexpr char kPath[] = "/org/freedesktop/systemd1";
constexpr char kManager[] = "org.freedesktop.systemd1.Manager";
constexpr char kUnit[] = "org.freedesktop.systemd1.Unit";
constexpr char kService[] = "org.freedesktop.systemd1.Service";

// The effective user decides the bus, the unit folder and the install target alike. The three must
// agree, or files would be written where the manager being called does not look.
bool systemBus() { return geteuid() == 0; }

// The first setting that is present and not empty wins. Without root and without overrides,
// HOME=/home/u gives /home/u/.config/systemd/user.
std::string unitFolder() {
    if (const char* d = std::getenv("ZT_SYSTEMD_UNIT_DIR"); d && *d) return d;
    if (systemBus()) return "/etc/systemd/system";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    return (config && *config ? std::string(config) : std::string(home ? home : "/tmp") + "/.config") + "/systemd/user";
}

std::string unitName(const std::string& name) { return name + ".service"; }
std::string unitFile(const std::string& name) { return unitFolder() + "/" + unitName(name); }

// The error's name is tested before the plain errno because it says more: a bare -ENOENT is taken
// as a missing manager, so a missing unit has to be recognised by name first. What matches nothing
// becomes ERROR_GEN_FAILURE.
DWORD fromBusError(const sd_bus_error& e, int r) {
    if (sd_bus_error_has_name(&e, "org.freedesktop.systemd1.NoSuchUnit")) return ERROR_SERVICE_DOES_NOT_EXIST;
    if (sd_bus_error_has_name(&e, SD_BUS_ERROR_ACCESS_DENIED) ||
        sd_bus_error_has_name(&e, "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"))
        return ERROR_ACCESS_DENIED;
    if (sd_bus_error_has_name(&e, "org.freedesktop.systemd1.UnitMasked")) return ERROR_SERVICE_DISABLED;
    if (sd_bus_error_has_name(&e, SD_BUS_ERROR_TIMEOUT) || r == -ETIMEDOUT) return ERROR_SERVICE_REQUEST_TIMEOUT;
    if (sd_bus_error_has_name(&e, SD_BUS_ERROR_SERVICE_UNKNOWN) || r == -ENOENT || r == -ECONNREFUSED)
        return ERROR_SERVICE_UNAVAILABLE_MANAGER;
    return r == -EACCES || r == -EPERM ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE;
}

// One connection per call: calls are rare and may come from any thread.
class Bus {
public:
    // A failed open leaves the pointer null, which reach(), call() and unitPath() test before use,
    // so a Bus can be built without a check of its own.
    Bus() {
        m_error = systemBus() ? sd_bus_open_system(&m_bus) : sd_bus_open_user(&m_bus);
        if (m_error < 0) m_bus = nullptr;
    }
    ~Bus() {
        // Sends what is still queued before closing. The object owns the connection, hence no
        // copies: a second owner would release it twice.
        if (m_bus) sd_bus_flush_close_unref(m_bus);
    }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    sd_bus* get() const { return m_bus; }

    // The manager answers a ping: it is there.
    DWORD reach() {
        // Any failure, from no connection to no answer, gives the same code, so callers can tell
        // "no manager" from an error about one unit.
        if (!m_bus) return ERROR_SERVICE_UNAVAILABLE_MANAGER;
        sd_bus_error e = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call_method(m_bus, kDest, kPath, "org.freedesktop.DBus.Peer", "Ping", &e, &reply, "");
        sd_bus_message_unref(reply);
        const DWORD code = r < 0 ? ERROR_SERVICE_UNAVAILABLE_MANAGER : 0;
        sd_bus_error_free(&e);
        return code;
    }

    // A manager method whose answer is not needed.
    template <class... Args>
    DWORD call(const char* method, const char* types, Args... args) {
        if (!m_bus) return ERROR_SERVICE_UNAVAILABLE_MANAGER;
        sd_bus_error e = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call_method(m_bus, kDest, kPath, kManager, method, &e, &reply, types, args...);
        // The code is worked out before the error is freed, since fromBusError() reads the name
        // held in it.
        const DWORD code = r < 0 ? fromBusError(e, r) : 0;
        sd_bus_message_unref(reply);
        sd_bus_error_free(&e);
        return code;
    }

    // The unit's object path (loading the unit).
    DWORD unitPath(const std::string& unit, std::string& path) {
        if (!m_bus) return ERROR_SERVICE_UNAVAILABLE_MANAGER;
        sd_bus_error e = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // LoadUnit also finds units that are not in memory yet. For a name without a unit file it
        // can still succeed and give a path, so callers must go on to read LoadState.
        int r = sd_bus_call_method(m_bus, kDest, kPath, kManager, "LoadUnit", &e, &reply, "s", unit.c_str());
        DWORD code = r < 0 ? fromBusError(e, r) : 0;
        const char* p = nullptr;
        // The string read points into the reply, so it is copied before the reply is released.
        if (!code && sd_bus_message_read(reply, "o", &p) >= 0 && p) path = p;
        sd_bus_message_unref(reply);
        sd_bus_error_free(&e);
        return code;
    }

    // Needs an open connection and a path from a successful unitPath(), as it does not test the
    // pointer itself. On failure `out` keeps its old value.
    DWORD property(const std::string& path, const char* iface, const char* name, std::string& out) {
        sd_bus_error e = SD_BUS_ERROR_NULL;
        char* value = nullptr;
        const int r = sd_bus_get_property_string(m_bus, kDest, path.c_str(), iface, name, &e, &value);
        const DWORD code = r < 0 ? fromBusError(e, r) : 0;
        if (value) out = value;
        // sd-bus hands over a string allocated with malloc, which the caller has to free. Free
        // accepts the null left by a failed call.
        std::free(value);
        sd_bus_error_free(&e);
        return code;
    }

    DWORD property32(const std::string& path, const char* iface, const char* name, uint32_t& out) {
        sd_bus_error e = SD_BUS_ERROR_NULL;
        // The type letter must match both the property and the variable: 'u' is an unsigned 32-bit
        // value, written straight into `out`.
        const int r = sd_bus_get_property_trivial(m_bus, kDest, path.c_str(), iface, name, &e, 'u', &out);
        const DWORD code = r < 0 ? fromBusError(e, r) : 0;
        sd_bus_error_free(&e);
        return code;
    }

    int openError() const { return m_error; }

private:
    sd_bus* m_bus = nullptr;
    int m_error = 0;
};

// A value of systemd's unit-file syntax: specifiers and line breaks would
// change what the line says.
std::string unitValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            out += ' ';
            continue;
        }
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

// The command line as ExecStart= takes it: the program quoted, so that a
// path with blanks names that program and not one on its prefix.
std::string execLine(const std::string& commandLine) {
    std::string program = commandLine;
    std::string rest;
    if (!commandLine.empty() && commandLine[0] == '"') {
        const std::size_t close = commandLine.find('"', 1);
        // A missing closing quote makes everything after the opening one the program, with no
        // arguments.
        program = commandLine.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos) rest = commandLine.substr(close + 1);
    } else if (commandLine.find(' ') != std::string::npos && access(commandLine.c_str(), F_OK) != 0) {
        // An unquoted line: the program is the longest prefix that exists.
        std::size_t at = commandLine.find(' ');
        // The first word is the answer if no longer prefix exists. For "/opt/my app/run -x" it is
        // "/opt/my" at first, then the loop finds "/opt/my app/run" on disk and leaves " -x" as
        // the rest. Later hits replace earlier ones, which makes the longest win.
        program = commandLine.substr(0, at);
        rest = commandLine.substr(at);
        while ((at = commandLine.find(' ', at + 1)) != std::string::npos) {
            if (access(commandLine.substr(0, at).c_str(), F_OK) == 0) {
                program = commandLine.substr(0, at);
                rest = commandLine.substr(at);
            }
        }
    }
    std::string quoted = "\"";
    for (char c : program) {
        // Inside the quotes a quote or backslash needs a backslash before it, or systemd would end
        // the program name early or read an escape. The arguments are passed on as they were
        // written, apart from unitValue().
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return unitValue(quoted + rest);
}

// The first restart action decides, with its delay in milliseconds: 5000 gives
// "RestartSec=5000ms". Without one, systemd is told not to restart the service.
std::string restartLines(const ServiceConfig& c) {
    for (const SC_ACTION& a : c.failureActions)
        if (a.Type == SC_ACTION_RESTART) return "Restart=on-failure\nRestartSec=" + std::to_string(a.Delay) + "ms\n";
    return "Restart=no\n";
}

// readUnit() is the counterpart and has to know each key that must survive a rewrite, because
// rewrite() builds the whole file anew from the parsed configuration.
std::string unitText(const ServiceConfig& c) {
    std::ostringstream out;
    out << "[Unit]\nDescription=" << unitValue(c.description.empty() ? c.displayName : c.description) << "\n";
    out << "X-DisplayName=" << unitValue(c.displayName) << "\n";
    // With Type=notify a start is complete only when the program sends READY=1, which setStatus()
    // does for SERVICE_RUNNING. NotifyAccess=main makes systemd take such messages from the main
    // process alone.
    out << "\n[Service]\nType=notify\nNotifyAccess=main\n";
    out << "ExecStart=" << execLine(c.commandLine) << "\n";
    out << restartLines(c);
    // The original line is kept beside ExecStart because execLine() changes the quoting, and a
    // caller asking for the configuration should get back what it passed in.
    out << "X-CommandLine=" << unitValue(c.commandLine) << "\n";
    out << "X-ServiceType=" << c.serviceType << "\nX-StartType=" << c.startType << "\nX-ErrorControl=" << c.errorControl
        << "\nX-ResetPeriod=" << c.resetPeriod << "\n";
    out << "\n[Install]\nWantedBy=" << (systemBus() ? "multi-user.target" : "default.target") << "\n";
    return out.str();
}

// Written whole to a side file and renamed over, so a crash leaves the old
// unit or the new one.
DWORD writeUnit(const std::string& name, const ServiceConfig& c) {
    const std::string path = unitFile(name);
    // The side file lies in the same folder, as a rename replaces its target in one step only
    // within a file system. Its ".tmp" ending keeps systemd from taking it for a unit.
    const std::string side = path + ".tmp";
    {
        // The inner block closes the stream before the rename, so the file is complete when it
        // gets its real name.
        std::ofstream out(side, std::ios::trunc);
        if (!out) return Win32ErrorFromErrno(errno);
        out << unitText(c);
        out.flush();
        if (!out) return ERROR_DISK_FULL;
    }
    if (std::rename(side.c_str(), path.c_str()) != 0) return Win32ErrorFromErrno(errno);
    return 0;
}

std::string unescape(const std::string& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Skips the first of two percent signs and lets the second be copied, so "100%%" becomes
        // "100%". A single one stays as it is.
        if (v[i] == '%' && i + 1 < v.size() && v[i + 1] == '%') ++i;
        out += v[i];
    }
    return out;
}

// Reads a unit file of ours back; false when there is none.
bool readUnit(const std::string& path, ServiceConfig& c) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first equals sign, so a value may contain more of them. Section headers
        // and blank lines have none and are passed over.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = unescape(line.substr(eq + 1));
        if (key == "Description") c.description = value;
        if (key == "X-DisplayName") c.displayName = value;
        if (key == "X-CommandLine") c.commandLine = value;
        // ExecStart counts only while no command line is known, which serves units without our X-
        // keys. In our own files X-CommandLine comes later and replaces it.
        if (key == "ExecStart" && c.commandLine.empty()) c.commandLine = value;
        if (key == "X-ServiceType") c.serviceType = std::strtoul(value.c_str(), nullptr, 10);
        if (key == "X-StartType") c.startType = std::strtoul(value.c_str(), nullptr, 10);
        if (key == "X-ErrorControl") c.errorControl = std::strtoul(value.c_str(), nullptr, 10);
        if (key == "X-ResetPeriod") c.resetPeriod = std::strtoul(value.c_str(), nullptr, 10);
        // The number parse stops at the unit, so "5000ms" gives 5000, the delay restartLines()
        // wrote.
        if (key == "RestartSec")
            c.failureActions = {
                SC_ACTION{SC_ACTION_RESTART, static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10))}};
    }
    c.startName = "LocalSystem";
    return true;
}

// The main process of the unit is stopped (SIGSTOP): the service is paused.
bool stoppedProcess(uint32_t pid) {
    // systemd reports a main PID of 0 when there is none, and such a unit is not paused.
    if (!pid) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The line looks like "1234 (my prog) T 1 ...". The name in brackets may itself hold blanks
    // and brackets, so the search runs from the end, and the state letter stands two places after
    // the last bracket.
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && (text[close + 2] == 'T' || text[close + 2] == 't');
}

// Shared by registerHandler(), called as the service sets itself up, and dispatch(), which reads
// the handler when a stop arrives.
struct Running {
    std::mutex lock;
    LPHANDLER_FUNCTION handler = nullptr;
};

Running& running() {
    // Never destroyed, so a thread still running while the process exits can use it.
    static Running* r = new Running;
    return *r;
}

// Has no data members: what it knows comes from the manager and the unit files at each call. Most
// methods act for a program that controls services, while dispatch(), registerHandler() and
// setStatus() act for the program that is the service.
class Systemd : public ServiceBackend {
public:
    DWORD connect() override {
        Bus bus;
        return bus.reach();
    }

    DWORD create(const std::string& name, const ServiceConfig& config) override {
        Bus bus;
        // Checked first because the next test goes on after any error from exists(), and an absent
        // manager must not lead to a file being written.
        if (DWORD e = bus.reach()) return e;
        if (exists(name) == 0) return ERROR_SERVICE_EXISTS;
        const std::string folder = unitFolder();
        std::string cur;
        // Makes each parent in turn: /etc, /etc/systemd, /etc/systemd/system. Starting at 1 skips
        // the empty name before the leading slash. Results are ignored, since folders mostly exist
        // already and a real failure shows when writeUnit() opens its file.
        for (std::size_t i = 1; i <= folder.size(); ++i)
            if (i == folder.size() || folder[i] == '/') ::mkdir(folder.substr(0, i).c_str(), 0755);
        if (DWORD e = writeUnit(name, config)) return e;
        return bus.call("Reload", "");
    }

    DWORD exists(const std::string& name) override {
        Bus bus;
        std::string path;
        if (DWORD e = bus.unitPath(unitName(name), path)) return e;
        std::string load;
        if (DWORD e = bus.property(path, kUnit, "LoadState", load)) return e;
        // systemd can keep an object for a name it found no file for, so a path alone does not
        // prove that the unit exists.
        return load == "not-found" ? ERROR_SERVICE_DOES_NOT_EXIST : 0;
    }

    DWORD remove(const std::string& name) override {
        Bus bus;
        if (DWORD e = exists(name)) return e;
        const std::string unit = unitName(name);
        // The string list for sd-bus ends with a null pointer, and `unit` must stay alive while
        // the list is used.
        const char* units[] = {unit.c_str(), nullptr};
        {
            sd_bus_message* m = nullptr;
            sd_bus_message* reply = nullptr;
            sd_bus_error e = SD_BUS_ERROR_NULL;
            // Takes away the links that enable the unit at boot. The argument 0 means the lasting
            // links, not those of this boot only. The outcome is ignored, so a unit that cannot be
            // disabled still has its file removed.
            if (sd_bus_message_new_method_call(bus.get(), &m, kDest, kPath, kManager, "DisableUnitFiles") >= 0 &&
                sd_bus_message_append_strv(m, const_cast<char**>(units)) >= 0 && sd_bus_message_append(m, "b", 0) >= 0)
                sd_bus_call(bus.get(), m, 0, &e, &reply);
            sd_bus_message_unref(reply);
            sd_bus_message_unref(m);
            sd_bus_error_free(&e);
        }
        // A file that is already gone counts as removed.
        if (::unlink(unitFile(name).c_str()) != 0 && errno != ENOENT) return Win32ErrorFromErrno(errno);
        return bus.call("Reload", "");
    }

    DWORD start(const std::string& name, const std::vector<std::string>& args) override {
        // A unit starts with the command line of its file: systemd passes
        // no start arguments.
        (void)args;
        SERVICE_STATUS st{};
        if (DWORD e = query(name, st)) return e;
        // systemd accepts a start of a running unit without complaint, so the Win32 error has to
        // come from this test. Pending and paused states are refused too, while a failed unit
        // counts as stopped and may start.
        if (st.dwCurrentState != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
        Bus bus;
        // The answer means that the start job is queued, not that the service runs. Callers follow
        // its progress with query().
        return bus.call("StartUnit", "ss", unitName(name).c_str(), "replace");
    }

    DWORD control(const std::string& name, DWORD code, SERVICE_STATUS& status) override {
        Bus bus;
        const std::string unit = unitName(name);
        DWORD e = 0;
        if (code == SERVICE_CONTROL_STOP) {
            SERVICE_STATUS st{};
            if ((e = query(name, st))) return e;
            // As with a start, systemd would accept the stop of an inactive unit, so the error is
            // made here.
            if (st.dwCurrentState == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
            e = bus.call("StopUnit", "ss", unit.c_str(), "replace");
        } else if (code == SERVICE_CONTROL_PAUSE) {
            // Pausing freezes the main process from outside, and the program's handler is not
            // called. query() recognises the pause by the process state, as systemd still calls
            // the unit active.
            e = bus.call("KillUnit", "ssi", unit.c_str(), "main", SIGSTOP);
        } else if (code == SERVICE_CONTROL_CONTINUE) {
            e = bus.call("KillUnit", "ssi", unit.c_str(), "main", SIGCONT);
        } else if (code >= 128 && code <= 255) {
            // User-defined controls travel as real-time signals.
            const int sig = SIGRTMIN + static_cast<int>(code - 128);
            if (sig > SIGRTMAX) return ERROR_INVALID_SERVICE_CONTROL;
            e = bus.call("KillUnit", "ssi", unit.c_str(), "main", sig);
        } else if (code != SERVICE_CONTROL_INTERROGATE) {
            return ERROR_INVALID_SERVICE_CONTROL;
        }
        if (e) return e;
        // An interrogate sends nothing and comes straight here. After a stop the state is often
        // still SERVICE_STOP_PENDING, since the stop job has only been queued.
        return query(name, status);
    }

    DWORD query(const std::string& name, SERVICE_STATUS& status) override {
        Bus bus;
        std::string path;
        if (DWORD e = bus.unitPath(unitName(name), path)) return e;
        std::string load, active;
        if (DWORD e = bus.property(path, kUnit, "LoadState", load)) return e;
        if (load == "not-found") return ERROR_SERVICE_DOES_NOT_EXIST;
        if (DWORD e = bus.property(path, kUnit, "ActiveState", active)) return e;
        uint32_t pid = 0;
        // The result is ignored on purpose of the default: if the PID cannot be read it stays 0,
        // and an active unit is reported as running.
        bus.property32(path, kService, "MainPID", pid);
        status = SERVICE_STATUS{};
        status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        // Other states, "inactive" and "failed" among them, end up as stopped. Only an active unit
        // needs the look at its process.
        if (active == "active" || active == "reloading")
            status.dwCurrentState = stoppedProcess(pid) ? SERVICE_PAUSED : SERVICE_RUNNING;
        else if (active == "activating")
            status.dwCurrentState = SERVICE_START_PENDING;
        else if (active == "deactivating")
            status.dwCurrentState = SERVICE_STOP_PENDING;
        else
            status.dwCurrentState = SERVICE_STOPPED;
        if (status.dwCurrentState == SERVICE_RUNNING)
            status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PAUSE_CONTINUE;
        return 0;
    }

    DWORD getConfig(const std::string& name, ServiceConfig& config) override {
        if (DWORD e = exists(name)) return e;
        // Cleared first, because readUnit() sets only what the file names and uses an empty
        // command line as a sign that none was found.
        config = ServiceConfig{};
        if (readUnit(unitFile(name), config)) return 0;
        // A unit of another maker: what its file says.
        Bus bus;
        std::string path, fragment;
        if (DWORD e = bus.unitPath(unitName(name), path)) return e;
        // FragmentPath is where systemd loaded the unit from. The manager's description serves as
        // the display name, which readUnit() replaces only if the file has an X-DisplayName.
        bus.property(path, kUnit, "FragmentPath", fragment);
        bus.property(path, kUnit, "Description", config.displayName);
        readUnit(fragment, config);
        return 0;
    }

    DWORD setDescription(const std::string& name, const std::string& description) override {
        return rewrite(name, [&](ServiceConfig& c) { c.description = description; });
    }

    DWORD setFailureActions(const std::string& name, const ServiceConfig& actions) override {
        return rewrite(name, [&](ServiceConfig& c) {
            c.resetPeriod = actions.resetPeriod;
            c.rebootMessage = actions.rebootMessage;
            c.failureCommand = actions.failureCommand;
            c.failureActions = actions.failureActions;
        });
    }

    DWORD dispatch(const std::string& name, LPSERVICE_MAIN_FUNCTIONA main) override {
        // Only a program the manager started as a notify service has
        // someone to report to.
        if (!std::getenv("NOTIFY_SOCKET")) return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
        sigset_t stop, old;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTERM);
        // Blocked before the service's thread starts, so that it inherits
        // the mask and SIGTERM is taken only here.
        pthread_sigmask(SIG_BLOCK, &stop, &old);
        std::atomic<bool> done{false};
        // The service main takes writable strings, so the name is copied. Copy and flag are used
        // by the thread through references, which holds because it is joined before they go out of
        // scope.
        std::string copy = name;
        std::thread runner([&] {
            char* argv[] = {copy.data(), nullptr};
            main(1, argv);
            done = true;
        });
        const timespec tick{0, 100 * 1000 * 1000};
        while (!done) {
            // Waits at most 100 ms, so the end of the service main is noticed within about that
            // time even if no signal comes. A stop does not end the loop: only the return of the
            // service main does.
            if (sigtimedwait(&stop, nullptr, &tick) == SIGTERM) {
                LPHANDLER_FUNCTION handler;
                {
                    std::lock_guard<std::mutex> guard(running().lock);
                    handler = running().handler;
                }
                // Called after the lock is released, so a handler that registers another one does
                // not block on a mutex its own thread holds.
                if (handler) handler(SERVICE_CONTROL_STOP);
            }
        }
        runner.join();
        // Restored only after the join, so SIGTERM stays blocked here for as long as the service's
        // thread runs.
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return 0;
    }

    DWORD registerHandler(const std::string& name, LPHANDLER_FUNCTION handler) override {
        (void)name;
        std::lock_guard<std::mutex> guard(running().lock);
        running().handler = handler;
        return 0;
    }

    DWORD setStatus(const SERVICE_STATUS& status) override {
        std::string text;
        switch (status.dwCurrentState) {
            case SERVICE_START_PENDING:
                text = "STATUS=Starting (check point " + std::to_string(status.dwCheckPoint) + ")";
                if (status.dwWaitHint)
                    text += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(uint64_t(status.dwWaitHint) * 1000);
                break;
            case SERVICE_RUNNING: text = "READY=1\nSTATUS=Running"; break;
            case SERVICE_STOP_PENDING:
                text = "STOPPING=1\nSTATUS=Stopping (check point " + std::to_string(status.dwCheckPoint) + ")";
                if (status.dwWaitHint)
                    text += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(uint64_t(status.dwWaitHint) * 1000);
                break;
            case SERVICE_STOPPED:
                text = "STATUS=Stopped";
                if (status.dwWin32ExitCode) text += "\nERRNO=" + std::to_string(status.dwWin32ExitCode);
                break;
            case SERVICE_PAUSED: text = "STATUS=Paused"; break;
            default: text = "STATUS=State " + std::to_string(status.dwCurrentState); break;
        }
        // The 0 keeps NOTIFY_SOCKET in the environment for later reports. Without that variable
        // sd_notify() returns 0, so a status set outside systemd succeeds and does nothing.
        const int r = sd_notify(0, text.c_str());
        if (r < 0) return Win32ErrorFromErrno(-r);
        return 0;
    }

private:
    template <class Change>
    DWORD rewrite(const std::string& name, Change change) {
        ServiceConfig c;
        if (!readUnit(unitFile(name), c)) return exists(name) ? ERROR_SERVICE_DOES_NOT_EXIST : ERROR_ACCESS_DENIED;
        change(c);
        if (DWORD e = writeUnit(name, c)) return e;
        Bus bus;
        return bus.call("Reload", "");
    }
};

}  // namespace

ServiceBackend& systemdServiceBackend() {
    // Created on the first call, which C++ makes safe between threads, and kept until the process
    // ends.
    static Systemd* b = new Systemd;
    return *b;
}

}  // namespace zt_platform
