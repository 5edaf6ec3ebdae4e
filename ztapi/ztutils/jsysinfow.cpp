/*
 * Answers questions about the machine and its running processes, and restarts the machine. The
 * physical processor count and the hyper-threading answer are kept in module-wide atomics once
 * found. Queries about running processes go through refresh, which reads a new snapshot into
 * m_pidTable and rebuilds m_pids and m_processes from it, so two calls may give different answers.
 * Those lists and the iterators into them are members without a lock. The restart is serialised by
 * one mutex and learns that the shutdown has begun through a flag set by the console handler.
 */
#include "jsysinfow.h"

#include <atomic>
#include <new>
#include <string>

#include "JLog.h"
#include "jerror.h"
#include "jservicew.h"
#include "jthread.h"
#include "jtraceableobject.h"
#include "jutf8codec.h"
#include "modeltypes.h"
#include "platform/win_console.h"
#include "platform/win_desktop.h"
#include "platform/win_error.h"
#include "platform/win_privilege.h"
#include "platform/win_schedule.h"
#include "platform/win_shutdown.h"
#include "platform/win_sync.h"
#include "platform/win_sysinfo.h"
#include "platform/win_thread.h"

namespace {

// Module-wide caches, filled on first use without a lock: threads that race
// there compute the same answer.
std::atomic<unsigned> g_physicalCount{0};
std::atomic<int> g_hyperThreading{-1};  // -1 not computed yet
std::atomic<int> g_hardwareModel{0};    // 0 until a non-zero answer
std::atomic<JSysInfo::SecondProcessorSensor> g_secondProcessorSensor{nullptr};

// The reboot's state; the flags are written by the console handler on a
// thread of the platform's choosing and polled by the waiting reboot.
JMutex& rebootLock() {
    // Never deleted, so it can still be locked while static objects are being destroyed at exit.
    static JMutex* lock = new JMutex;
    return *lock;
}
std::atomic<bool> g_handlerInstalled{false};
std::atomic<bool> g_isService{false};
std::atomic<bool> g_shutdownSignalled{false};
// 30 seconds for each of the two waits in rebootSystem, so one call can take about a minute with
// the lock held.
std::atomic<std::int64_t> g_shutdownWaitMicros{30000000};

constexpr unsigned kRebootTraceBit = 0x40000;

// The second processor's temperature on a board whose second socket is
// empty.
constexpr double kEmptySocketReading = 128.0;

bool hasSecondSocket(int model) { return model == 5 || model == 18 || model == 11; }

// Caps instead of wrapping: 5 GiB (5368709120) becomes 4294967295, where a plain cast would give
// 1073741824.
std::uint32_t figure32(SIZE_T bytes) { return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bytes); }

// The member pointer picks the field, so the four getters share one call and one error path.
// dwLength must be set first, or GlobalMemoryStatusEx fails.
std::uint64_t memoryFigure(const char* operation, ULONGLONG MEMORYSTATUSEX::*field) {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) throw new JSysError(GetLastError(), operation, __FILE__, __LINE__, 0);
    return status.*field;
}

// The logging call form for the reboot's outcome, with the tracer as the
// object.
void logOutcome(const JTraceableObject* tracer, int level, const std::string& text) {
    JLog::log(level, text, __FILE__, __LINE__, "JSysInfo", tracer);
}

// Polls the shutdown flag every 100 ms until it is set or the shutdown wait
// has passed; answers whether it was set.
bool waitForShutdown() {
    const JTime start = JTime::preciseNow();
    // The limit is read once, so setShutdownWait does not change a wait under way. The loop looks
    // at the flag before the time, so even a wait of 0 sees a signal that is already there.
    const std::int64_t limit = g_shutdownWaitMicros.load();
    for (;;) {
        if (g_shutdownSignalled.load()) return true;
        if (JTime::preciseNow() - start >= limit) return false;
        Sleep(100);
    }
}

}  // namespace

