/*
 * Keeps a service manager in memory: one shared object holds the services, injected failures, a
 * log of calls and the statuses a program reports, and a back end class answers the service
 * interface from it. Most calls follow one path: take the manager's lock, log the call, give up if
 * a failure is injected for it, then look up the service and read or change it. A service's state
 * moves through its script if it has one, otherwise straight to the state the call aims at. The
 * program side runs separately: dispatch runs the service's main, which registers a handler and
 * reports statuses, while controlRunning and waitForReported drive and observe it from another
 * thread.
 */
#include <chrono>
#include <thread>

#include "platform/service_simulated.h"
#include "platform/win_error.h"

namespace zt_platform {

SimulatedServiceManager& SimulatedServiceManager::instance() {
    // Allocated once and not deleted, so threads still running at process exit don't meet a
    // destroyed mutex or map.
    static SimulatedServiceManager* m = new SimulatedServiceManager;
    return *m;
}

void SimulatedServiceManager::reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    reachable = true;
    services.clear();
    failures.clear();
    log.clear();
    acceptDispatch = false;
    reported.clear();
    handler = nullptr;
}

// Takes an injected error code for the operation, or 0. The entry is erased as it is read, so one
// injection fails one call and the next goes through. It takes no lock itself; callers must
// already hold the manager's lock.
DWORD SimulatedServiceManager::failure(const std::string& operation) {
    auto it = failures.find(operation);
    if (it == failures.end()) return 0;
    const DWORD code = it->second;
    failures.erase(it);
    return code;
}

bool SimulatedServiceManager::controlRunning(DWORD control) {
    LPHANDLER_FUNCTION h;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The pointer is copied under the lock and called after it is released. A handler normally
        // reports its new status through setStatus, which takes the same non-recursive mutex and
        // would deadlock if it were still held here.
        h = handler;
        log.push_back("handler " + std::to_string(control));
    }
    if (!h) return false;
    h(control);
    return true;
}

bool SimulatedServiceManager::waitForReported(DWORD state, int timeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    // The predicate searches the whole history since the last reset, so a state reported before
    // this call, or already followed by another, counts at once. On timeout the result is false.
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        for (const SERVICE_STATUS& s : reported)
            if (s.dwCurrentState == state) return true;
        return false;
    });
}

namespace {

class Simulated : public ServiceBackend {
public:
    SimulatedServiceManager& m = SimulatedServiceManager::instance();

