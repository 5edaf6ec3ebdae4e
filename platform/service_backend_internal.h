// What win_service.cpp asks of a service manager back end. One object per
// back end (service_systemd.cpp, service_simulated.cpp); service_manager.cpp
// chooses one. Every entry answers 0 or a Win32 error code and may be called
// from any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/win_service.h"

namespace zt_platform {

struct ServiceConfig {
    DWORD serviceType = SERVICE_WIN32_OWN_PROCESS;
    DWORD startType = SERVICE_DEMAND_START;
    DWORD errorControl = SERVICE_ERROR_NORMAL;
    std::string commandLine;  // as given to CreateServiceA
    std::string displayName;
    std::string description;
    std::string startName;  // the account
    std::vector<std::string> dependencies;
    DWORD resetPeriod = INFINITE_RESET_PERIOD;
    std::string rebootMessage;
    std::string failureCommand;
    std::vector<SC_ACTION> failureActions;
};

class ServiceBackend {
public:
    virtual ~ServiceBackend() = default;
    // 0 when the manager can be reached (RPC_S_SERVER_UNAVAILABLE when not).
    virtual DWORD connect() = 0;
    // ERROR_SERVICE_EXISTS, ERROR_INVALID_NAME.
    virtual DWORD create(const std::string& name, const ServiceConfig& config) = 0;
    // 0 when it exists, else ERROR_SERVICE_DOES_NOT_EXIST.
    virtual DWORD exists(const std::string& name) = 0;
    virtual DWORD remove(const std::string& name) = 0;
    virtual DWORD start(const std::string& name, const std::vector<std::string>& args) = 0;
    virtual DWORD control(const std::string& name, DWORD code, SERVICE_STATUS& status) = 0;
    virtual DWORD query(const std::string& name, SERVICE_STATUS& status) = 0;
    virtual DWORD getConfig(const std::string& name, ServiceConfig& config) = 0;
    // Replaces the description, or the failure actions (reset period,
    // messages, actions), of config.
    virtual DWORD setDescription(const std::string& name, const std::string& description) = 0;
    virtual DWORD setFailureActions(const std::string& name, const ServiceConfig& actions) = 0;

    // A program running as the service: dispatch runs main on a thread and
    // returns when it has returned (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
    // when the manager did not start this program); the handler receives the
    // manager's controls; status goes to the manager.
    virtual DWORD dispatch(const std::string& name, LPSERVICE_MAIN_FUNCTIONA main) = 0;
    virtual DWORD registerHandler(const std::string& name, LPHANDLER_FUNCTION handler) = 0;
    virtual DWORD setStatus(const SERVICE_STATUS& status) = 0;
};

// The back end ZT_SERVICE_MANAGER names ("systemd", the default, or
// "simulated"), looked up afresh on every call.
ServiceBackend& serviceBackend();
ServiceBackend& systemdServiceBackend();
ServiceBackend& simulatedServiceBackend();

}  // namespace zt_platform