// ---- ProcessInfo -----------------------------------------------------------

JSysInfo::ProcessInfo::ProcessInfo() : JRPCObject("JSysInfo::ProcessInfo") {}

JSysInfo::ProcessInfo::ProcessInfo(const ProcessInfo& other) = default;

JSysInfo::ProcessInfo& JSysInfo::ProcessInfo::operator=(const ProcessInfo& other) = default;

JSysInfo::ProcessInfo::~ProcessInfo() = default;

void JSysInfo::ProcessInfo::serialise(JRPCSerialisation& writer) {
    writer.serialise("ProcessName", m_processName);
    writer.serialise("MemoryUsage", m_memoryUsage);
    writer.serialise("MaxMemoryUsage", m_maxMemoryUsage);
    writer.serialise("HandleCount", m_handleCount);
    writer.serialise("ThreadCount", m_threadCount);
}

void JSysInfo::ProcessInfo::deserialise(JRPCDeserialisation& reader, bool) {
    reader.deserialise("ProcessName", m_processName, false);
    reader.deserialise("MemoryUsage", m_memoryUsage, false);
    reader.deserialise("MaxMemoryUsage", m_maxMemoryUsage, false);
    reader.deserialise("HandleCount", m_handleCount, false);
    reader.deserialise("ThreadCount", m_threadCount, false);
}

// ---- construction ----------------------------------------------------------

// No privilege is enabled here, so no token is opened either: the process
// list needs none, and a debugging right held for the object's whole life
// would be a broad right for nothing.
JSysInfo::JSysInfo() : m_itPid(m_pids.end()), m_itProcess(m_processes.end()) {}

JSysInfo::~JSysInfo() = default;

// The token must be open with TOKEN_ADJUST_PRIVILEGES and stays the caller's to close. False
// covers an unknown privilege name as well as a token that does not hold the privilege.
bool JSysInfo::enablePrivilege(HANDLE token, const char* privilege, bool enable) {
    LUID luid;
    if (!LookupPrivilegeValueA(nullptr, privilege, &luid)) return false;
    TOKEN_PRIVILEGES change;
    change.PrivilegeCount = 1;
    change.Privileges[0].Luid = luid;
    change.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    // The call succeeds even when the token does not hold the privilege;
    // only the last error tells that nothing was set.
    return AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr) && GetLastError() == ERROR_SUCCESS;
}

// ---- memory and processors -------------------------------------------------

std::uint64_t JSysInfo::getTotalMemory() {
    // The page-file fields hold the commit limit, which is about physical memory plus page file,
    // and not the size of the page file alone.
    return memoryFigure("JSysInfo::getTotalMemory()", &MEMORYSTATUSEX::ullTotalPageFile);
}

std::uint64_t JSysInfo::getAvailableMemory() {
    return memoryFigure("JSysInfo::getAvailableMemory()", &MEMORYSTATUSEX::ullAvailPageFile);
}

std::uint64_t JSysInfo::getTotalPhyMemory() {
    return memoryFigure("JSysInfo::getTotalPhyMemory()", &MEMORYSTATUSEX::ullTotalPhys);
}

std::uint64_t JSysInfo::getAvailablePhyMemory() {
    return memoryFigure("JSysInfo::getAvailablePhyMemory()", &MEMORYSTATUSEX::ullAvailPhys);
}

unsigned JSysInfo::getCurrentProcessId() { return GetCurrentProcessId(); }

// A missing reading counts as a filled socket. Model 5 gives 1 with a reading of 128.0 and 2 with
// 61.5 or with none; a model without a second socket gives 1 whatever the reading. The exact
// comparison can match because 128.0 has an exact double value.
unsigned JSysInfo::physicalProcessorsFor(int hardwareModel, const double* secondProcessorTemperature) {
    if (!hasSecondSocket(hardwareModel)) return 1;
    return secondProcessorTemperature && *secondProcessorTemperature == kEmptySocketReading ? 1 : 2;
}

