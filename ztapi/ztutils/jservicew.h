// Windows service control through the platform's service control manager
// (platform/win_service.h: systemd units, or the simulated manager of the
// tests), and the base of a program that is itself a service.
//
// Every JService operation throws JSysError* carrying the failed call's
// system error code and a text naming what failed; handles are closed
// first. Waits end in JTextError* when the service is not in the state the
// operation asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jthread.h"
#include "jtraceableobject.h"
#include "platform/win_service.h"

class JService {
public:
    struct Config {
        uint32_t serviceType = 0;
        uint32_t startType = 0;
        uint32_t errorControl = 0;
        std::string programPath;
        std::string loadOrderGroup;
        uint32_t tagId = 0;
        std::string dependencies;  // the first name of the list only
        std::string startName;
        std::string displayName;
    };
    struct FailureAction {
        uint32_t type;
        uint32_t delayMs;
    };

    // Whether some service runs in the process: the manager is opened to
    // connect and enumerate only, and every service of every state is looked
    // at. Throws JSysError "OpenSCManager" or "EnumServicesStatusEx" with the
    // failed call's system error code; the manager is closed first.
    static bool isServiceProcess(unsigned processId);

    // Creates the service under the system's service account, then sets its
    // description and one failure action, a restart after 1000 ms (the
    // results of those two are ignored). A program path holding a blank is
    // written quoted, so that no program on the path's prefix runs in its
    // place.
    static void create(const char* name, const char* displayName, const char* description, const char* programPath,
                       uint32_t serviceType, uint32_t startType, uint32_t errorControl);
    // Asks the service to stop (without waiting, ignoring the answer) and
    // deletes it.
    static void remove(const char* name);
    // The controls. With a time-out of at least 1 s they wait, polling once
    // a second, while the service is in the pending state, for at most
    // timeout + 1 polls, and throw JTextError* when it did not reach the
    // target state; below 1 they return once the control was sent.
    static void start(const char* name, const std::vector<std::string>& args, int timeoutSeconds);
    static void stop(const char* name, int timeoutSeconds);
    static void pause(const char* name, int timeoutSeconds);
    static void resume(const char* name, int timeoutSeconds);
    // stop, then start without arguments, with the same time-out.
    static void restart(const char* name, int timeoutSeconds);
    static void sendControl(const char* name, uint32_t control);
    static uint32_t getState(const char* name);
    static void setDescription(const char* name, const char* description);
    // Reset period infinite; an empty vector means one restart after 1000 ms.
    static void setFailureActions(const char* name, const char* rebootMessage, const char* command,
                                  const std::vector<FailureAction>& actions);
    // True when the service can be opened with all access rights; failures
    // are logged at EXCEPTION and answer false.
    static bool exists(const char* name);
    static void getConfig(const char* name, Config& config);
    static void argumentsToVector(int argc, char** argv, std::vector<std::string>& out);

    // For tests: what the waits sleep with instead of the clock (null: sleep).
    static void setSleepForTests(void (*sleep)(unsigned milliseconds));
};

// The base of a program that is a service: derive, supply onStart and
// onStop, and call run. At most one module exists in a process.
class JServiceModule : public JTraceableObject {
public:
    // Console events the module handles (the console-event set).
    static constexpr uint32_t kCtrlC = 0x01;
    static constexpr uint32_t kCtrlBreak = 0x02;
    static constexpr uint32_t kClose = 0x04;
    static constexpr uint32_t kLogoff = 0x08;
    static constexpr uint32_t kShutdown = 0x10;

    // Throws JTextError* "only one service is currently supported by
    // process" when another module exists.
    JServiceModule(const char* name, const char* displayName, const char* description, uint32_t serviceType,
                   uint32_t startType, uint32_t errorControl, unsigned* traceFlags = nullptr,
                   const char* objectName = "unnamed", uint32_t consoleEvents = kCtrlC | kCtrlBreak);
    ~JServiceModule() override;

    virtual bool onStart() = 0;
    virtual void onStop() = 0;

    // Runs the service until it stops: under the service manager when
    // asService and the manager started this program, else in the console.
    void run(bool asService);
    void install();
    void uninstall();
    bool isInstalled();
    // Restarts the system's SNMP service once this one runs, when a service
    // of that name exists.
    void restartSnmpAfterStart(const char* unused);
    // Restarts the named service once this one runs.
    void restartAfterStart(const char* name);
    uint32_t getState() const { return m_oStatus.dwCurrentState; }
    const std::string& getName() const { return m_sName; }
    const std::string& getDisplayName() const { return m_sDisplayName; }
    const std::string& getDescription() const { return m_sDescription; }
    const std::vector<std::string>& getRestartList() const { return m_oRestartList; }
    uint32_t getEventLogKinds() const { return m_uEventLogKinds; }

    void reportSuccess(unsigned eventId, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void reportSuccess(unsigned eventId, const std::vector<std::string>& strings);
    void reportInformation(unsigned eventId, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void reportInformation(unsigned eventId, const std::vector<std::string>& strings);
    void reportWarning(unsigned eventId, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void reportWarning(unsigned eventId, const std::vector<std::string>& strings);
    void reportError(unsigned eventId, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void reportError(unsigned eventId, const std::vector<std::string>& strings);

    // Reports the pending state every 1500 ms with a rising check point
    // while onStart or onStop works.
    class NotifyServiceThread : public JThread {
    public:
        NotifyServiceThread(JServiceModule* module, uint32_t state);
        void run() override;
        volatile bool running = true;

    private:
        JServiceModule* m_poModule;
        uint32_t m_uState;
    };

protected:
    bool execute(bool asService);
    void performStop();
    void setStatus(uint32_t state);

private:
    static void serviceMain(DWORD argc, char** argv);
    static void controlHandler(DWORD control);
    static BOOL consoleHandler(DWORD event);
    void report(uint16_t type, uint32_t kind, unsigned eventId, const char* format, va_list args);
    void reportStrings(uint16_t type, uint32_t kind, unsigned eventId, const std::vector<std::string>& strings);

    bool m_bRunningAsService = false;
    SERVICE_STATUS_HANDLE m_hStatus = nullptr;
    SERVICE_STATUS m_oStatus{};
    JFlag m_oStopEvent;
    volatile bool m_bStoppedByConsole = false;
    std::vector<std::string> m_oRestartList;
    std::string m_sName, m_sDisplayName, m_sDescription;
    uint32_t m_uServiceType, m_uStartType, m_uErrorControl;
    uint32_t m_uEventLogKinds = 0x17;
};
