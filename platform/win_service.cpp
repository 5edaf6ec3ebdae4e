// The service database as the control-group tree shows the service
// manager's units. Read afresh by every enumeration call.
#include "platform/win_service.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/win_error.h"
#include "platform/case_blind.h"

struct ServiceManagerObject {
    DWORD access;
};

namespace {

struct Managers {
    std::mutex lock;
    std::set<const ServiceManagerObject*> live;
};

Managers& managers() {
    static Managers* m = new Managers;
    return *m;
}

struct Service {
    std::string name;
    std::string displayName;
    DWORD processId;  // 0: stopped
};

bool isDirectory(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string hierarchyRoot() {
    const char* root = std::getenv("ZT_CGROUP_ROOT");
    std::string base = root && *root ? root : "/sys/fs/cgroup";
    if (isDirectory(base + "/systemd")) return base + "/systemd";
    if (isDirectory(base + "/unified")) return base + "/unified";
    return base;
}

std::vector<DWORD> groupProcesses(const std::string& dir) {
    std::vector<DWORD> ids;
    FILE* f = std::fopen((dir + "/cgroup.procs").c_str(), "re");
    if (!f) return ids;
    unsigned long id = 0;
    while (std::fscanf(f, "%lu", &id) == 1)
        if (id > 0 && id <= 0xFFFFFFFFul) ids.push_back(static_cast<DWORD>(id));
    std::fclose(f);
    return ids;
}

// The parent of a process, 0 when it cannot be read.
DWORD parentOf(DWORD pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    if (!f) return 0;
    char text[1024];
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    // The command name is in parentheses and may hold anything, ')' too.
    const char* close = std::strrchr(text, ')');
    char state = 0;
    unsigned long parent = 0;
    if (!close || std::sscanf(close + 1, " %c %lu", &state, &parent) != 2) return 0;
    return static_cast<DWORD>(parent);
}

// The process the service manager started: the one whose parent is not in
// the group, the lowest such id; 0 for an empty group.
DWORD mainProcess(const std::vector<DWORD>& ids) {
    if (ids.empty()) return 0;
    const std::set<DWORD> group(ids.begin(), ids.end());
    DWORD best = 0;
    for (DWORD id : group)
        if (!group.count(parentOf(id))) {
            best = id;
            break;
        }
    return best ? best : *group.begin();
}

void collect(const std::string& dir, int depth, std::vector<Service>& out) {
    if (depth > 32) return;
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> children;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        const std::string path = dir + "/" + e->d_name;
        if (e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && isDirectory(path))) children.push_back(e->d_name);
    }
    closedir(d);
    static const char kSuffix[] = ".service";
    const std::size_t n = sizeof kSuffix - 1;
    for (const std::string& child : children) {
        const std::string path = dir + "/" + child;
        if (child.size() > n && child.compare(child.size() - n, n, kSuffix) == 0)
            out.push_back({child.substr(0, child.size() - n), child, mainProcess(groupProcesses(path))});
        collect(path, depth + 1, out);
    }
}

std::vector<Service> services() {
    std::vector<Service> out;
    collect(hierarchyRoot(), 0, out);
    std::stable_sort(out.begin(), out.end(),
                     [](const Service& a, const Service& b) { return zt_platform::compareNoCase(a.name, b.name) < 0; });
    return out;
}

bool accessOf(SC_HANDLE handle, DWORD& access) {
    Managers& m = managers();
    std::lock_guard<std::mutex> lock(m.lock);
    if (!handle || !m.live.count(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    access = handle->access;
    return true;
}

std::size_t entrySize(const Service& s) {
    return sizeof(ENUM_SERVICE_STATUS_PROCESSA) + s.name.size() + 1 + s.displayName.size() + 1;
}

}  // namespace

SC_HANDLE OpenSCManagerA(const char* machineName, const char* databaseName, DWORD desiredAccess) {
    if (machineName && *machineName) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (databaseName && !zt_platform::equalsNoCase(databaseName, "ServicesActive")) {
        SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
        return nullptr;
    }
    Managers& m = managers();
    std::lock_guard<std::mutex> lock(m.lock);
    auto* handle = new ServiceManagerObject{desiredAccess};
    m.live.insert(handle);
    return handle;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
    Managers& m = managers();
    std::lock_guard<std::mutex> lock(m.lock);
    if (!handle || !m.live.erase(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete handle;
    return TRUE;
}

BOOL EnumServicesStatusExA(SC_HANDLE manager, SC_ENUM_TYPE infoLevel, DWORD serviceType, DWORD serviceState,
                           BYTE* buffer, DWORD bufSize, DWORD* bytesNeeded, DWORD* servicesReturned,
                           DWORD* resumeHandle, const char* groupName) {
    DWORD access = 0;
    if (!accessOf(manager, access)) return FALSE;
    if (!(access & SC_MANAGER_ENUMERATE_SERVICE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (infoLevel != SC_ENUM_PROCESS_INFO) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    if (!bytesNeeded || !servicesReturned || (bufSize > 0 && !buffer) ||
        reinterpret_cast<std::uintptr_t>(buffer) % alignof(ENUM_SERVICE_STATUS_PROCESSA) != 0 ||
        (serviceState & ~SERVICE_STATE_ALL) || !(serviceState & SERVICE_STATE_ALL) ||
        !(serviceType & (SERVICE_WIN32 | SERVICE_DRIVER))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    std::vector<Service> list;
    if (!(groupName && *groupName) && (serviceType & SERVICE_WIN32_OWN_PROCESS))
        for (Service& s : services()) {
            const bool running = s.processId != 0;
            if ((running && (serviceState & SERVICE_ACTIVE)) || (!running && (serviceState & SERVICE_INACTIVE)))
                list.push_back(std::move(s));
        }

    const std::size_t start = resumeHandle ? *resumeHandle : 0;
    std::size_t fit = start;
    std::size_t used = 0;
    while (fit < list.size() && used + entrySize(list[fit]) <= bufSize) used += entrySize(list[fit++]);

    // Records from the front, names from the back.
    auto* records = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSA*>(buffer);
    std::size_t tail = bufSize;
    for (std::size_t i = start; i < fit; ++i) {
        const Service& s = list[i];
        ENUM_SERVICE_STATUS_PROCESSA& r = records[i - start];
        std::memset(&r, 0, sizeof r);
        tail -= s.displayName.size() + 1;
        std::memcpy(buffer + tail, s.displayName.c_str(), s.displayName.size() + 1);
        r.lpDisplayName = reinterpret_cast<char*>(buffer + tail);
        tail -= s.name.size() + 1;
        std::memcpy(buffer + tail, s.name.c_str(), s.name.size() + 1);
        r.lpServiceName = reinterpret_cast<char*>(buffer + tail);
        SERVICE_STATUS_PROCESS& st = r.ServiceStatusProcess;
        st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        st.dwCurrentState = s.processId ? SERVICE_RUNNING : SERVICE_STOPPED;
        st.dwProcessId = s.processId;
    }
    *servicesReturned = static_cast<DWORD>(fit > start ? fit - start : 0);
    if (fit >= list.size()) {
        *bytesNeeded = 0;
        if (resumeHandle) *resumeHandle = 0;
        return TRUE;
    }
    std::size_t rest = 0;
    for (std::size_t i = fit; i < list.size(); ++i) rest += entrySize(list[i]);
    *bytesNeeded = static_cast<DWORD>(rest);
    if (resumeHandle) *resumeHandle = static_cast<DWORD>(fit);
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
}