// Must come before the first getPhysicalProcessorCount or isHyperThreading to have an effect,
// since the count found then is kept.
void JSysInfo::setSecondProcessorSensor(SecondProcessorSensor sensor) { g_secondProcessorSensor.store(sensor); }

unsigned JSysInfo::getPhysicalProcessorCount() {
    unsigned count = g_physicalCount.load();
    if (count != 0) return count;
    int model = g_hardwareModel.load();
    if (model == 0) {
        model = ZTModelType::getModelHardwareType();
        if (model != 0) g_hardwareModel.store(model);
    }
    // Only the two-socket boards ask their sensor; a board that cannot be
    // reached counts as one with both sockets filled.
    double reading = 0.0;
    bool read = false;
    if (hasSecondSocket(model)) {
        const SecondProcessorSensor sensor = g_secondProcessorSensor.load();
        read = sensor && sensor(&reading);
    }
    count = physicalProcessorsFor(model, read ? &reading : nullptr);
    g_physicalCount.store(count);
    return count;
}

unsigned JSysInfo::logicalProcessorsIn(DWORD_PTR activeMask) {
    unsigned count = 0;
    for (unsigned bit = 0; bit < sizeof activeMask * 8; ++bit)
        if (activeMask & (static_cast<DWORD_PTR>(1) << bit)) count = bit + 1;
    return count;
}

unsigned JSysInfo::getLogicalProcessorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return logicalProcessorsIn(info.dwActiveProcessorMask);
}

bool JSysInfo::isHyperThreading() {
    int known = g_hyperThreading.load();
    if (known < 0) {
        known = getLogicalProcessorCount() != getPhysicalProcessorCount() ? 1 : 0;
        g_hyperThreading.store(known);
    }
    return known != 0;
}

// ---- desktop ---------------------------------------------------------------

int JSysInfo::desktopStateFor(const char* inputDesktop, bool userLoggedOn) {
    // With a user logged on, Winlogon gives 3, Default 2 and Screen-saver 4; without one they give
    // 1, 0 and 0. A null name is treated as Winlogon, and an unknown name gives 0 either way.
    // rebootSystem relies on 2 standing for a user at the Default desktop.
    const std::string name = inputDesktop ? inputDesktop : "";
    if (!inputDesktop || name == "Winlogon") return userLoggedOn ? 3 : 1;
    if (name == "Default") return userLoggedOn ? 2 : 0;
    if (name == "Screen-saver") return userLoggedOn ? 4 : 0;
    return 0;
}

// The window station belongs to the whole process, so other threads are affected by the switch to
// WinSta0 until it is undone. The switch is needed because OpenInputDesktop works on the station
// of the calling process. A step that fails leaves user false or the name unread, and
// desktopStateFor still turns that into an answer.
int JSysInfo::getDesktopState() {
    bool user = false;
    bool named = false;
    char name[256] = {};
    HWINSTA noted = GetProcessWindowStation();
    if (noted) {
        HWINSTA interactive = OpenWindowStationA("WinSta0", FALSE, MAXIMUM_ALLOWED);
        if (interactive && SetProcessWindowStation(interactive)) {
            char sid[256];
            DWORD length = 0;
            // A station without a user gives a successful call with length 0, so success alone is
            // not enough.
            user = GetUserObjectInformationA(interactive, UOI_USER_SID, sid, sizeof sid, &length) && length != 0;
            if (HDESK input = OpenInputDesktop(0, FALSE, MAXIMUM_ALLOWED)) {
                named = GetUserObjectInformationA(input, UOI_NAME, name, sizeof name - 1, &length) != 0;
                CloseDesktop(input);
            }
            // The old station must be set again before the close below, because a station the
            // process is using cannot be closed. The noted handle came from
            // GetProcessWindowStation and is not ours to close.
            SetProcessWindowStation(noted);
        }
        if (interactive) CloseWindowStation(interactive);
    }
    return desktopStateFor(named ? name : nullptr, user);
}

