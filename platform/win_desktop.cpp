// The interactive window station and its desktops, with the logged-on user
// read from the login records.
#include "platform/win_desktop.h"

#include <pwd.h>
#include <signal.h>
#include <utmpx.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <map>
#include <string>

#include "platform/win_error.h"
#include "platform/case_blind.h"

// What both kinds of handle designate.
struct UserObject {
    // True for a window station, false for a desktop. isOpen compares it, so the calls for one
    // kind refuse a handle of the other.
    bool station;
    std::string name;
    // The access asked for at open, kept as given; SwitchDesktop tests it.
    DWORD access;
};

// Two distinct types keep the handles apart at compile time. The base has no virtual destructor,
// so an object must be deleted through its own type, not through the UserObject pointer held in
// the map.
struct WindowStationObject : UserObject {};
struct DesktopObject : UserObject {};

namespace {

constexpr const char* kStation = "WinSta0";
constexpr const char* kDesktops[] = {"Default", "Winlogon", "Screen-saver"};

// The lock guards all the other members. A handle is valid exactly while it is a key of live.
struct DesktopState {
    std::mutex lock;
    // Every open handle, as the handle value and the object it designates.
    std::map<const void*, UserObject*> live;
    // The station every process starts in; lives as long as the module.
    WindowStationObject* initial = new WindowStationObject{{true, kStation, MAXIMUM_ALLOWED}};
    // Initialised from the member above, so it must stay declared after it: members are
    // initialised in declaration order.
    HWINSTA current = initial;
    std::optional<std::string> input;  // set by SwitchDesktop
    DesktopState() { live[initial] = initial; }
};

DesktopState& state() {
    // Allocated once and never destroyed, so a call made while static objects are being torn down
    // still finds it.
    static DesktopState* s = new DesktopState;
    return *s;
}

// The name of the first live user session of the login records, if any.
std::optional<std::string> loggedOnUser() {
    const char* path = std::getenv("ZT_UTMP_FILE");
    if (!path || !*path) path = "/var/run/utmp";
    FILE* f = std::fopen(path, "rbe");
    if (!f) return std::nullopt;
    std::optional<std::string> user;
    struct utmpx record;
    // Stops at the first match, at the end of the file or at an incomplete last record.
    while (!user && std::fread(&record, sizeof record, 1, f) == 1) {
        if (record.ut_type != USER_PROCESS || record.ut_user[0] == '\0') continue;
        // A session whose process has ended without its record being
        // cleared is no logged-on user (as `who` sees it).
        if (record.ut_pid > 0 && kill(record.ut_pid, 0) != 0 && errno == ESRCH) continue;
        // A name that fills the whole field has no terminating zero, so its length is bounded by
        // the field's size.
        user = std::string(record.ut_user, strnlen(record.ut_user, sizeof record.ut_user));
    }
    std::fclose(f);
    return user;
}

// A SID for a user of this machine, S-1-22-1-<uid>: the authority that
// stands for Unix users. An unknown name gets the uid 4294967295.
std::string userSid(const std::string& name) {
    DWORD uid = 0xFFFFFFFFu;
    struct passwd pw;
    struct passwd* found = nullptr;
    char buffer[4096];
    // An unknown name is no error to getpwnam_r: it answers 0 and leaves found null, so both must
    // be tested.
    if (getpwnam_r(name.c_str(), &pw, buffer, sizeof buffer, &found) == 0 && found)
        uid = static_cast<DWORD>(found->pw_uid);
    std::string sid;
    sid += static_cast<char>(1);  // revision
    sid += static_cast<char>(2);  // sub-authorities
    const unsigned char authority[6] = {0, 0, 0, 0, 0, 22};
    sid.append(reinterpret_cast<const char*>(authority), sizeof authority);
    // Each sub-authority goes out low byte first, whatever the host's order: uid 1000 is 0x3E8 and
    // becomes E8 03 00 00. With the eight bytes before them the SID is 16 bytes long.
    for (DWORD sub : {DWORD{1}, uid})
        for (int i = 0; i < 4; ++i) sid += static_cast<char>((sub >> (8 * i)) & 0xFF);
    return sid;
}

const char* canonicalDesktop(const char* name) {
    if (!name) return nullptr;
    // Answers the table's own spelling, so opening "DEFAULT" yields an object named "Default".
    for (const char* d : kDesktops)
        if (zt_platform::equalsNoCase(d, name)) return d;
    return nullptr;
}

// Copies an answer out as GetUserObjectInformationA promises.
BOOL answer(const std::string& bytes, void* info, DWORD length, DWORD* lengthNeeded) {
    const DWORD need = static_cast<DWORD>(bytes.size());
    // Stored before the size is checked, so a caller can ask with length 0, allocate and call
    // again. An empty answer needs 0 bytes and succeeds even with a null buffer.
    if (lengthNeeded) *lengthNeeded = need;
    if (need > length || (need > 0 && !info)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (need > 0) std::memcpy(info, bytes.data(), need);
    return TRUE;
}

// c_str() has a zero behind the last character, so copying one more byte takes it in: "Default"
// becomes 8 bytes.
std::string withTerminator(const std::string& s) { return std::string(s.c_str(), s.size() + 1); }

}  // namespace

HWINSTA GetProcessWindowStation() {
    DesktopState& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.current;
}

namespace {

// Whether the handle is open and of the kind; the caller holds the lock.
bool isOpen(DesktopState& s, const void* handle, bool station) {
    // The handle is only looked up as an address and not dereferenced until it is found, so a
    // closed one is refused instead of being read.
    const auto it = s.live.find(handle);
    return handle && it != s.live.end() && it->second->station == station;
}

}  // namespace

BOOL SetProcessWindowStation(HWINSTA station) {
    DesktopState& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    if (!isOpen(s, station, true)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    s.current = station;
    return TRUE;
}

HWINSTA OpenWindowStationA(const char* name, BOOL, DWORD desiredAccess) {
    if (!name || !zt_platform::equalsNoCase(name, kStation)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    DesktopState& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    // Every open makes a new object with its own access, to be closed separately, even though all
    // of them name the same station.
    auto* station = new WindowStationObject{{true, kStation, desiredAccess}};
    s.live[station] = station;
    return station;
}

BOOL CloseWindowStation(HWINSTA station) {
    DesktopState& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    if (!isOpen(s, station, true)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The initial station stays open even after the process has switched to another, because it
    // lives as long as the module.
    if (station == s.current || station == s.initial) {
        SetLastError(ERROR_BUSY);
        return FALSE;
    }
    s.live.erase(station);
    delete station;
    return TRUE;
}

HDESK OpenDesktopA(const char* name, DWORD, BOOL, DWORD desiredAccess) {
    const char* desktop = canonicalDesktop(name);
    if (!desktop) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    DesktopState& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    auto* d = new DesktopObject{{false, desktop, desiredAccess}};
    s.live[d] = d;
    return d;
}

HDESK OpenInputDesktop(DWORD flags, BOOL inherit, DWORD desiredAccess) {
    std::string name;
    {
        DesktopState& s = state();
        std::lock_guard<std::mutex> lock(s.lock);
        // The lock ends with this block: OpenDesktopA takes the same mutex, which is not
        // recursive, so holding it across that call would deadlock.
        if (s.input) name = *s.input;
    }
    if (name.empty()) name = loggedOnUser() ? "Default" : "Winlogon";
    return OpenDesktopA(name.c_str(), flags, inherit, desiredAccess);
}

BOOL SwitchDesktop(HDESK desktop) {
    DesktopState& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    if (!isOpen(s, desktop, false)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(desktop->access & (DESKTOP_SWITCHDESKTOP | MAXIMUM_ALLOWED))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The name is copied, not the handle, so the choice outlasts the closing of this desktop
    // handle.
    s.input = desktop->name;
    return TRUE;
}

BOOL CloseDesktop(HDESK desktop) {
    DesktopState& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    if (!isOpen(s, desktop, false)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    s.live.erase(desktop);
    delete desktop;
    return TRUE;
}

BOOL GetUserObjectInformationA(HANDLE object, int index, void* info, DWORD length, DWORD* lengthNeeded) {
    std::string name;
    bool isStation = false;
    {
        DesktopState& s = state();
        std::lock_guard<std::mutex> lock(s.lock);
        const auto it = s.live.find(object);
        if (!object || it == s.live.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        isStation = it->second->station;
        // Copied under the lock, so another thread may close the handle while the answer is being
        // built.
        name = it->second->name;
    }
    switch (index) {
        case UOI_NAME: return answer(withTerminator(name), info, length, lengthNeeded);
        case UOI_TYPE:
            return answer(withTerminator(isStation ? "WindowStation" : "Desktop"), info, length, lengthNeeded);
        case UOI_USER_SID: {
            const std::optional<std::string> user = loggedOnUser();
            return answer(user ? userSid(*user) : std::string(), info, length, lengthNeeded);
        }
        case UOI_FLAGS: SetLastError(ERROR_NOT_SUPPORTED); return FALSE;
        default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
}