    DWORD connect() override {
        std::lock_guard<std::mutex> guard(m.lock());
        m.log.push_back("connect");
        // While the manager is unreachable, an injected "connect" failure is not used up and stays
        // for a later call.
        return m.reachable ? m.failure("connect") : ERROR_SERVICE_UNAVAILABLE_MANAGER;
    }
    DWORD create(const std::string& name, const ServiceConfig& config) override {
        std::lock_guard<std::mutex> guard(m.lock());
        m.log.push_back("create " + name);
        // Failures come before the duplicate check, so an injected one leaves the services
        // untouched.
        if (DWORD e = m.failure("create")) return e;
        if (m.services.count(name)) return ERROR_SERVICE_EXISTS;
        m.services[name].config = config;
        return 0;
    }
    DWORD exists(const std::string& name) override {
        std::lock_guard<std::mutex> guard(m.lock());
        m.log.push_back("open " + name);
        if (DWORD e = m.failure("open")) return e;
        return m.services.count(name) ? 0 : ERROR_SERVICE_DOES_NOT_EXIST;
    }
    DWORD remove(const std::string& name) override {
        std::lock_guard<std::mutex> guard(m.lock());
        m.log.push_back("delete " + name);
        if (DWORD e = m.failure("delete")) return e;
        return m.services.erase(name) ? 0 : ERROR_SERVICE_DOES_NOT_EXIST;
    }
    DWORD start(const std::string& name, const std::vector<std::string>& args) override {
        std::lock_guard<std::mutex> guard(m.lock());
        m.log.push_back("start " + name);
        if (DWORD e = m.failure("start")) return e;
        auto it = m.services.find(name);
        if (it == m.services.end()) return ERROR_SERVICE_DOES_NOT_EXIST;
        // Any state but stopped refuses a start, including a pending or paused one.
        if (it->second.state != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
        it->second.lastArguments = args;
        advance(it->second, SERVICE_RUNNING);
        return 0;
    }
    DWORD control(const std::string& name, DWORD code, SERVICE_STATUS& status) override {
        std::lock_guard<std::mutex> guard(m.lock());
        m.log.push_back("control " + name + " " + std::to_string(code));
        if (DWORD e = m.failure("control")) return e;
        auto it = m.services.find(name);
        if (it == m.services.end()) return ERROR_SERVICE_DOES_NOT_EXIST;
        Service& s = it->second;
        if (code == SERVICE_CONTROL_STOP) {
            if (s.state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
            advance(s, SERVICE_STOPPED);
        } else if (code == SERVICE_CONTROL_PAUSE) {
            advance(s, SERVICE_PAUSED);
        } else if (code == SERVICE_CONTROL_CONTINUE) {
            // Pause and continue don't look at the current state; only stop refuses a service that
            // is already stopped.
            advance(s, SERVICE_RUNNING);
        } else if (code != SERVICE_CONTROL_INTERROGATE && (code < 128 || code > 255)) {
            return ERROR_INVALID_SERVICE_CONTROL;
        }
        status = statusOf(s);
        return 0;
    }
    DWORD query(const std::string& name, SERVICE_STATUS& status) override {
        std::lock_guard<std::mutex> guard(m.lock());
        m.log.push_back("query " + name);
        if (DWORD e = m.failure("query")) return e;
        auto it = m.services.find(name);
        if (it == m.services.end()) return ERROR_SERVICE_DOES_NOT_EXIST;
        Service& s = it->second;
        // Each query moves a scripted service one step, which lets a polling caller see pending
        // states. With the script START_PENDING, RUNNING, a start sets START_PENDING and the next
        // query gives RUNNING, as do later ones, because the last entry is kept.
        if (!s.script.empty()) {
            s.state = s.script.front();
            if (s.script.size() > 1) s.script.erase(s.script.begin());
        }
        status = statusOf(s);
        return 0;
    }
    DWORD getConfig(const std::string& name, ServiceConfig& config) override {
        std::lock_guard<std::mutex> guard(m.lock());
        m.log.push_back("config " + name);
        if (DWORD e = m.failure("config")) return e;
        auto it = m.services.find(name);
        if (it == m.services.end()) return ERROR_SERVICE_DOES_NOT_EXIST;
        config = it->second.config;
        return 0;
    }
    DWORD setDescription(const std::string& name, const std::string& description) override {
        std::lock_guard<std::mutex> guard(m.lock());
        m.log.push_back("describe " + name);
        if (DWORD e = m.failure("describe")) return e;
        auto it = m.services.find(name);
        if (it == m.services.end()) return ERROR_SERVICE_DOES_NOT_EXIST;
        it->second.config.description = description;
        return 0;
    }
    DWORD setFailureActions(const std::string& name, const ServiceConfig& actions) override {
        std::lock_guard<std::mutex> guard(m.lock());
        m.log.push_back("failure-actions " + name);
        if (DWORD e = m.failure("failure-actions")) return e;
        auto it = m.services.find(name);
        if (it == m.services.end()) return ERROR_SERVICE_DOES_NOT_EXIST;
        ServiceConfig& c = it->second.config;
        // Only the four failure fields are copied; the rest of the passed config is ignored, so
        // the stored command line, account and description survive.
        c.resetPeriod = actions.resetPeriod;
        c.rebootMessage = actions.rebootMessage;
        c.failureCommand = actions.failureCommand;
        c.failureActions = actions.failureActions;
        return 0;
    }
    DWORD dispatch(const std::string& name, LPSERVICE_MAIN_FUNCTIONA main) override {
        {
            std::lock_guard<std::mutex> guard(m.lock());
            m.log.push_back("dispatch " + name);
            if (!m.acceptDispatch) return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
        }
        // The argument vector needs writable characters, and name is const. The copy outlives the
        // thread because of the join below.
        std::string copy = name;
        std::thread runner([&] {
            char* argv[] = {copy.data(), nullptr};
            main(1, argv);
        });
        runner.join();
        std::lock_guard<std::mutex> guard(m.lock());
        // Once main has returned its handler must not be called, so controlRunning answers false
        // from here on.
        m.handler = nullptr;
        return 0;
    }
    DWORD registerHandler(const std::string& name, LPHANDLER_FUNCTION handler) override {
        std::lock_guard<std::mutex> guard(m.lock());
        m.log.push_back("register " + name);
        if (DWORD e = m.failure("register")) return e;
        m.handler = handler;
        return 0;
    }
    DWORD setStatus(const SERVICE_STATUS& status) override {
        std::lock_guard<std::mutex> guard(m.lock());
        // Goes into the history that waitForReported searches; the state of the entries in
        // services is not affected.
        m.reported.push_back(status);
        m.changed.notify_all();
        return 0;
    }

private:
    using Service = SimulatedServiceManager::Service;

    // A control or a start: the script's first state, else the end state.
    static void advance(Service& s, DWORD endState) {
        if (s.script.empty()) {
            s.state = endState;
            return;
        }
        s.state = s.script.front();
        if (s.script.size() > 1) s.script.erase(s.script.begin());
    }
    static SERVICE_STATUS statusOf(const Service& s) {
        // Zero-initialised, so exit codes, checkpoint and wait hint are reported as 0.
        SERVICE_STATUS st{};
        st.dwServiceType = s.config.serviceType;
        st.dwCurrentState = s.state;
        st.dwControlsAccepted = s.state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
        return st;
    }
};

}  // namespace

ServiceBackend& simulatedServiceBackend() {
    static Simulated* b = new Simulated;
    return *b;
}

}  // namespace zt_platform