// ---- reboot ----------------------------------------------------------------

BOOL JSysInfo::consoleCtrlHandler(DWORD event) {
    // A service is told of a logoff whenever some user logs off, so there the event says nothing
    // about a shutdown; in an ordinary process it counts as the signal. FALSE passes the event on
    // to the other handlers.
    if (event == CTRL_SHUTDOWN_EVENT || (event == CTRL_LOGOFF_EVENT && !g_isService.load()))
        g_shutdownSignalled.store(true);
    return FALSE;
}

DWORD JSysInfo::shutdownReasonFor(int reason) {
    switch (reason) {
        case 1: return SHTDN_REASON_FLAG_PLANNED | SHTDN_REASON_MAJOR_HARDWARE | SHTDN_REASON_MINOR_INSTALLATION;
        case 2: return SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_MINOR_UNSTABLE;
        default: return 0;
    }
}

void JSysInfo::setShutdownWait(JTime wait) { g_shutdownWaitMicros.store(static_cast<std::int64_t>(wait.getValue())); }

JTime JSysInfo::getShutdownWait() { return JTime(static_cast<std::uint64_t>(g_shutdownWaitMicros.load())); }

// Tries ExitWindowsEx first, and InitiateSystemShutdownExA when no shutdown signal follows in
// time. True means the console handler saw the signal, not merely that a call was accepted, so
// false can also follow an accepted call. tracer may be null, and then the outcome is not logged.
// The lock makes a second caller wait for the first, since both depend on the one signal flag.
bool JSysInfo::rebootSystem(int reason, const JTraceableObject* tracer) {
    JAutoLock lock(rebootLock());
    if (tracer && tracer->isTraceEnabled(kRebootTraceBit)) JLog::trace(tracer, "Initiating software reboot.");

    const char* denied = nullptr;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        token = nullptr;
        denied = "process token denied for privilege adjustment";
    } else {
        LUID luid;
        if (!LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &luid)) {
            denied = "privilege value lookup denied";
        } else {
            TOKEN_PRIVILEGES change;
            change.PrivilegeCount = 1;
            change.Privileges[0].Luid = luid;
            change.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
            // Success with ERROR_NOT_ALL_ASSIGNED means the token does not
            // hold the privilege: that is a refusal too.
            if (!AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr) || GetLastError() != ERROR_SUCCESS)
                denied = "privilege level update denied";
        }
    }
    // Taken before CloseHandle, which may change the last error.
    const DWORD privilegeError = GetLastError();
    if (token) CloseHandle(token);
    if (denied) {
        if (tracer)
            logOutcome(tracer, JLOG_ERROR,
                       JLog::format("%s: software reboot could not be initiated (%s), waiting for hardware reboot "
                                    "by watchdog. lastError=%08X",
                                    tracer->getName().c_str(), denied, static_cast<unsigned>(privilegeError)));
        return false;
    }

    // Registered once per process, since each registration adds another call of the handler. If it
    // fails, the next restart request tries again, and until then nothing sets the flag, so the
    // waits below run their full time.
    if (!g_handlerInstalled.load() && SetConsoleCtrlHandler(&JSysInfo::consoleCtrlHandler, TRUE)) {
        bool service = false;
        try {
            service = JService::isServiceProcess(getCurrentProcessId());
        } catch (JError* e) {
            zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        }
        g_isService.store(service);
        g_handlerInstalled.store(true);
    }

    const DWORD reasonCode = shutdownReasonFor(reason);
    // With a user at the Default desktop only hung programs are forced to end, so the others can
    // still respond to the shutdown; in the other states all programs are forced.
    const UINT flags = getDesktopState() == 2 ? EWX_REBOOT | EWX_FORCEIFHUNG : EWX_REBOOT | EWX_FORCE;

    // Cleared before the call, because the event can arrive before ExitWindowsEx returns. Clearing
    // it afterwards could lose the signal and make a restart that worked look failed.
    g_shutdownSignalled.store(false);
    if (!ExitWindowsEx(flags, reasonCode)) {
        if (tracer)
            logOutcome(
                tracer, JLOG_ERROR,
                JLog::format("%s: software reboot could not be initiated with ExitWindowsEx, last error = 0x%08X",
                             tracer->getName().c_str(), static_cast<unsigned>(GetLastError())));
        return false;
    }
    // ExitWindowsEx only starts the shutdown and returns, so its success does not yet prove that
    // the system is going down.
    if (waitForShutdown()) {
        if (tracer)
            logOutcome(tracer, JLOG_INFO,
                       JLog::format("%s: software reboot initiated with ExitWindowsEx", tracer->getName().c_str()));
        return true;
    }

    // The flag is not cleared again, so a late signal from the first attempt still counts in the
    // second wait. The arguments ask for this machine, no message, no delay, programs forced to
    // close and a restart.
    if (!InitiateSystemShutdownExA(nullptr, nullptr, 0, TRUE, TRUE, reasonCode)) {
        if (tracer)
            logOutcome(tracer, JLOG_ERROR,
                       JLog::format("%s: software reboot could not be initiated with InitiateSystemShutdownEx, last "
                                    "error = 0x%08X",
                                    tracer->getName().c_str(), static_cast<unsigned>(GetLastError())));
        return false;
    }
    if (waitForShutdown()) {
        if (tracer)
            logOutcome(tracer, JLOG_INFO,
                       JLog::format("%s: software reboot initiated with ExitWindowsEx / InitiateSystemShutdownEx",
                                    tracer->getName().c_str()));
        return true;
    }
    if (tracer)
        logOutcome(tracer, JLOG_ERROR,
                   JLog::format("%s: software reboot could not be initiated with ExitWindowsEx / "
                                "InitiateSystemShutdownEx",
                                tracer->getName().c_str()));
    return false;
}

