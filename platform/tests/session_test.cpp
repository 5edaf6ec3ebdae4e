// The session facilities: the process token's privileges, console control
// handlers, recorded shutdown requests, window stations and desktops, and
// the service list read from a control-group tree.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win_console.h"
#include "platform/win_desktop.h"
#include "platform/win_error.h"
#include "platform/win_privilege.h"
#include "platform/win_schedule.h"
#include "platform/win_service.h"
#include "platform/win_shutdown.h"
#include "platform/win_sync.h"
#include "platform/win_thread.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Each test drives one group of system calls and checks the returned value together with
// GetLastError, so a call that fails for the wrong reason is caught too. Privileges, console
// handlers, shutdown answers and the request record belong to the whole process, so the shutdown
// test sets the right it needs itself and undoes its registrations at the end. The desktop and
// service tests point an environment variable at a path of their own before the first call that
// reads it. The small helpers turn a name into a LUID, an object into its text, and a paged
// service listing into one vector.
LUID luidOf(const char* name) {
    LUID luid{};
    EXPECT_TRUE(LookupPrivilegeValueA(nullptr, name, &luid)) << name;
    return luid;
}

TEST(Privileges, TheTokenHoldsAnOrdinaryUsersRightsOnly) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    LUID luid;
    EXPECT_FALSE(LookupPrivilegeValueA("othermachine", "SeShutdownPrivilege", &luid));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(LookupPrivilegeValueA(nullptr, "SeNoSuchPrivilege", &luid));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);
    // Names are looked up without regard to case, so both spellings give the same LUID.
    EXPECT_EQ(luidOf("seshutdownprivilege").LowPart, luidOf("SeShutdownPrivilege").LowPart);

    struct Row {
        const char* name;
        DWORD lastError;  // after asking to enable it
    };
    const Row rows[] = {
        {"SeShutdownPrivilege", ERROR_SUCCESS},        {"SeTimeZonePrivilege", ERROR_SUCCESS},
        {"SeDebugPrivilege", ERROR_NOT_ALL_ASSIGNED},  {"SeTcbPrivilege", ERROR_NOT_ALL_ASSIGNED},
        {"SeBackupPrivilege", ERROR_NOT_ALL_ASSIGNED},
    };
    // Asking for a right the token does not hold still returns TRUE; only the last error tells the
    // difference. The 12345 set beforehand shows that the call also writes ERROR_SUCCESS, and does
    // not just leave an old value standing.
    for (const Row& r : rows) {
        TOKEN_PRIVILEGES change{1, {{luidOf(r.name), SE_PRIVILEGE_ENABLED}}};
        SetLastError(12345);
        EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr)) << r.name;
        EXPECT_EQ(GetLastError(), r.lastError) << r.name;
        EXPECT_EQ(pf::isPrivilegeEnabled(r.name), r.lastError == ERROR_SUCCESS) << r.name;
    }

    // The earlier state comes back for what changed; disabling all turns
    // every enabled privilege off.
    alignas(8) unsigned char previous[256];
    // The buffer receives a count followed by one entry for each changed privilege, and 256 bytes
    // are ample for the three expected here.
    DWORD length = 0;
    ASSERT_TRUE(AdjustTokenPrivileges(token, TRUE, nullptr, sizeof previous,
                                      reinterpret_cast<TOKEN_PRIVILEGES*>(previous), &length));
    const auto* before = reinterpret_cast<const TOKEN_PRIVILEGES*>(previous);
    // Only privileges whose state changed are listed. The loop above enabled two; the third,
    // change notify, was on without being asked for, and held rights that were already off do not
    // appear.
    EXPECT_EQ(before->PrivilegeCount, 3u);  // shutdown, time zone, change notify
    EXPECT_FALSE(pf::isPrivilegeEnabled("SeShutdownPrivilege"));
    EXPECT_FALSE(pf::isPrivilegeEnabled("SeChangeNotifyPrivilege"));
    // The list just received has the same layout as a request, attributes included, so handing it
    // back undoes the disabling in one call.
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, before, 0, nullptr, nullptr));
    EXPECT_TRUE(pf::isPrivilegeEnabled("SeShutdownPrivilege"));
    EXPECT_TRUE(pf::isPrivilegeEnabled("SeChangeNotifyPrivilege"));
    // Four bytes hold the count but none of the three entries. The call has to find this out
    // before it touches the token, or the caller would lose the state it asked to have saved.
    EXPECT_FALSE(
        AdjustTokenPrivileges(token, TRUE, nullptr, 4, reinterpret_cast<TOKEN_PRIVILEGES*>(previous), &length));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(pf::isPrivilegeEnabled("SeShutdownPrivilege"));  // nothing changed
    CloseHandle(token);

    // Rights are per handle.
    HANDLE queryOnly = nullptr;
    // The same process token, opened without TOKEN_ADJUST_PRIVILEGES: changing it is refused even
    // though the first handle was allowed to, while reading it still works.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &queryOnly));
    TOKEN_PRIVILEGES change{1, {{luidOf("SeShutdownPrivilege"), 0}}};
    EXPECT_FALSE(AdjustTokenPrivileges(queryOnly, FALSE, &change, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    DWORD need = 0;
    // A null buffer of length zero is the usual way to ask for the size: the call fails but fills
    // in the bytes needed.
    EXPECT_FALSE(GetTokenInformation(queryOnly, TokenPrivileges, nullptr, 0, &need));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // TOKEN_PRIVILEGES already contains one entry, so four more make five held privileges, whether
    // enabled or not.
    EXPECT_EQ(need, sizeof(TOKEN_PRIVILEGES) + 4 * sizeof(LUID_AND_ATTRIBUTES));
    CloseHandle(queryOnly);
    EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(12345)), TOKEN_QUERY, &token));
}

