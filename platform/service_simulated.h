// The simulated service manager (ZT_SERVICE_MANAGER=simulated): services
// held in this process whose states follow a script, for tests of service
// control and of a program running as a service.
//
// A service without a script answers a control at once with its end state
// (stopped, paused, running). With a script, a control or a start answers
// the script's first state and every later status query the next one; the
// last state stays. Failures: an operation named in `failures` answers that
// Win32 error (once, then it is taken out). The manager's log lists every
// call in order ("open X", "create X", "start X", "control X 1", "query X",
// ...).
//
// Running as a service: while `acceptDispatch` is set, the dispatcher runs
// the service main on a thread and `controlRunning` hands a control to the
// registered handler; every status the program reports is kept in
// `reported`.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/service_backend_internal.h"

namespace zt_platform {

class SimulatedServiceManager {
public:
    static SimulatedServiceManager& instance();

    struct Service {
        ServiceConfig config;
        DWORD state = SERVICE_STOPPED;
        std::vector<DWORD> script;  // states the next answers take
        std::vector<std::string> lastArguments;
    };

    // Forgets every service, failure, log entry and report.
    void reset();

    // Everything below is read and written under lock().
    std::mutex& lock() { return m_lock; }
    bool reachable = true;
    std::map<std::string, Service> services;
    std::map<std::string, DWORD> failures;  // "create", "delete", "start", "control", "query", ...
    std::vector<std::string> log;
    bool acceptDispatch = false;
    std::vector<SERVICE_STATUS> reported;

    // Hands a control to the running program's handler; false when none is
    // registered.
    bool controlRunning(DWORD control);
    // Waits (bounded) until the program has reported `state`.
    bool waitForReported(DWORD state, int timeoutMs);

    // Back end work, under the lock.
    DWORD failure(const std::string& operation);
    LPHANDLER_FUNCTION handler = nullptr;
    std::condition_variable changed;

private:
    std::mutex m_lock;
};

}  // namespace zt_platform