// ---- snapshot --------------------------------------------------------------

void JSysInfo::loadPidTable() {
    // The buffer doubles until the list fits: 2000, 4000, 8000 bytes and so on, with no doubling
    // beyond kMaxSnapshotBytes. It is made of 64-bit words to keep the records aligned; 2000 bytes
    // take 250 words.
    std::size_t size = 2000;
    for (;;) {
        m_pidTable.reset();
        m_pidTableSize = 0;
        m_pidTable.reset(new std::uint64_t[(size + 7) / 8]);
        m_pidTableSize = size;
        ULONG returned = 0;
        const NTSTATUS status = m_pNtQuerySystemInformation(SystemProcessInformation, m_pidTable.get(),
                                                            static_cast<ULONG>(size), &returned);
        if (status == STATUS_SUCCESS) return;
        // The list is bounded: a system that asks for ever more is refused
        // rather than followed until memory runs out.
        if (status != STATUS_INFO_LENGTH_MISMATCH || size * 2 > kMaxSnapshotBytes)
            throw new JNtDllError(static_cast<unsigned>(status), "NtQuerySystemInformation", __FILE__, __LINE__, 0);
        size *= 2;
    }
}

void JSysInfo::updateProcessesList() {
    try {
        loadPidTable();
    } catch (JSysError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        throw new JTextError("JSysInfo::updateProcessesList() - loadPidTable() failed", __FILE__, __LINE__);
    }
    // 256 characters of at most four UTF-8 bytes each.
    constexpr int kTextSize = 256 * 4;
    std::unique_ptr<char[]> text(new (std::nothrow) char[kTextSize]);
    if (!text)
        throw new JTextError("JSysInfo::updateProcessesList() - malloc for pszAscBuff failed", __FILE__, __LINE__);

    // Cleared only now that the new table and the text buffer are in hand, so a failure before
    // this point leaves the previous lists as they were. The iterators are set again because clear
    // invalidates those that pointed at entries.
    m_processes.clear();
    m_pids.clear();
    m_itPid = m_pids.end();
    m_itProcess = m_processes.end();
    const auto* base = reinterpret_cast<const unsigned char*>(m_pidTable.get());
    std::size_t offset = 0;
    // Every record must lie inside the buffer and on its alignment, whatever
    // the chain says.
    while (offset + sizeof(SYSTEM_PROCESS_INFORMATION) <= m_pidTableSize) {
        const auto* record = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(base + offset);
        ProcessInfo info;
        if (!record->ImageName.Buffer) {
            info.m_processName = record->UniqueProcessId == 0 ? "System Idle" : "UnknownEXE";
        } else {
            // Length counts bytes and the text need not end in a null, so the string is built from
            // the length: 22 bytes are 11 characters.
            const std::u16string wide(record->ImageName.Buffer, record->ImageName.Length / sizeof(char16_t));
            JUTF8Codec::wideToUtf8(wide.c_str(), text.get(), kTextSize);
            info.m_processName = text.get();
        }
        info.m_handleCount = record->HandleCount;
        info.m_memoryUsage = figure32(record->WorkingSetSize);
        info.m_maxMemoryUsage = figure32(record->PeakWorkingSetSize);
        info.m_threadCount = record->NumberOfThreads;
        m_pids.push_back(record->UniqueProcessId);
        m_processes.emplace(record->UniqueProcessId, info);  // a repeated id keeps its first record
        const std::size_t next = record->NextEntryOffset;
        // 0 marks the last record. The bound is tested by subtraction, which cannot wrap because
        // the loop condition keeps offset below the size: with 2000 bytes, offset 1600 and next
        // 400, the walk stops here.
        if (next == 0 || next % alignof(SYSTEM_PROCESS_INFORMATION) != 0 || next >= m_pidTableSize - offset) break;
        offset += next;
    }
}