// Hands out 0, 1 and so on to the handlers as they run, which records their order. These are
// atomics because the handlers run on another thread than the one that checks them.
std::atomic<int> g_order{0};
// -1 means not called, as 0 is already the number of the first call.
std::atomic<int> g_firstSeen{-1}, g_secondSeen{-1};
std::atomic<DWORD> g_handlerThread{0};
// Takes the shutdown event, which ends the chain, and passes on others such as a logoff.
BOOL firstHandler(DWORD event) {
    g_firstSeen = g_order++;
    return event == CTRL_SHUTDOWN_EVENT;
}
// Declines every event, so that the handler registered before it gets its turn.
BOOL secondHandler(DWORD) {
    g_secondSeen = g_order++;
    g_handlerThread = GetCurrentThreadId();
    return FALSE;
}

// Goes through the refusals first, then the three configurable answers: none, announce and refuse.
// The record is checked at the end to show which of the calls got into it.
TEST(Shutdown, RequestsAreRecordedAnsweredAndNeverCarriedOut) {
    // The order of these two lines matters: the later registration is called first, which is what
    // the numbers checked below rely on.
    ASSERT_TRUE(SetConsoleCtrlHandler(&firstHandler, TRUE));
    ASSERT_TRUE(SetConsoleCtrlHandler(&secondHandler, TRUE));
    pf::clearRecordedShutdownRequests();

    // Without the shutdown right enabled nothing is accepted.
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
    // Attributes of 0 switch the privilege off. The same structure is used again below with only
    // the attribute changed.
    TOKEN_PRIVILEGES change{1, {{luidOf("SeShutdownPrivilege"), 0}}};
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr));
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0));
    EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
    EXPECT_FALSE(InitiateSystemShutdownExA(nullptr, nullptr, 0, TRUE, TRUE, 0));
    EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
    change.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr));
    CloseHandle(token);

    // The right is enabled now, so what fails is the flags: EWX_FORCE and EWX_FORCEIFHUNG are not
    // accepted together.
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT | EWX_FORCE | EWX_FORCEIFHUNG, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(InitiateSystemShutdownExA("peer", nullptr, 0, TRUE, TRUE, 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // None of the four refused calls left a record.
    EXPECT_TRUE(pf::recordedShutdownRequests().empty());

    // Recorded only: the default answer announces nothing.
    EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT | EWX_FORCEIFHUNG, 0x80010002u));
    EXPECT_EQ(g_order.load(), 0);
    // Announced to the latest handler first, on another thread, until one
    // takes it.
    pf::setShutdownResponse(pf::ShutdownCall::InitiateSystemShutdown, pf::ShutdownResponse::AnnounceShutdown);
    // An empty machine name means this machine, unlike "peer" above. The handlers have finished by
    // the time the call returns, so their numbers can be read at once.
    EXPECT_TRUE(InitiateSystemShutdownExA("", "bye", 5, FALSE, TRUE, 7));
    EXPECT_EQ(g_secondSeen.load(), 0);
    EXPECT_EQ(g_firstSeen.load(), 1);
    EXPECT_NE(g_handlerThread.load(), GetCurrentThreadId());
    pf::setShutdownResponse(pf::ShutdownCall::ExitWindows, pf::ShutdownResponse::Refuse, ERROR_BUSY);
    // Refused with the error configured above, and not recorded: the list below still has two
    // entries.
    EXPECT_FALSE(ExitWindowsEx(EWX_SHUTDOWN, 0));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);

    // In order of the calls: the silent ExitWindowsEx, then the announced
    // InitiateSystemShutdownExA with its arguments 5, FALSE, TRUE and 7 as timeout, force, reboot
    // and reason.
    const auto requests = pf::recordedShutdownRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].call, pf::ShutdownCall::ExitWindows);
    EXPECT_EQ(requests[0].flags, EWX_REBOOT | EWX_FORCEIFHUNG);
    EXPECT_EQ(requests[0].reason, 0x80010002u);
    EXPECT_EQ(requests[1].call, pf::ShutdownCall::InitiateSystemShutdown);
    EXPECT_EQ(requests[1].message, "bye");
    EXPECT_EQ(requests[1].timeoutSeconds, 5u);
    EXPECT_FALSE(requests[1].forceAppsClosed);
    EXPECT_TRUE(requests[1].reboot);
    EXPECT_EQ(requests[1].reason, 7u);
    EXPECT_EQ(requests[1].processId, GetCurrentProcessId());

    // A removed handler is not called again; one never added cannot go.
    ASSERT_TRUE(SetConsoleCtrlHandler(&secondHandler, FALSE));
    EXPECT_FALSE(SetConsoleCtrlHandler(&secondHandler, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Counting restarts at 0 and the second handler's mark goes back to -1, so a stale value from
    // the announcement cannot pass for a new call.
    g_order = 0;
    g_secondSeen = -1;
    // FALSE because the one handler left does not take a logoff, so the event reaches the end of
    // the chain unanswered.
    EXPECT_FALSE(pf::dispatchConsoleCtrlEvent(CTRL_LOGOFF_EVENT));
    EXPECT_EQ(g_secondSeen.load(), -1);
    EXPECT_EQ(g_firstSeen.load(), 0);
    // Handlers and answers outlast the test, so they are put back for whatever runs next in this
    // process.
    SetConsoleCtrlHandler(&firstHandler, FALSE);
    pf::setShutdownResponse(pf::ShutdownCall::ExitWindows, pf::ShutdownResponse::None);
    pf::setShutdownResponse(pf::ShutdownCall::InitiateSystemShutdown, pf::ShutdownResponse::None);
}

std::string objectText(HANDLE object, int index) {
    char text[64] = {};
    DWORD need = 0;
    // A failure becomes a text of its own, so comparing the result with the expected name also
    // checks that the call worked.
    if (!GetUserObjectInformationA(object, index, text, sizeof text, &need)) return "(failed)";
    return std::string(text);
}

TEST(Desktops, OneInteractiveStationWithItsThreeDesktops) {
    // The process id makes the name unique and nothing here creates the file, so the login records
    // are absent and nobody counts as logged on.
    const fs::path records = fs::temp_directory_path() / ("zt_no_utmp_" + std::to_string(getpid()));
    ::setenv("ZT_UTMP_FILE", records.c_str(), 1);
    HWINSTA own = GetProcessWindowStation();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(objectText(own, UOI_NAME), "WinSta0");
    EXPECT_EQ(objectText(own, UOI_TYPE), "WindowStation");
    // The station the process is using cannot be closed, and this one was not opened by the
    // caller.
    EXPECT_FALSE(CloseWindowStation(own));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_EQ(OpenWindowStationA("Service-0x0-3e7$", FALSE, MAXIMUM_ALLOWED), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // Found under a lower-case spelling, so station names ignore case as well.
    HWINSTA station = OpenWindowStationA("winsta0", FALSE, MAXIMUM_ALLOWED);
    ASSERT_NE(station, nullptr);
    ASSERT_TRUE(SetProcessWindowStation(station));
    EXPECT_FALSE(CloseWindowStation(station));  // in use
    // Switching back releases the opened station; without this the close at the end would fail as
    // the one above does.
    ASSERT_TRUE(SetProcessWindowStation(own));
    // Nobody logged on: no user SID, and the logon desktop has the input.
    char sid[64];
    // Starts at 99 so that the 0 checked below must have been written by the call.
    DWORD need = 99;
    EXPECT_TRUE(GetUserObjectInformationA(station, UOI_USER_SID, sid, sizeof sid, &need));
    EXPECT_EQ(need, 0u);
    HDESK input = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(objectText(input, UOI_NAME), "Winlogon");
    EXPECT_EQ(objectText(input, UOI_TYPE), "Desktop");
    EXPECT_FALSE(SwitchDesktop(input));  // opened without the right to
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    char tiny[4];
    // "Winlogon" is 8 characters, 9 with its terminator, so 4 bytes are too few and the size
    // needed is reported.
    EXPECT_FALSE(GetUserObjectInformationA(input, UOI_NAME, tiny, sizeof tiny, &need));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(need, 9u);
    EXPECT_EQ(OpenDesktopA("Elsewhere", 0, FALSE, MAXIMUM_ALLOWED), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(CloseDesktop(input));
    EXPECT_FALSE(CloseDesktop(input));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A desktop handle, closed by now, does not pass for a window station.
    EXPECT_FALSE(SetProcessWindowStation(reinterpret_cast<HWINSTA>(input)));
    EXPECT_TRUE(CloseWindowStation(station));
    ::unsetenv("ZT_UTMP_FILE");
}

// Holds copies, because each pass of the enumeration overwrites the buffer the entries came from.
struct Enumerated {
    std::string name;
    DWORD state, pid;
};

// Every service, in passes over a buffer of the given size.
std::vector<Enumerated> enumerate(SC_HANDLE manager, DWORD size, DWORD states, int* passes) {
    // Eight-byte elements give the alignment the status structures need. The size should be a
    // multiple of 8: 1024 gives 128 elements, while a remainder would be dropped here yet still be
    // promised to the call.
    std::vector<std::uint64_t> storage(size / 8);
    std::vector<Enumerated> out;
    // Carries the position from one pass to the next; it has to start at 0 and be left alone
    // between calls.
    DWORD resume = 0;
    *passes = 0;
    for (;;) {
        DWORD needed = 0, count = 0;
        ++*passes;
        const BOOL done =
            EnumServicesStatusExA(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, states,
                                  reinterpret_cast<BYTE*>(storage.data()), size, &needed, &count, &resume, nullptr);
        if (!done) {
            EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
        }
        const auto* list = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSA*>(storage.data());
        for (DWORD i = 0; i < count; ++i)
            out.push_back({list[i].lpServiceName, list[i].ServiceStatusProcess.dwCurrentState,
                           list[i].ServiceStatusProcess.dwProcessId});
        // Entries of a partial pass are kept as well, so the check comes after the copying. The
        // limit of 1000 stops a resume position that does not advance from looping forever.
        if (done || *passes > 1000) break;
        EXPECT_GT(count, 0u);
        EXPECT_GT(needed, 0u);
    }
    return out;
}

// Builds a small tree by hand, backed by two real processes, because the main process of a service
// is told from its helper by who is whose parent.
TEST(Services, UnitsOfTheControlGroupTreeAreListedInPasses) {
    const zt_test::TempDir temp("zt_cgroup");
    const char* name = temp.path().c_str();
    const fs::path root = fs::path(name) / "systemd";
    // A service whose main process (a child of ours) started a helper in
    // the same group, a stopped one, and many to page through.
    int channel[2];
    // Brings the helper's process id back; only the child that forks it learns the number.
    ASSERT_EQ(pipe(channel), 0);
    const pid_t main = fork();
    if (main == 0) {
        const pid_t helper = fork();
        if (helper == 0) {
            execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        (void)!write(channel[1], &helper, sizeof helper);
        // Waiting keeps the main process alive as long as its helper, and collects the helper when
        // it is killed.
        waitpid(helper, nullptr, 0);
        // Leaves at once, without running the test framework's exit work or removing the temporary
        // directory in the child.
        _exit(0);
    }
    ASSERT_GT(main, 0);
    pid_t helper = 0;
    ASSERT_EQ(read(channel[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
    close(channel[0]);
    close(channel[1]);
    ASSERT_GT(helper, 0);
    fs::create_directories(root / "system.slice" / "demo.service");
    // The helper is written first on purpose: taking the first line of the file would give the
    // wrong process.
    std::ofstream(root / "system.slice" / "demo.service" / "cgroup.procs") << helper << "\n" << main << "\n";
    fs::create_directories(root / "system.slice" / "idle.service");
    // An empty process list is what makes the service stopped.
    std::ofstream(root / "system.slice" / "idle.service" / "cgroup.procs");
    // Must not be listed, because it does not end in .service.
    fs::create_directories(root / "system.slice" / "not-a-unit.scope");
    // Adding 100 keeps the numbers at three digits, 100 to 159, so order by text is also order by
    // number.
    for (int i = 0; i < 60; ++i) {
        const fs::path unit = root / "user.slice" / ("zz-paging-unit-" + std::to_string(100 + i) + ".service");
        fs::create_directories(unit);
        std::ofstream(unit / "cgroup.procs") << main << "\n";
    }
    ::setenv("ZT_CGROUP_ROOT", name, 1);

    SC_HANDLE connectOnly = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(connectOnly, nullptr);
    DWORD needed = 0, count = 0, resume = 0;
    alignas(8) BYTE buffer[4096];
    EXPECT_FALSE(EnumServicesStatusExA(connectOnly, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, buffer,
                                       sizeof buffer, &needed, &count, &resume, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseServiceHandle(connectOnly);
    EXPECT_EQ(OpenSCManagerA("peer", nullptr, SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(OpenSCManagerA(nullptr, "ServicesFailed", SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DATABASE_DOES_NOT_EXIST);

    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
    ASSERT_NE(manager, nullptr);
    int passes = 0;
    // 1024 bytes are too few for the 62 services (demo, idle and 60 to page through), which forces
    // several passes; joined, they must neither repeat nor skip one.
    const std::vector<Enumerated> all = enumerate(manager, 1024, SERVICE_STATE_ALL, &passes);
    EXPECT_GT(passes, 3);
    ASSERT_EQ(all.size(), 62u);
    EXPECT_EQ(all[0].name, "demo");
    EXPECT_EQ(all[0].state, SERVICE_RUNNING);
    EXPECT_EQ(all[0].pid, static_cast<DWORD>(main));  // the helper's parent is in the group
    EXPECT_EQ(all[1].name, "idle");
    EXPECT_EQ(all[1].state, SERVICE_STOPPED);
    EXPECT_EQ(all[1].pid, 0u);
    EXPECT_EQ(all.back().name, "zz-paging-unit-159");
    // A buffer of 65536 bytes takes the list in one pass. Active means demo and the 60 paging
    // units, which leaves idle alone for the inactive query.
    EXPECT_EQ(enumerate(manager, 1 << 16, SERVICE_ACTIVE, &passes).size(), 61u);
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(enumerate(manager, 1 << 16, SERVICE_INACTIVE, &passes).size(), 1u);
    EXPECT_TRUE(CloseServiceHandle(manager));
    EXPECT_FALSE(CloseServiceHandle(manager));

    // The order matters: the main process is blocked waiting for its helper, so waiting for it
    // first would last until the sleep of 60 seconds ran out.
    kill(helper, SIGKILL);  // reaped by the main process, which then ends
    waitpid(main, nullptr, 0);
    ::unsetenv("ZT_CGROUP_ROOT");
}

}  // namespace
