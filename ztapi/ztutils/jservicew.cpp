#include "jservicew.h"

#include <cstdint>
#include <vector>

#include "jerror.h"
#include "platform/win_error.h"
#include "platform/win_service.h"

bool JService::isServiceProcess(unsigned processId) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
    if (!manager) throw new JSysError(GetLastError(), "OpenSCManager", __FILE__, __LINE__, 0);
    // Aligned for the records the names follow.
    std::vector<std::uint64_t> storage(4096 / sizeof(std::uint64_t));
    DWORD resume = 0;
    for (;;) {
        const DWORD size = static_cast<DWORD>(storage.size() * sizeof(std::uint64_t));
        auto* buffer = reinterpret_cast<BYTE*>(storage.data());
        DWORD needed = 0;
        DWORD count = 0;
        const BOOL complete = EnumServicesStatusExA(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32 | SERVICE_DRIVER,
                                                    SERVICE_STATE_ALL, buffer, size, &needed, &count, &resume, nullptr);
        const DWORD error = complete ? ERROR_SUCCESS : GetLastError();
        if (!complete && error != ERROR_MORE_DATA) {
            CloseServiceHandle(manager);
            throw new JSysError(error, "EnumServicesStatusEx", __FILE__, __LINE__, 0);
        }
        const auto* services = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSA*>(buffer);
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