// Each level reports the error it caught, which also deletes it, and throws a new one that names
// itself, so the log shows the chain of calls. Several of the methods below follow the same
// pattern.
void JSysInfo::refresh(const char* operation) {
    try {
        updateProcessesList();
    } catch (JTextError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        throw new JTextError(__FILE__, __LINE__, "%s - updateProcessesList() failed\n", operation);
    }
}

std::list<unsigned> JSysInfo::getRunningProcessesAsPids() {
    refresh("JSysInfo::getRunningProcessesAsPids");
    return m_pids;
}

std::list<std::string> JSysInfo::getRunningProcessesAsStrings() {
    refresh("JSysInfo::getRunningProcessesAsStrings");
    std::list<std::string> names;
    for (m_itPid = m_pids.begin(); m_itPid != m_pids.end(); ++m_itPid)
        names.push_back(m_processes[*m_itPid].m_processName);
    return names;
}

void JSysInfo::IsValidPid(unsigned pid) {
    refresh("JSysInfo::IsValidPid");
    for (m_itPid = m_pids.begin(); m_itPid != m_pids.end(); ++m_itPid)
        if (*m_itPid == pid) return;
    throw new JTextError(__FILE__, __LINE__, "JSysInfo::IsValidPid - Pid %u not found in pid list", pid);
}

JSysInfo::ProcessInfo JSysInfo::getProcessInfo(unsigned pid) {
    try {
        IsValidPid(pid);
    } catch (JTextError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        throw new JTextError("JSysInfo::getProcessInfo - checkValidPid failed\n", __FILE__, __LINE__);
    }
    m_itProcess = m_processes.find(pid);
    if (m_itProcess == m_processes.end())
        throw new JTextError(__FILE__, __LINE__, "JSysInfo::getProcessInfo - Pid %u not found in pid map", pid);
    return m_itProcess->second;
}

