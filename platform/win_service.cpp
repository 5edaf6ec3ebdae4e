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

#include "platform/case_blind.h"
#include "platform/service_backend_internal.h"
#include "platform/win_error.h"

// Answers the service calls from two sources: enumeration walks the control-group tree and /proc
// afresh, while opening, creating, controlling and configuring a service go to
// zt_platform::serviceBackend(). Manager and service handles are both records of this type, kept
// in one set of live handles that is consulted under its lock before a record is read. A caller
// opens the manager, then obtains a service handle from it, whose rights are fixed at that moment.
// The checks copy out the name or rights and release the lock, so back end calls run without it.
// Back ends answer an error code, 0 for success, which becomes the last error.
struct ServiceManagerObject {
    DWORD access;
    bool service = false;  // a service's handle, else the manager's
    std::string name;
};

namespace {

// The lock guards both the set and the records in it. A handle is looked up by its address first,
// so a value that is not in the set is refused without being dereferenced.
struct Managers {
    std::mutex lock;
    std::set<const ServiceManagerObject*> live;
};

Managers& managers() {
    // Never freed, so handles can still be closed while static objects are being destroyed at
    // exit.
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
    // lstat does not follow links, so a symbolic link to a directory does not count and cannot
    // lead the walk in a circle.
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string hierarchyRoot() {
    // A variable that is set but empty counts as unset.
    const char* root = std::getenv("ZT_CGROUP_ROOT");
    std::string base = root && *root ? root : "/sys/fs/cgroup";
    if (isDirectory(base + "/systemd")) return base + "/systemd";
    if (isDirectory(base + "/unified")) return base + "/unified";
    return base;
}

std::vector<DWORD> groupProcesses(const std::string& dir) {
    std::vector<DWORD> ids;
    // The "e" flag closes the descriptor on exec, so a program started meanwhile does not inherit
    // it. A group that cannot be opened yields an empty list and so appears stopped.
    FILE* f = std::fopen((dir + "/cgroup.procs").c_str(), "re");
    if (!f) return ids;
    unsigned long id = 0;
    // Id 0 is dropped because 0 stands for "no process" throughout this code. Reading ends at the
    // first text that is not a number.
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
    // Scanning starts behind the last parenthesis: "42 (a) b) S 7" leaves " S 7", so the state is
    // S and the parent is 7.
    char state = 0;
    unsigned long parent = 0;
    if (!close || std::sscanf(close + 1, " %c %lu", &state, &parent) != 2) return 0;
    return static_cast<DWORD>(parent);
}

// The process the service manager started: the one whose parent is not in
// the group, the lowest such id; 0 for an empty group.
DWORD mainProcess(const std::vector<DWORD>& ids) {
    if (ids.empty()) return 0;
    // The set gives quick membership tests and ascending order, so the first match below is also
    // the lowest id. With ids 210, 200 and 205, where 200 has parent 1 and the others descend from
    // it, the answer is 200. An unreadable parent gives 0, which is not in the group and therefore
    // counts as outside.
    const std::set<DWORD> group(ids.begin(), ids.end());
    DWORD best = 0;
    for (DWORD id : group)
        if (!group.count(parentOf(id))) {
            best = id;
            break;
        }
    // When every parent appears to be inside the group, the lowest id is taken, so a group with
    // processes is not reported as stopped.
    return best ? best : *group.begin();
}

void collect(const std::string& dir, int depth, std::vector<Service>& out) {
    // Bounds the recursion; the root is depth 0.
    if (depth > 32) return;
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    // Names are gathered first and the directory closed before descending, so the walk holds one
    // directory stream open at a time, not one per level.
    std::vector<std::string> children;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        const std::string path = dir + "/" + e->d_name;
        // Some file systems do not report an entry's type; only then is the extra lstat needed.
        if (e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && isDirectory(path))) children.push_back(e->d_name);
    }
    closedir(d);
    static const char kSuffix[] = ".service";
    // Leaves out the terminating zero, giving 8. "cron.service" becomes "cron", while a directory
    // named just ".service" is too short to match.
    const std::size_t n = sizeof kSuffix - 1;
    for (const std::string& child : children) {
        const std::string path = dir + "/" + child;
        if (child.size() > n && child.compare(child.size() - n, n, kSuffix) == 0)
            out.push_back({child.substr(0, child.size() - n), child, mainProcess(groupProcesses(path))});
        // Service directories are entered too, as units may be nested below one, such as those of
        // a user's own service manager.
        collect(path, depth + 1, out);
    }
}