// The match is exact, upper and lower case included. When several processes share the name, the
// first in the map's order is taken.
unsigned JSysInfo::getPidFromProcessName(std::string name) {
    refresh("JSysInfo::getPidFromProcessName");
    for (m_itProcess = m_processes.begin(); m_itProcess != m_processes.end(); ++m_itProcess)
        if (m_itProcess->second.m_processName == name) return m_itProcess->first;
    const std::string text = "JSysInfo::getPidFromProcessName - Couldn't find process named " + name;
    throw new JTextError(text.c_str(), __FILE__, __LINE__);
}

// Two snapshots are taken, one in IsValidPid and another through getProcessInfo. A process that
// ends in between makes the second one throw, and the caller sees the same error text in both
// cases.
std::string JSysInfo::getProcessNameFromPid(unsigned pid) {
    try {
        IsValidPid(pid);
        return getProcessInfo(pid).m_processName;
    } catch (JTextError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        throw new JTextError("JSysInfo::getProcessNameFromPid - failed\n", __FILE__, __LINE__);
    }
}

JSysInfo::ProcessInfo JSysInfo::countsOf(unsigned pid, const char* operation) {
    try {
        IsValidPid(pid);
        return getProcessInfo(pid);
    } catch (JTextError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        throw new JTextError(__FILE__, __LINE__, "%s - invalid Pid %u\n", operation, pid);
    }
}

// The pid comes from one snapshot and the figures from the next, so the call fails if the process
// ends in between.
JSysInfo::ProcessInfo JSysInfo::countsOf(const std::string& processName, const char* operation) {
    try {
        return getProcessInfo(getPidFromProcessName(processName));
    } catch (JTextError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        const std::string text = std::string(operation) + " - invalid Processname " + processName;
        throw new JTextError(text.c_str(), __FILE__, __LINE__);
    }
}

std::uint32_t JSysInfo::getHandleCount(unsigned pid) { return countsOf(pid, "JSysInfo::getHandleCount").m_handleCount; }

std::uint32_t JSysInfo::getHandleCount(const std::string& processName) {
    return countsOf(processName, "JSysInfo::getHandleCount").m_handleCount;
}

std::uint32_t JSysInfo::getMemoryUsage(unsigned pid) { return countsOf(pid, "JSysInfo::getMemoryUsage").m_memoryUsage; }

std::uint32_t JSysInfo::getMemoryUsage(const std::string& processName) {
    return countsOf(processName, "JSysInfo::getMemoryUsage").m_memoryUsage;
}

std::uint32_t JSysInfo::getThreadCount(unsigned pid) { return countsOf(pid, "JSysInfo::getThreadCount").m_threadCount; }

std::uint32_t JSysInfo::getThreadCount(const std::string& processName) {
    return countsOf(processName, "JSysInfo::getThreadCount").m_threadCount;
}

// The totals add up one snapshot. Asking for each process again would take
// a snapshot per process and fail as soon as one of them ended in between.
std::uint32_t JSysInfo::getTotalHandleCount() {
    refresh("JSysInfo::getTotalHandleCount");
    std::uint32_t sum = 0;
    for (m_itPid = m_pids.begin(); m_itPid != m_pids.end(); ++m_itPid) sum += m_processes[*m_itPid].m_handleCount;
    return sum;
}

std::uint32_t JSysInfo::getTotalThreadCount() {
    refresh("JSysInfo::getTotalThreadCount");
    std::uint32_t sum = 0;
    for (m_itPid = m_pids.begin(); m_itPid != m_pids.end(); ++m_itPid) sum += m_processes[*m_itPid].m_threadCount;
    return sum;
}

// Single figures are capped at 4294967295, but the sum needs 64 bits: two processes with 3 GiB
// each already exceed 32. Memory shared between processes is counted once for each of them.
std::uint64_t JSysInfo::getTotalMemoryUsage() {
    refresh("JSysInfo::getTotalMemoryUsage");
    std::uint64_t sum = 0;
    for (m_itPid = m_pids.begin(); m_itPid != m_pids.end(); ++m_itPid) sum += m_processes[*m_itPid].m_memoryUsage;
    return sum;
}