std::vector<Service> services() {
    std::vector<Service> out;
    collect(hierarchyRoot(), 0, out);
    // The stable sort keeps names that differ only in case in the order the walk found them.
    std::stable_sort(out.begin(), out.end(),
                     [](const Service& a, const Service& b) { return zt_platform::compareNoCase(a.name, b.name) < 0; });
    return out;
}

// Copies the rights out under the lock, since another thread may close the handle and free the
// record right afterwards.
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

// Room for one record and both names with their terminators. With 8-byte pointers the record is 56
// bytes, so "cron" with "cron.service" takes 56 + 5 + 13 = 74.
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
    // Listing the services reads the control groups; everything else needs
    // the manager itself, so one that cannot be reached fails here.
    if (desiredAccess & ~(SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE)) {
        // Done before the lock is taken, so a slow connection does not hold up calls on other
        // handles.
        if (const DWORD error = zt_platform::serviceBackend().connect()) {
            SetLastError(error);
            return nullptr;
        }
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
    // Erasing doubles as the validity check: a second close finds nothing in the set and fails
    // instead of deleting the record twice.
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
    // A null buffer is accepted with bufSize 0, which is how a caller asks for the size: no entry
    // fits and *bytesNeeded covers the list. The states must include at least one known bit and no
    // unknown one.
    if (!bytesNeeded || !servicesReturned || (bufSize > 0 && !buffer) ||
        reinterpret_cast<std::uintptr_t>(buffer) % alignof(ENUM_SERVICE_STATUS_PROCESSA) != 0 ||
        (serviceState & ~SERVICE_STATE_ALL) || !(serviceState & SERVICE_STATE_ALL) ||
        !(serviceType & (SERVICE_WIN32 | SERVICE_DRIVER))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    std::vector<Service> list;
    // Asking only for drivers or shared-process services, or for a group, leaves the list empty
    // without reading the tree; the call then succeeds with no records.
    if (!(groupName && *groupName) && (serviceType & SERVICE_WIN32_OWN_PROCESS))
        for (Service& s : services()) {
            const bool running = s.processId != 0;
            if ((running && (serviceState & SERVICE_ACTIVE)) || (!running && (serviceState & SERVICE_INACTIVE)))
                list.push_back(std::move(s));
        }

    // The resume value is an index into the list after filtering, so a series of calls must keep
    // the same type and states.
    const std::size_t start = resumeHandle ? *resumeHandle : 0;
    std::size_t fit = start;
    std::size_t used = 0;
    while (fit < list.size() && used + entrySize(list[fit]) <= bufSize) used += entrySize(list[fit++]);

    // Records from the front, names from the back.
    auto* records = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSA*>(buffer);
    // Names are placed downwards from the end. With bufSize 200, "cron.service" takes bytes 187 to
    // 199 and "cron" bytes 182 to 186. Only entries whose full sizes add up to at most bufSize
    // were admitted, so records and names cannot meet.
    std::size_t tail = bufSize;
    for (std::size_t i = start; i < fit; ++i) {
        const Service& s = list[i];
        ENUM_SERVICE_STATUS_PROCESSA& r = records[i - start];
        // Fields not set below, such as the accepted controls and exit codes, are answered as 0.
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
    // A resume index at or past the end also lands here, and answers a complete list with no
    // records.
    if (fit >= list.size()) {
        *bytesNeeded = 0;
        if (resumeHandle) *resumeHandle = 0;
        return TRUE;
    }
    // Counts only the entries not yet returned, the size a buffer needs for the next call to
    // finish the list.
    std::size_t rest = 0;
    for (std::size_t i = fit; i < list.size(); ++i) rest += entrySize(list[i]);
    *bytesNeeded = static_cast<DWORD>(rest);
    if (resumeHandle) *resumeHandle = static_cast<DWORD>(fit);
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
}

namespace {

SC_HANDLE newServiceHandle(const std::string& name, DWORD access) {
    Managers& m = managers();
    std::lock_guard<std::mutex> lock(m.lock);
    auto* handle = new ServiceManagerObject{access, true, name};
    m.live.insert(handle);
    return handle;
}

// The service a handle names, when it is a live service handle holding the
// right; else the last error is set.
bool serviceOf(SC_HANDLE handle, DWORD right, std::string& name) {
    // The kind of handle is checked before the rights because the bits differ in meaning: 0x0001
    // is SC_MANAGER_CONNECT on a manager but SERVICE_QUERY_CONFIG on a service.
    Managers& m = managers();
    std::lock_guard<std::mutex> lock(m.lock);
    if (!handle || !m.live.count(handle) || !handle->service) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // Every requested bit must be held, not just one of them.
    if ((handle->access & right) != right) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    name = handle->name;
    return true;
}

bool managerOf(SC_HANDLE handle) {
    Managers& m = managers();
    std::lock_guard<std::mutex> lock(m.lock);
    if (!handle || !m.live.count(handle) || handle->service) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

// Turns a back end's error code into the BOOL convention. Success leaves the last error untouched.
BOOL answer(DWORD error) {
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

bool usableName(const char* name) {
    if (!name || !*name || std::strlen(name) > 256) return false;
    // Separators and control characters are refused. The cast keeps bytes from 0x80 up, as in
    // UTF-8 names, from turning negative and being taken for control characters.
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\' || static_cast<unsigned char>(*p) < 0x20) return false;
    return true;
}

// Constructing a std::string from a null pointer is undefined, so null becomes the empty string.
std::string text(const char* s) { return s ? s : ""; }

}  // namespace

SC_HANDLE OpenServiceA(SC_HANDLE manager, const char* name, DWORD desiredAccess) {
    if (!managerOf(manager)) return nullptr;
    if (!usableName(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // Despite its name, exists answers an error code: 0 means the service is there.
    if (const DWORD error = zt_platform::serviceBackend().exists(name)) {
        SetLastError(error);
        return nullptr;
    }
    return newServiceHandle(name, desiredAccess);
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, const char* name, const char* displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, const char* binaryPathName,
                         const char* loadOrderGroup, DWORD* tagId, const char* dependencies,
                         const char* serviceStartName, const char* password) {
    if (!managerOf(manager)) return nullptr;
    if (!usableName(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // Load-order groups and passwords are refused rather than silently dropped; null or empty ones
    // pass.
    if (!binaryPathName || !*binaryPathName || (loadOrderGroup && *loadOrderGroup) || (password && *password)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    zt_platform::ServiceConfig config;
    config.serviceType = serviceType;
    config.startType = startType;
    config.errorControl = errorControl;
    config.commandLine = binaryPathName;
    config.displayName = displayName && *displayName ? displayName : name;
    config.startName = serviceStartName && *serviceStartName ? serviceStartName : "LocalSystem";
    // The list is a run of terminated names closed by an empty one. For "a", "bc" the pointer
    // advances by 2, then by 3, and stops at the empty name.
    for (const char* d = dependencies; d && *d; d += std::strlen(d) + 1) config.dependencies.push_back(d);
    if (tagId) *tagId = 0;
    if (const DWORD error = zt_platform::serviceBackend().create(name, config)) {
        SetLastError(error);
        return nullptr;
    }
    // The handle is made only after the back end has accepted the service, so a failed creation
    // leaves nothing to close.
    return newServiceHandle(name, desiredAccess);
}

BOOL DeleteService(SC_HANDLE service) {
    std::string name;
    if (!serviceOf(service, DELETE_ACCESS, name)) return FALSE;
    // The handle stays live after the removal and must still be closed with CloseServiceHandle.
    return answer(zt_platform::serviceBackend().remove(name));
}

BOOL StartServiceA(SC_HANDLE service, DWORD argc, const char** argv) {
    std::string name;
    if (!serviceOf(service, SERVICE_START, name)) return FALSE;
    std::vector<std::string> args;
    // A null argv or a null entry becomes an empty argument, so the service still receives argc of
    // them.
    for (DWORD i = 0; i < argc; ++i) args.push_back(text(argv ? argv[i] : nullptr));
    return answer(zt_platform::serviceBackend().start(name, args));
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
    // The fallback for codes without a right of their own, such as 200 or
    // SERVICE_CONTROL_SHUTDOWN; the tests below replace it for the others.
    DWORD right = SERVICE_USER_DEFINED_CONTROL;
    if (control == SERVICE_CONTROL_STOP) right = SERVICE_STOP;
    if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) right = SERVICE_PAUSE_CONTINUE;
    if (control == SERVICE_CONTROL_INTERROGATE) right = SERVICE_INTERROGATE;
    std::string name;
    if (!serviceOf(service, right, name)) return FALSE;
    // Checked after the handle and its rights, so those errors take precedence. The status is then
    // cleared, so fields the back end does not fill read as 0.
    if (!status) return answer(ERROR_INVALID_PARAMETER);
    *status = SERVICE_STATUS{};
    return answer(zt_platform::serviceBackend().control(name, control, *status));
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
    std::string name;
    if (!serviceOf(service, SERVICE_QUERY_STATUS, name)) return FALSE;
    if (!status) return answer(ERROR_INVALID_PARAMETER);
    *status = SERVICE_STATUS{};
    return answer(zt_platform::serviceBackend().query(name, *status));
}

BOOL ChangeServiceConfig2A(SC_HANDLE service, DWORD infoLevel, void* info) {
    std::string name;
    if (!serviceOf(service, SERVICE_CHANGE_CONFIG, name)) return FALSE;
    if (!info) return answer(ERROR_INVALID_PARAMETER);
    if (infoLevel == SERVICE_CONFIG_DESCRIPTION)
        return answer(zt_platform::serviceBackend().setDescription(
            name, text(static_cast<SERVICE_DESCRIPTIONA*>(info)->lpDescription)));
    if (infoLevel == SERVICE_CONFIG_FAILURE_ACTIONS) {
        const auto* f = static_cast<SERVICE_FAILURE_ACTIONSA*>(info);
        // Serves only to carry the failure settings; the other fields keep their defaults.
        zt_platform::ServiceConfig actions;
        actions.resetPeriod = f->dwResetPeriod;
        actions.rebootMessage = text(f->lpRebootMsg);
        actions.failureCommand = text(f->lpCommand);
        // A count without an array must be caught before the copy below reads through the pointer.
        // A count of 0 with a null array is valid and gives an empty list.
        if (f->cActions && !f->lpsaActions) return answer(ERROR_INVALID_PARAMETER);
        actions.failureActions.assign(f->lpsaActions, f->lpsaActions + f->cActions);
        return answer(zt_platform::serviceBackend().setFailureActions(name, actions));
    }
    return answer(ERROR_INVALID_LEVEL);
}

BOOL QueryServiceConfigA(SC_HANDLE service, QUERY_SERVICE_CONFIGA* config, DWORD bufSize, DWORD* bytesNeeded) {
    std::string name;
    if (!serviceOf(service, SERVICE_QUERY_CONFIG, name)) return FALSE;
    if (!bytesNeeded) return answer(ERROR_INVALID_PARAMETER);
    zt_platform::ServiceConfig c;
    if (const DWORD error = zt_platform::serviceBackend().getConfig(name, c)) return answer(error);
    std::string deps;
    // Builds the same doubly terminated form CreateServiceA reads: "a" and "bc" become 6 bytes,
    // and no dependencies a single zero.
    for (const std::string& d : c.dependencies) deps += d + '\0';
    deps += '\0';
    const std::string texts[] = {c.commandLine, std::string(), c.startName, c.displayName};
    // Adds up the record, the dependency list and four terminated texts, the empty load-order
    // group taking one byte. This sum must match what the put calls below write, or they would run
    // past the buffer.
    std::size_t need = sizeof(QUERY_SERVICE_CONFIGA) + deps.size();
    for (const std::string& t : texts) need += t.size() + 1;
    *bytesNeeded = static_cast<DWORD>(need);
    // *bytesNeeded is already set here, so a first call with a null config learns the size to
    // allocate.
    if (!config || bufSize < need) return answer(ERROR_INSUFFICIENT_BUFFER);
    char* at = reinterpret_cast<char*>(config + 1);
    // Copies n bytes, terminator included, to the next free place and answers where they begin, so
    // the record's pointers refer into the caller's buffer and share its lifetime.
    auto put = [&](const std::string& t, std::size_t n) {
        char* start = at;
        std::memcpy(at, t.data(), n);
        at += n;
        return start;
    };
    config->dwServiceType = c.serviceType;
    config->dwStartType = c.startType;
    config->dwErrorControl = c.errorControl;
    config->dwTagId = 0;
    config->lpBinaryPathName = put(texts[0], texts[0].size() + 1);
    config->lpLoadOrderGroup = put(texts[1], 1);
    config->lpDependencies = put(deps, deps.size());
    config->lpServiceStartName = put(texts[2], texts[2].size() + 1);
    config->lpDisplayName = put(texts[3], texts[3].size() + 1);
    return TRUE;
}

struct ServiceStatusObject {
    std::string name;
};

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table) {
    // Only the first table entry is read; any further ones are ignored.
    if (!table || !table->lpServiceName || !table->lpServiceProc) return answer(ERROR_INVALID_PARAMETER);
    return answer(zt_platform::serviceBackend().dispatch(table->lpServiceName, table->lpServiceProc));
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char* name, LPHANDLER_FUNCTION handler) {
    if (!name || !handler) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (const DWORD error = zt_platform::serviceBackend().registerHandler(name, handler)) {
        SetLastError(error);
        return nullptr;
    }
    // One per process and never freed, as the system's.
    static ServiceStatusObject* handle = new ServiceStatusObject;
    // Registering again renames the one shared object, so earlier handles and the new one are the
    // same pointer.
    handle->name = name;
    return handle;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status) {
    if (!handle) return answer(ERROR_INVALID_HANDLE);
    if (!status) return answer(ERROR_INVALID_PARAMETER);
    // The handle does not select a service: the back end receives only the status, as there is one
    // service per process.
    return answer(zt_platform::serviceBackend().setStatus(*status));
}
