// System information against the system's own tools (ps, free, who, nproc)
// and /proc read here independently; the process snapshot with real child
// processes; the rules behind the answers as tables; the reboot cascade,
// which only records its requests.
#include "jsysinfow.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JLog.h"
#include "diag_capture.h"
#include "jregistryw.h"
#include "jservicew.h"
#include "jtraceableobject.h"
#include "log_test_support.h"
#include "platform/process_table_internal.h"
#include "platform/win_desktop.h"
#include "platform/win_error.h"
#include "platform/win_privilege.h"
#include "platform/win_schedule.h"
#include "platform/win_shutdown.h"
#include "platform/win_sync.h"
#include "tests/support/thrown_error.h"
#include "tests/support/temp_dir.h"
#include "tests/support/child_process.h"

namespace fs = std::filesystem;

namespace {

using zt_test::messageOf;
using zt_test::shellOutput;
using zt_test::thrown;

// A child process of ours, running a copy of sleep under a name longer than
// the kernel's 15-byte command name.
class SleepingChild {
public:
    // With 22 characters it is longer than what ps shows: the kernel's form stops at
    // "zt-sysinfo-prob".
    static constexpr const char* kName = "zt-sysinfo-probe-child";

    // A copy is needed because the tests look for the program by the name of its file. The 120 s
    // argument ends the child by itself should the test program die without stopping it.
    explicit SleepingChild(const fs::path& dir, const char* name = kName) : m_path(dir / name) {
        fs::copy_file("/bin/sleep", m_path, fs::copy_options::overwrite_existing);
        fs::permissions(m_path, fs::perms::owner_all);
        zt_test::ProgramRun run;
        run.program = m_path.string();
        run.args = {"120"};
        run.built = false;  // a system program under another name
        m_child = std::make_unique<zt_test::ChildProcess>(run);
        m_pid = m_child->pid();
        // Ready once the kernel shows the new program.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            // Until exec has happened, the link still names this test program. A failed read gives
            // an empty path and another round. The paths are compared as text, so dir must hold no
            // symbolic link, or the loop runs for its full 20 s.
            if (fs::read_symlink("/proc/" + std::to_string(m_pid) + "/exe", ec) == m_path) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~SleepingChild() { stop(); }
    // May be called twice, by a test and again by the destructor; the second call finds no child
    // and returns. Waiting also reaps the child, without which its id would stay in /proc as a
    // zombie.
    void stop() {
        if (!m_child) return;
        m_child->signal(SIGKILL);
        m_child->wait(std::chrono::seconds(10));
        m_child.reset();
        m_pid = -1;
    }
    // After stop() this is 4294967295, the converted -1, so a test that needs the id of an ended
    // child must fetch it before.
    unsigned pid() const { return static_cast<unsigned>(m_pid); }

private:
    fs::path m_path;
    std::unique_ptr<zt_test::ChildProcess> m_child;
    pid_t m_pid = -1;
};

// ---- a scripted snapshot ----------------------------------------------------

struct FakeProcess {
    unsigned pid;
    // Only the pointer is kept, so the text must live as long as the table is used.
    const char16_t* name;  // null: no image name
    unsigned handles, threads;
    unsigned long long workingSet, peak;
};

struct FakeSystem {
    std::vector<FakeProcess> processes;
    NTSTATUS failWith = STATUS_SUCCESS;
    // When set, each query is answered with a length mismatch, however large the buffer is.
    bool neverEnough = false;
    std::vector<ULONG> lengths;  // as asked, in order
    ULONG chainBreakAt = 0;      // when set, the last record points this far on
};
// Global because fakeQuery is called through a plain function pointer and gets no context. The
// fixture resets it before each test.
FakeSystem g_fake;

// Works in two passes as the real query appears to its caller: the first adds up the space needed
// and refuses a shorter buffer, the second lays out the records.
NTSTATUS fakeQuery(ULONG infoClass, void* info, ULONG length, ULONG* returnLength) {
    // Noted before any check, so refused queries count in lengths too.
    g_fake.lengths.push_back(length);
    if (infoClass != SystemProcessInformation) return STATUS_INVALID_INFO_CLASS;
    if (g_fake.failWith != STATUS_SUCCESS) return g_fake.failWith;
    std::size_t need = 0;
    for (const FakeProcess& p : g_fake.processes) {
        std::size_t n =
            sizeof(SYSTEM_PROCESS_INFORMATION) + (p.name ? (std::char_traits<char16_t>::length(p.name) + 1) * 2 : 0);
        // Rounds up to a multiple of 8 so that the next record is aligned. For "init" the name
        // takes (4 + 1) * 2 = 10 bytes, which become 16 behind a structure whose size is a
        // multiple of 8.
        need += (n + 7) & ~std::size_t{7};
    }
    if (returnLength) *returnLength = static_cast<ULONG>(need);
    // On a mismatch the buffer is not touched, but the needed length has been reported.
    if (g_fake.neverEnough || length < need) return STATUS_INFO_LENGTH_MISMATCH;
    auto* base = static_cast<unsigned char*>(info);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < g_fake.processes.size(); ++i) {
        const FakeProcess& p = g_fake.processes[i];
        const std::size_t chars = p.name ? std::char_traits<char16_t>::length(p.name) : 0;
        // Must be the same sum as in the first pass. If the two differed, the records could run
        // past the length that was checked.
        const std::size_t size =
            (sizeof(SYSTEM_PROCESS_INFORMATION) + (p.name ? (chars + 1) * 2 : 0) + 7) & ~std::size_t{7};
        auto* r = reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(base + offset);
        // Clears the record first, so a process without a name keeps an ImageName of length 0 with
        // a null buffer.
        std::memset(r, 0, size);
        // The offset counts from this record, and 0 marks the last one. chainBreakAt takes the
        // place of that 0 when a test wants a chain that leads astray.
        r->NextEntryOffset = i + 1 < g_fake.processes.size() ? static_cast<ULONG>(size) : g_fake.chainBreakAt;
        r->NumberOfThreads = p.threads;
        r->UniqueProcessId = p.pid;
        r->HandleCount = p.handles;
        r->WorkingSetSize = static_cast<SIZE_T>(p.workingSet);
        r->PeakWorkingSetSize = static_cast<SIZE_T>(p.peak);
        if (p.name) {
            // The name lies directly behind the structure, in the space that size includes, so the
            // pointer is good as long as the caller's buffer.
            auto* text = reinterpret_cast<char16_t*>(r + 1);
            std::memcpy(text, p.name, (chars + 1) * 2);
            // Both lengths are in bytes: "init" gives 8 without its terminator and 10 with it.
            r->ImageName.Length = static_cast<USHORT>(chars * 2);
            r->ImageName.MaximumLength = static_cast<USHORT>(chars * 2 + 2);
            r->ImageName.Buffer = text;
        }
        offset += size;
    }
    return STATUS_SUCCESS;
}

class ScriptedSnapshot : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = FakeSystem{};
        // The list is out of order on purpose: id 30 stands before id 20 with the same name, two
        // entries have no name, and the last name holds a character outside ASCII.
        g_fake.processes = {
            {0, nullptr, 0, 8, 0, 0}, {4, u"init", 12, 1, 4096, 8192}, {30, u"twin", 3, 2, 100, 200},
            {7, nullptr, 1, 1, 0, 0}, {20, u"twin", 5, 4, 300, 400},   {41, u"caf\u00e9", 2, 3, 50, 60},
        };
        info_.m_pNtQuerySystemInformation = &fakeQuery;
    }
    JSysInfo info_;
};

TEST_F(ScriptedSnapshot, NamesIdsAndOrderFollowTheSystemList) {
    EXPECT_EQ(info_.getRunningProcessesAsPids(), (std::list<unsigned>{0, 4, 30, 7, 20, 41}));
    // A missing name becomes "System Idle" for id 0 and "UnknownEXE" for id 7. The UTF-16 e with
    // acute accent comes out as the two UTF-8 bytes C3 A9.
    EXPECT_EQ(info_.getRunningProcessesAsStrings(),
              (std::list<std::string>{"System Idle", "init", "twin", "UnknownEXE", "twin", "caf\xc3\xa9"}));
    // The smallest id of a shared name; names are matched exactly.
    EXPECT_EQ(info_.getPidFromProcessName("twin"), 20u);
    EXPECT_EQ(info_.getPidFromProcessName("caf\xc3\xa9"), 41u);
    auto e = thrown([&] { info_.getPidFromProcessName("Twin"); });
    EXPECT_EQ(messageOf(e), "JSysInfo::getPidFromProcessName - Couldn't find process named Twin");

    const JSysInfo::ProcessInfo p = info_.getProcessInfo(20);
    EXPECT_EQ(p.m_processName, "twin");
    EXPECT_EQ(p.m_handleCount, 5u);
    EXPECT_EQ(p.m_threadCount, 4u);
    EXPECT_EQ(p.m_memoryUsage, 300u);
    EXPECT_EQ(p.m_maxMemoryUsage, 400u);
    EXPECT_EQ(info_.getHandleCount("init"), 12u);
    EXPECT_EQ(info_.getMemoryUsage(4), 4096u);
    // Calls by name go through the same lookup, so "twin" gives the 4 threads of id 20 and not the
    // 2 of id 30.
    EXPECT_EQ(info_.getThreadCount("twin"), 4u);
    EXPECT_EQ(info_.getProcessNameFromPid(7), "UnknownEXE");

    // The sums run over all six records: 23 handles, 19 threads and 4546 bytes of current memory.
    // Peak figures do not enter the total.
    EXPECT_EQ(info_.getTotalHandleCount(), 0u + 12 + 3 + 1 + 5 + 2);
    EXPECT_EQ(info_.getTotalThreadCount(), 8u + 1 + 2 + 1 + 4 + 3);
    EXPECT_EQ(info_.getTotalMemoryUsage(), 4096u + 100 + 300 + 50);
}

TEST_F(ScriptedSnapshot, FailedLookupsNameTheOperationAfterLoggingTheCause) {
    DiagCapture diag;
    struct Case {
        std::function<void()> call;
        std::string text;
        std::vector<std::string> logged;
    };
    // The name with %s and %n must come through letter by letter in the error and in the log. Used
    // as a format string, it would be read as conversions. The last case calls the innermost check
    // directly, so no logged cause is asked for.
    const std::vector<Case> cases = {
        {[&] { info_.getHandleCount(999u); },
         "JSysInfo::getHandleCount - invalid Pid 999\n",
         {"JSysInfo::IsValidPid - Pid 999 not found in pid list"}},
        {[&] { info_.getProcessInfo(999); },
         "JSysInfo::getProcessInfo - checkValidPid failed\n",
         {"JSysInfo::IsValidPid - Pid 999 not found in pid list"}},
        {[&] { info_.getProcessNameFromPid(999); },
         "JSysInfo::getProcessNameFromPid - failed\n",
         {"JSysInfo::IsValidPid - Pid 999 not found in pid list"}},
        {[&] { info_.getThreadCount(std::string("no %s such %n")); },
         "JSysInfo::getThreadCount - invalid Processname no %s such %n",
         {"JSysInfo::getPidFromProcessName - Couldn't find process named no %s such %n"}},
        {[&] { info_.getMemoryUsage(std::string("nosuch")); },
         "JSysInfo::getMemoryUsage - invalid Processname nosuch",
         {"Couldn't find process named nosuch"}},
        {[&] { info_.IsValidPid(5); }, "JSysInfo::IsValidPid - Pid 5 not found in pid list", {}},
    };
    for (const Case& c : cases) {
        // Cleared for each case, since several share the same cause and an earlier report would
        // otherwise satisfy a later one.
        diag.clear();
        EXPECT_EQ(messageOf(thrown(c.call)), c.text);
        for (const std::string& text : c.logged) {
            bool found = false;
            for (const auto& r : diag.reports())
                found |= r.className == "Exception CATCH" && r.text.find(text) != std::string::npos;
            EXPECT_TRUE(found) << c.text << " did not log " << text;
        }
    }
}

TEST_F(ScriptedSnapshot, TheBufferDoublesFrom2000BytesUpToItsBound) {
    // 6 records need a little over 2000 bytes only with long names.
    std::vector<std::u16string> names;
    // The table keeps pointers into these strings, so the vector is filled first and stays
    // unchanged while the queries run.
    for (int i = 0; i < 60; ++i)
        names.push_back(u"process-with-a-rather-long-name-" + std::u16string(1, u'a' + i % 26));
    g_fake.processes.clear();
    // Ids start at 1 because id 0 has a name of its own.
    for (int i = 0; i < 60; ++i)
        g_fake.processes.push_back({static_cast<unsigned>(i + 1), names[i].c_str(), 1, 1, 0, 0});
    info_.loadPidTable();
    // The names alone take 60 * 34 * 2 = 4080 bytes, more than the second try offers. With their
    // structures the records still fit into 8000.
    EXPECT_EQ(g_fake.lengths, (std::vector<ULONG>{2000, 4000, 8000}));
    EXPECT_EQ(info_.getRunningProcessesAsPids().size(), 60u);

    // A system that always asks for more is refused at the bound.
    DiagCapture diag;
    g_fake.lengths.clear();
    g_fake.neverEnough = true;
    // The caller gets the text of the outer operation; the inner causes are found only in the log,
    // which is checked below.
    EXPECT_EQ(messageOf(thrown([&] { info_.getRunningProcessesAsPids(); })),
              "JSysInfo::getRunningProcessesAsPids - updateProcessesList() failed\n");
    ASSERT_FALSE(g_fake.lengths.empty());
    EXPECT_EQ(g_fake.lengths.front(), 2000u);
    EXPECT_EQ(g_fake.lengths.back(), JSysInfo::kMaxSnapshotBytes);
    // The first try and fourteen doublings. The bound is therefore above 2000 * 2^13 = 16,384,000
    // bytes and at most 2000 * 2^14 = 32,768,000.
    EXPECT_EQ(g_fake.lengths.size(), 15u);
    EXPECT_TRUE(diag.contains("NtQuerySystemInformation"));
    EXPECT_TRUE(diag.contains("JSysInfo::updateProcessesList() - loadPidTable() failed"));

    // Any other status is no reason to try again.
    g_fake.neverEnough = false;
    g_fake.lengths.clear();
    g_fake.failWith = static_cast<NTSTATUS>(0xC0000022u);
    // Called directly, loadPidTable lets the error type with the status code through, where the
    // list functions replace it with a text of their own.
    auto e = thrown([&] { info_.loadPidTable(); });
    ASSERT_NE(dynamic_cast<JNtDllError*>(e.get()), nullptr);
    EXPECT_EQ(static_cast<JNtDllError*>(e.get())->getCode(), 0xC0000022u);
    EXPECT_EQ(g_fake.lengths.size(), 1u);
}

TEST_F(ScriptedSnapshot, FiguresBeyond32BitsAndABrokenChainStaySafe) {
    // With a 32-bit SIZE_T a size of 6 GB cannot be put into the record at all, so this part is
    // for 64-bit builds.
    if (sizeof(SIZE_T) == 8) {
        g_fake.processes = {{9, u"big", 1, 1, 6ull << 30, 7ull << 30}, {10, u"big2", 1, 1, 5ull << 30, 5ull << 30}};
        const JSysInfo::ProcessInfo p = info_.getProcessInfo(9);
        // The 32-bit field stops at its largest value. Cut off instead, 6 GB would show up as a
        // plausible 2 GB.
        EXPECT_EQ(p.m_memoryUsage, 0xFFFFFFFFu);
        EXPECT_EQ(p.m_maxMemoryUsage, 0xFFFFFFFFu);
        // The total is wider than 32 bits but adds the capped figures: 2 * 4294967295 =
        // 8589934590, not the 11 GB of the table.
        EXPECT_EQ(info_.getTotalMemoryUsage(), 2ull * 0xFFFFFFFFu);
    }
    // A last record that points past the buffer ends the walk there.
    g_fake.processes = {{3, u"a", 1, 1, 0, 0}, {5, u"b", 1, 1, 0, 0}};
    g_fake.chainBreakAt = 0x7FFFFFF0;
    // The record with the bad offset is itself complete and stays in the list; only the step
    // beyond it is refused.
    EXPECT_EQ(info_.getRunningProcessesAsPids(), (std::list<unsigned>{3, 5}));
}

// ---- the real process list --------------------------------------------------

class LiveSnapshot : public ::testing::Test {
protected:
    // Also runs when an assertion ends a test early. A hook left in place would point to that
    // test's local state.
    void TearDown() override { pf::setProcessWalkHook(nullptr, nullptr); }
    zt_test::TempDir temp_{"zt_sysinfo"};
    // Built from temp_, so it must be declared after it.
    fs::path dir_{temp_.path()};
};

TEST_F(LiveSnapshot, AChildOfOursIsListedAsPsAndProcShowIt) {
    SleepingChild child(dir_);
    JSysInfo info;
    const std::list<unsigned> pids = info.getRunningProcessesAsPids();
    EXPECT_NE(std::find(pids.begin(), pids.end(), child.pid()), pids.end());
    // Id 0 heads the list although /proc has no entry for it.
    EXPECT_EQ(pids.front(), 0u);
    EXPECT_EQ(info.getProcessNameFromPid(0), "System Idle");

    // The full program name, of which ps shows the kernel's shortened form.
    const std::string name = info.getProcessNameFromPid(child.pid());
    EXPECT_EQ(name, SleepingChild::kName);
    std::string comm = shellOutput("ps -o comm= -p " + std::to_string(child.pid()));
    // Removes the padding and the line end. If ps printed nothing, find_last_not_of gives npos,
    // npos + 1 is 0, and the whole string is erased, which the next check reports.
    comm.erase(comm.find_last_not_of(" \n") + 1);
    EXPECT_FALSE(comm.empty());
    // Compares only as many characters as ps shows, since comm may be cut short.
    EXPECT_EQ(name.compare(0, comm.size(), comm), 0) << comm;
    EXPECT_EQ(info.getPidFromProcessName(SleepingChild::kName), child.pid());

    std::istringstream ps(shellOutput("ps -o rss=,nlwp= -p " + std::to_string(child.pid())));
    unsigned long rssKb = 0, threads = 0;
    ps >> rssKb >> threads;
    const JSysInfo::ProcessInfo p = info.getProcessInfo(child.pid());
    // ps counts in units of 1024 bytes. Exact agreement can be expected because the child does
    // nothing but sleep between the two readings.
    EXPECT_EQ(p.m_memoryUsage / 1024, rssKb);
    EXPECT_GE(p.m_maxMemoryUsage, p.m_memoryUsage);
    EXPECT_EQ(p.m_threadCount, threads);
    const std::string fds = shellOutput("ls /proc/" + std::to_string(child.pid()) + "/fd | wc -l");
    EXPECT_EQ(p.m_handleCount, std::stoul(fds));
    EXPECT_EQ(info.getHandleCount(SleepingChild::kName), p.m_handleCount);
}

TEST_F(LiveSnapshot, ThreadsOfThisProcessAreCounted) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> extra;
    for (int i = 0; i < 3; ++i)
        extra.emplace_back([&] {
            while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    JSysInfo info;
    // This count and the one by ps must both be taken before stop is set, while the three extra
    // threads still run. With the main thread that makes at least 4.
    const unsigned ours = info.getThreadCount(JSysInfo::getCurrentProcessId());
    const std::string ps = shellOutput("ps -o nlwp= -p " + std::to_string(getpid()));
    stop = true;
    for (auto& t : extra) t.join();
    EXPECT_GE(ours, 4u);
    EXPECT_EQ(ours, std::stoul(ps));
    EXPECT_EQ(JSysInfo::getCurrentProcessId(), static_cast<unsigned>(getpid()));
    EXPECT_GE(info.getTotalThreadCount(), ours);
    EXPECT_GT(info.getTotalHandleCount(), 0u);
    EXPECT_GE(info.getTotalMemoryUsage(), info.getMemoryUsage(JSysInfo::getCurrentProcessId()));
}

TEST_F(LiveSnapshot, EveryProcessPsSeesBeforeAndAfterIsInTheSnapshot) {
    auto psIds = [] {
        std::set<unsigned> ids;
        std::istringstream in(shellOutput("ps -e -o pid="));
        unsigned id;
        while (in >> id) ids.insert(id);
        return ids;
    };
    // Listed on both sides of the snapshot. Only an id found in both lists is demanded, since a
    // process that started or ended in between, such as each ps itself, may rightly be missing.
    const std::set<unsigned> before = psIds();
    JSysInfo info;
    const std::list<unsigned> pids = info.getRunningProcessesAsPids();
    const std::set<unsigned> after = psIds();
    const std::set<unsigned> ours(pids.begin(), pids.end());
    // With an empty or failed ps output the loop below would check nothing and pass.
    ASSERT_GT(before.size(), 1u);
    for (unsigned id : before)
        if (after.count(id)) {
            EXPECT_TRUE(ours.count(id)) << "pid " << id;
        }
}

// The context of the walk hook. done lets only the first walk end the child, and afterwards proves
// that the hook was called.
struct EndOnWalk {
    SleepingChild* child;
    bool done = false;
};

TEST_F(LiveSnapshot, AProcessThatEndsDuringTheWalkIsLeftOut) {
    SleepingChild stays(dir_);
    SleepingChild ends(dir_, "zt-sysinfo-ending-child");
    // Fetched now because stop(), called by the hook, resets the child's id.
    const unsigned gone = ends.pid();
    EndOnWalk state{&ends};
    // Ends and reaps the child after the ids were listed, before any is read.
    pf::setProcessWalkHook(
        [](void* context) {
            auto* s = static_cast<EndOnWalk*>(context);
            if (s->done) return;
            s->done = true;
            s->child->stop();
        },
        &state);
    JSysInfo info;
    const std::list<unsigned> pids = info.getRunningProcessesAsPids();
    // Removed before the next query, and before state goes out of scope.
    pf::setProcessWalkHook(nullptr, nullptr);
    EXPECT_TRUE(state.done);
    EXPECT_EQ(std::find(pids.begin(), pids.end(), gone), pids.end());
    EXPECT_NE(std::find(pids.begin(), pids.end(), stays.pid()), pids.end());
    EXPECT_EQ(info.getProcessNameFromPid(stays.pid()), SleepingChild::kName);
}

// ---- memory and processors --------------------------------------------------

TEST(SystemFigures, MemoryAgreesWithFree) {
    // With -b the figures are in bytes and can be compared without rounding.
    std::istringstream free(shellOutput("free -b"));
    std::string line;
    unsigned long long memTotal = 0, memAvailable = 0, swapTotal = 0, swapFree = 0;
    while (std::getline(free, line)) {
        std::istringstream in(line);
        std::string label;
        in >> label;
        unsigned long long total, used, freeBytes, shared, cache, available;
        // The Mem line has six figures, of which the last is the available memory. The header line
        // starts with another label and is passed over.
        if (label == "Mem:" && in >> total >> used >> freeBytes >> shared >> cache >> available)
            memTotal = total, memAvailable = available;
        // The Swap line has three figures, the third being the free part. Without such a line both
        // values stay 0.
        if (label == "Swap:" && in >> total >> used >> freeBytes) swapTotal = total, swapFree = freeBytes;
    }
    ASSERT_GT(memTotal, 0u);
    EXPECT_EQ(JSysInfo::getTotalPhyMemory(), memTotal);
    // Here "total memory" means physical memory and swap together; the totals do not move, so they
    // must match exactly.
    EXPECT_EQ(JSysInfo::getTotalMemory(), memTotal + swapTotal);
    // Moving figures: within 5% of the total.
    const double slack = memTotal * 0.05;
    EXPECT_NEAR(static_cast<double>(JSysInfo::getAvailablePhyMemory()), static_cast<double>(memAvailable), slack);
    EXPECT_NEAR(static_cast<double>(JSysInfo::getAvailableMemory()), static_cast<double>(memAvailable + swapFree),
                slack);
    EXPECT_LE(JSysInfo::getAvailablePhyMemory(), JSysInfo::getTotalPhyMemory());
}

// The online processors as sysfs lists them, read here on its own.
std::set<unsigned> onlineProcessors() {
    std::ifstream in("/sys/devices/system/cpu/online");
    std::string text;
    // If the file cannot be read, text stays empty and so does the set, which the caller asserts
    // against.
    std::getline(in, text);
    std::set<unsigned> cpus;
    std::istringstream parts(text);
    std::string part;
    while (std::getline(parts, part, ',')) {
        // Each part is a single number or a range: "0-3,6" gives 0, 1, 2, 3 and 6. Without a dash,
        // substr(0, npos) takes the whole part.
        const auto dash = part.find('-');
        const unsigned first = std::stoul(part.substr(0, dash));
        const unsigned last = dash == std::string::npos ? first : std::stoul(part.substr(dash + 1));
        for (unsigned c = first; c <= last; ++c) cpus.insert(c);
    }
    return cpus;
}

TEST(SystemFigures, ProcessorCountsAgreeWithSysfsNprocAndTheAffinityMask) {
    const std::set<unsigned> online = onlineProcessors();
    ASSERT_FALSE(online.empty());
    // The count follows the highest number and not the size of the set: with "0-3,6" online it is
    // 7, although only five are.
    EXPECT_EQ(JSysInfo::getLogicalProcessorCount(), *online.rbegin() + 1);
    // nproc --all is compared only when the numbers have no gap, because the highest number plus
    // one is then also the number of processors.
    if (online.size() == *online.rbegin() + 1) {
        EXPECT_EQ(JSysInfo::getLogicalProcessorCount(), std::stoul(shellOutput("nproc --all")));
    }
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    // Plain nproc counts what this process may use, so it belongs to the affinity mask and not to
    // the system's count.
    EXPECT_EQ(static_cast<unsigned long>(CPU_COUNT(&mine)), std::stoul(shellOutput("nproc")));
    for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &mine)) {
            EXPECT_TRUE(online.count(cpu)) << cpu;
        }

    // No board sensor here: one physical processor, and hyper-threading is
    // any second logical one.
    EXPECT_EQ(JSysInfo::getPhysicalProcessorCount(), 1u);
    EXPECT_EQ(JSysInfo::isHyperThreading(), JSysInfo::getLogicalProcessorCount() != 1);
}

// The count is computed once per module, so each case runs in a fresh
// process of this program with a registry of its own: the hardware model
// named there and, when given, the board's reading of the second socket.
TEST(SystemFigures, PhysicalProcessorsFollowTheModelAndTheBoard) {
    // Present only in the child runs started further down. The same test is then the program that
    // does the measuring.
    if (const char* model = std::getenv("ZT_SYSINFO_MODEL")) {
        JSystemRegistryKey key;
        key.create(JREG_LOCAL_MACHINE, "SOFTWARE\\Velarion\\ProtoImage", JREG_KEY_ALL_ACCESS);
        // The model and the reader must be in place before the first count, because its result is
        // kept for the rest of the process.
        key.writeString("Model", model);
        if (std::getenv("ZT_SYSINFO_SENSOR"))
            JSysInfo::setSecondProcessorSensor([](double* celsius) {
                *celsius = std::strtod(std::getenv("ZT_SYSINFO_SENSOR"), nullptr);
                return true;
            });
        // Standard output is the way back to the parent, which searches it for this line.
        std::printf("physical=%u\n", JSysInfo::getPhysicalProcessorCount());
        return;
    }
    struct Row {
        const char* model;
        const char* sensor;  // null: no board reader
        unsigned physical;
    } rows[] = {
        {"Orbiton 3100", nullptr, 2},                        // 5, board unreachable
        {"Orbiton 3100", "128.0", 1},                        // second socket empty
        {"Orbiton 3100", "127.5", 2},                        //
        {"Enhanced Central Archive Appliance", nullptr, 2},  // 18
        {"Scene Analytics Appliance", "0.0", 2},             // 11
        {"Scene Analytics Appliance", "128", 1},             //
        {"Veskora HD", nullptr, 1},                          // 4: one socket
        {"Veskora HD", "0.0", 1},                            //
        {"Unknown", nullptr, 1},                             //
    };
    // readlink writes no terminator, so the array is zeroed and one byte is held back.
    char self[PATH_MAX] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    for (const Row& r : rows) {
        // A new registry for each row, so no model written by an earlier child can be read.
        zt_test::TempDir registry("zt_sysinfo_model");
        zt_test::ProgramRun run;
        run.program = self;
        run.args = {"--gtest_filter=SystemFigures.PhysicalProcessorsFollowTheModelAndTheBoard"};
        // The child installs a reader as soon as the sensor variable exists, whatever its value.
        // For a null sensor the entry is therefore the bare name and not an empty assignment.
        run.env = {"ZT_REGISTRY_DIR=" + registry.path(), std::string("ZT_SYSINFO_MODEL=") + r.model,
                   r.sensor ? std::string("ZT_SYSINFO_SENSOR=") + r.sensor : std::string("ZT_SYSINFO_SENSOR")};
        const zt_test::ProgramResult result = zt_test::runProgram(run);
        ASSERT_TRUE(result.exitedWith(0)) << result.describe();
        // The line end belongs to the search: without it "physical=1" would also be found in
        // "physical=12".
        EXPECT_NE(result.out.find("physical=" + std::to_string(r.physical) + "\n"), std::string::npos)
            << r.model << " / " << (r.sensor ? r.sensor : "unreachable") << ":\n"
            << result.out;
    }
}

TEST(SystemFigures, ALimitedAffinityDoesNotChangeTheSystemsCount) {
    // In a child pinned to one processor the count is still the machine's.
    const unsigned expected = JSysInfo::getLogicalProcessorCount();
    // Pinning happens in a child so that the affinity of this process stays as it is for the tests
    // that follow.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(*onlineProcessors().begin(), &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(2);
        // The exit code carries the result: 0 for the same count, 1 for another one, 2 when
        // pinning failed. _exit leaves out the exit handlers inherited from the test program.
        _exit(JSysInfo::getLogicalProcessorCount() == expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SystemRules, ProcessorCounts) {
    const double empty = 128.0, warm = 127.5, zero = 0.0;
    struct Row {
        int model;
        // A pointer, because "no reading" (null) must differ from a reading of 0.0.
        const double* reading;
        unsigned physical;
    };
    // Models 5, 11 and 18 have a second socket and count 2, unless the reading is exactly 128.0:
    // 127.5, 0.0 and no reading all give 2. Other models give 1 whatever the reading is.
    const Row rows[] = {
        {0, nullptr, 1}, {4, &warm, 1},   {19, nullptr, 1}, {5, &empty, 1},  {5, &warm, 2},    {5, &zero, 2},
        {5, nullptr, 2}, {18, &empty, 1}, {18, &warm, 2},   {11, &empty, 1}, {11, nullptr, 2},
    };
    for (const Row& r : rows)
        EXPECT_EQ(JSysInfo::physicalProcessorsFor(r.model, r.reading), r.physical) << "model " << r.model;
    EXPECT_EQ(JSysInfo::logicalProcessorsIn(0), 0u);
    EXPECT_EQ(JSysInfo::logicalProcessorsIn(0x1), 1u);
    // 0x5 has bits 0 and 2 set, and the highest one gives 2 + 1 = 3. In the same way 0xF0 ends at
    // bit 7 and gives 8, although only four bits are set.
    EXPECT_EQ(JSysInfo::logicalProcessorsIn(0x5), 3u);  // the highest bit decides
    EXPECT_EQ(JSysInfo::logicalProcessorsIn(0xF0), 8u);
}

TEST(SystemRules, DesktopStatesAndShutdownReasons) {
    struct Row {
        const char* desktop;
        bool user;
        int state;
    };
    // A missing desktop counts like "Winlogon": 3 with a user, 1 without. Without a user each
    // other desktop gives 0. Names are matched with their case, so "default" is an unknown
    // desktop.
    const Row rows[] = {
        {"Default", true, 2},  {"Default", false, 0},  {"Screen-saver", true, 4}, {"Screen-saver", false, 0},
        {"Winlogon", true, 3}, {"Winlogon", false, 1}, {nullptr, true, 3},        {nullptr, false, 1},
        {"Other", true, 0},    {"default", true, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(JSysInfo::desktopStateFor(r.desktop, r.user), r.state)
            << (r.desktop ? r.desktop : "(none)") << r.user;
    // Only 1 and 2 have a reason code; other values, negative ones included, give 0.
    EXPECT_EQ(JSysInfo::shutdownReasonFor(0), 0u);
    EXPECT_EQ(JSysInfo::shutdownReasonFor(1), 0x80010002u);
    EXPECT_EQ(JSysInfo::shutdownReasonFor(2), 0x00040006u);
    EXPECT_EQ(JSysInfo::shutdownReasonFor(3), 0u);
    EXPECT_EQ(JSysInfo::shutdownReasonFor(-1), 0u);
}

TEST(ProcessInfoRecord, ReadsBackWhatItWroteAndKeepsWhatIsMissing) {
    JSysInfo::ProcessInfo written;
    // The comma and the quotation marks also serve as syntax in the written form, so the name
    // comes back whole only if they are escaped.
    written.m_processName = "svc, \"quoted\"";
    // Above the range of a signed 32-bit number, so a conversion to int on the way would be
    // noticed.
    written.m_memoryUsage = 0xFFFFFFF0u;
    written.m_maxMemoryUsage = 0xFFFFFFFFu;
    written.m_handleCount = 17;
    written.m_threadCount = 3;
    JRPCSerialisation writer;
    writer.serialise("p", written);
    JRPCDeserialisation reader(writer.raw_serialisation());
    JSysInfo::ProcessInfo read;
    reader.deserialise("p", read, true);
    EXPECT_EQ(read.m_processName, written.m_processName);
    EXPECT_EQ(read.m_memoryUsage, written.m_memoryUsage);
    EXPECT_EQ(read.m_maxMemoryUsage, written.m_maxMemoryUsage);
    EXPECT_EQ(read.m_handleCount, written.m_handleCount);
    EXPECT_EQ(read.m_threadCount, written.m_threadCount);
    EXPECT_EQ(read.getClassName(), "JSysInfo::ProcessInfo");

    JRPCDeserialisation partial(std::string("ProcessName=\"x\", MemoryUsage=5"));
    // Starts as a copy with all fields filled, so a field missing from the text can be seen to
    // keep its old value instead of being cleared.
    JSysInfo::ProcessInfo kept = written;
    kept.deserialise(partial, true);
    EXPECT_EQ(kept.m_processName, "x");
    EXPECT_EQ(kept.m_memoryUsage, 5u);
    EXPECT_EQ(kept.m_maxMemoryUsage, 0xFFFFFFFFu);
    EXPECT_EQ(kept.m_threadCount, 3u);

    const JSysInfo::ProcessInfo blank;
    EXPECT_TRUE(blank.m_processName.empty());
    // All figures are unsigned, so apart from a wrap-around the sum is 0 only when each of them
    // is.
    EXPECT_EQ(blank.m_memoryUsage + blank.m_maxMemoryUsage + blank.m_handleCount + blank.m_threadCount, 0u);
}

// ---- privileges ---------------------------------------------------------------

std::vector<std::pair<DWORD, DWORD>> tokenPrivileges() {
    HANDLE token = nullptr;
    std::vector<std::pair<DWORD, DWORD>> out;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
    // Aligned because it is read as a TOKEN_PRIVILEGES structure. If the list does not fit, the
    // query fails and the result is empty, which the caller asserts against.
    alignas(8) unsigned char buffer[1024];
    DWORD length = 0;
    if (GetTokenInformation(token, TokenPrivileges, buffer, sizeof buffer, &length)) {
        const auto* list = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer);
        // Privileges is declared with one element but PrivilegeCount of them follow, so the
        // entries are reached through a pointer.
        const LUID_AND_ATTRIBUTES* entries = list->Privileges;
        for (DWORD i = 0; i < list->PrivilegeCount; ++i)
            out.emplace_back(entries[i].Luid.LowPart, entries[i].Attributes);
    }
    CloseHandle(token);
    return out;
}

TEST(Privileges, ConstructionEnablesNothingAndOnlyHeldPrivilegesCanBeSet) {
    const auto before = tokenPrivileges();
    ASSERT_FALSE(before.empty());
    {
        JSysInfo info;
        // Compares ids and attributes, so a privilege that the constructor merely switched on
        // would be seen too.
        EXPECT_EQ(tokenPrivileges(), before);
        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
        // A privilege that the token does not hold gives false, and so does a name the system does
        // not know.
        EXPECT_FALSE(info.enablePrivilege(token, "SeDebugPrivilege", true));  // never granted here
        EXPECT_FALSE(info.enablePrivilege(token, "SeNoSuchPrivilege", true));
        EXPECT_TRUE(info.enablePrivilege(token, "SeTimeZonePrivilege", true));
        // Switched off again so that the token ends as it began; the comparison after the block
        // depends on it.
        EXPECT_TRUE(info.enablePrivilege(token, "SeTimeZonePrivilege", false));
        CloseHandle(token);
    }
    EXPECT_EQ(tokenPrivileges(), before);
}

// ---- desktop ------------------------------------------------------------------

// A login record file with one live session of root (our own process).
void writeLoginRecords(const fs::path& file, pid_t sessionPid) {
    // Zeroed first, so all fields not set below are blank in the file.
    struct utmpx record {};
    record.ut_type = USER_PROCESS;
    record.ut_pid = sessionPid;
    std::strncpy(record.ut_user, "root", sizeof record.ut_user);
    std::strncpy(record.ut_line, "pts/42", sizeof record.ut_line);
    std::strncpy(record.ut_id, "ts42", sizeof record.ut_id);
    // The type of tv_sec differs between platforms, and the cast follows the one in use.
    record.ut_tv.tv_sec = static_cast<decltype(record.ut_tv.tv_sec)>(time(nullptr));
    // Opening for output empties the file, so a second call replaces the old session and does not
    // add to it.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&record), sizeof record);
}

TEST(Desktop, StateFollowsTheLoginRecordsAsWhoReadsThemAndTheInputDesktop) {
    const zt_test::TempDir temp("zt_sysinfo");
    const fs::path dir = temp.path();
    const fs::path records = dir / "utmp";
    writeLoginRecords(records, getpid());
    ::setenv("ZT_UTMP_FILE", records.c_str(), 1);
    // Checks the written record with the system's own reader first, so that a wrong state below
    // cannot come from a malformed file.
    EXPECT_NE(shellOutput("who " + records.string()).find("root"), std::string::npos);
    EXPECT_EQ(JSysInfo::getDesktopState(), 2);

    // The three handles stay open to the end, since the later steps switch back to these same
    // desktops.
    HDESK locked = OpenDesktopA("Winlogon", 0, FALSE, DESKTOP_SWITCHDESKTOP);
    ASSERT_NE(locked, nullptr);
    ASSERT_TRUE(SwitchDesktop(locked));
    EXPECT_EQ(JSysInfo::getDesktopState(), 3);
    HDESK saver = OpenDesktopA("Screen-saver", 0, FALSE, MAXIMUM_ALLOWED);
    ASSERT_TRUE(SwitchDesktop(saver));
    EXPECT_EQ(JSysInfo::getDesktopState(), 4);
    HDESK normal = OpenDesktopA("Default", 0, FALSE, MAXIMUM_ALLOWED);
    ASSERT_TRUE(SwitchDesktop(normal));
    EXPECT_EQ(JSysInfo::getDesktopState(), 2);

    // A session whose process has ended is nobody logged on (as who counts
    // the system's own records; given a file, who lists it all).
    pid_t ended = fork();
    if (ended == 0) _exit(0);
    // Reaping takes the id out of the process table; before that an ended child still counts as
    // existing.
    waitpid(ended, nullptr, 0);
    writeLoginRecords(records, ended);
    // The input desktop is "Default" again here, so the change from 2 to 0 comes from the login
    // record alone.
    EXPECT_EQ(JSysInfo::getDesktopState(), 0);
    ASSERT_TRUE(SwitchDesktop(locked));
    EXPECT_EQ(JSysInfo::getDesktopState(), 1);
    // The input desktop outlasts this test, so it is put back to the normal one.
    ASSERT_TRUE(SwitchDesktop(normal));

    // The process's window station is left as it was.
    HWINSTA station = GetProcessWindowStation();
    JSysInfo::getDesktopState();
    EXPECT_EQ(GetProcessWindowStation(), station);
    for (HDESK d : {locked, saver, normal}) CloseDesktop(d);
    ::unsetenv("ZT_UTMP_FILE");
}

// ---- services -----------------------------------------------------------------

// A control-group tree with service units; the last one holds pid.
void writeUnits(const fs::path& root, int count, unsigned pid) {
    for (int i = 0; i < count; ++i) {
        const fs::path unit =
            root / "system.slice" / ("unit-with-a-long-name-for-paging-" + std::to_string(i) + ".service");
        fs::create_directories(unit);
        // The earlier units get an empty process list, so a search has to go through to the last
        // unit to find the id.
        std::ofstream(unit / "cgroup.procs") << (i + 1 == count ? std::to_string(pid) + "\n" : std::string());
    }
}

TEST(Services, AProcessIsAServiceWhenAServiceUnitStartedIt) {
    const zt_test::TempDir rootTemp("zt_sysinfo"), workTemp("zt_sysinfo");
    const fs::path root = rootTemp.path();
    const fs::path workDir = workTemp.path();
    SleepingChild child(workDir);
    // Enough units that the 4096-byte passes take several rounds.
    writeUnits(root, 150, child.pid());
    ::setenv("ZT_CGROUP_ROOT", root.c_str(), 1);
    EXPECT_TRUE(JService::isServiceProcess(child.pid()));
    // This process is in none of the units, and so the answer depends on the id and not on units
    // being present.
    EXPECT_FALSE(JService::isServiceProcess(JSysInfo::getCurrentProcessId()));
    ::setenv("ZT_CGROUP_ROOT", (root / "none").c_str(), 1);
    // A tree that does not exist answers "no service" and raises no error.
    EXPECT_FALSE(JService::isServiceProcess(child.pid()));
    ::unsetenv("ZT_CGROUP_ROOT");
}

// ---- reboot -------------------------------------------------------------------

class Reboot : public logtest::LogRecordingTest {
protected:
    void SetUp() override {
        dir_ = temp_.path();
        // Nobody logged on, and no service manager that knows this process.
        ::setenv("ZT_UTMP_FILE", (dir_ / "no-utmp").c_str(), 1);
        ::setenv("ZT_CGROUP_ROOT", (dir_ / "no-cgroups").c_str(), 1);
        // 0.3 s for each wait, so that the cases in which no shutdown follows end quickly.
        // TearDown puts the 30 s back.
        JSysInfo::setShutdownWait(JTime(0, 300000));
        // The list of requests is shared by the whole process and would still hold those of the
        // test before.
        pf::clearRecordedShutdownRequests();
        LogRecordingTest::SetUp();
    }
    void TearDown() override {
        LogRecordingTest::TearDown();
        // Responses and the wait are process-wide too, and are put back for the tests that follow.
        pf::setShutdownResponse(pf::ShutdownCall::ExitWindows, pf::ShutdownResponse::None);
        pf::setShutdownResponse(pf::ShutdownCall::InitiateSystemShutdown, pf::ShutdownResponse::None);
        JSysInfo::setShutdownWait(JTime(30, 0));
        ::unsetenv("ZT_UTMP_FILE");
        ::unsetenv("ZT_CGROUP_ROOT");
    }
    // Sets the answers of both calls in one step, so nothing is left from an earlier setting. The
    // error code matters to the tests only together with Refuse.
    static void respond(pf::ShutdownResponse exitWindows, pf::ShutdownResponse initiate, DWORD error = 0) {
        pf::setShutdownResponse(pf::ShutdownCall::ExitWindows, exitWindows, error);
        pf::setShutdownResponse(pf::ShutdownCall::InitiateSystemShutdown, initiate, error);
    }

    zt_test::TempDir temp_{"zt_sysinfo"};
    fs::path dir_;
};

TEST_F(Reboot, IsRecordedWithTheReasonCodeAndStartsOnTheShutdownEvent) {
    respond(pf::ShutdownResponse::AnnounceShutdown, pf::ShutdownResponse::None);
    // The last pair shows that an unknown reason does not stop the reboot; it is only sent with
    // code 0.
    const std::pair<int, DWORD> reasons[] = {{0, 0}, {1, 0x80010002u}, {2, 0x00040006u}, {9, 0}};
    for (const auto& [reason, code] : reasons) {
        pf::clearRecordedShutdownRequests();
        EXPECT_TRUE(JSysInfo::rebootSystem(reason, nullptr));
        const auto requests = pf::recordedShutdownRequests();
        // A single request: once the shutdown is announced, the second call is not made.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].call, pf::ShutdownCall::ExitWindows);
        EXPECT_EQ(requests[0].flags, EWX_REBOOT | EWX_FORCE);  // nobody logged on
        EXPECT_EQ(requests[0].reason, code);
        EXPECT_EQ(requests[0].processId, JSysInfo::getCurrentProcessId());
    }
    EXPECT_EQ(logged(), 0u);  // without a tracer nothing is logged
}

TEST_F(Reboot, ALoggedOnUserOnTheDefaultDesktopIsAskedToCloseOnlyHungApplications) {
    respond(pf::ShutdownResponse::AnnounceShutdown, pf::ShutdownResponse::None);
    // The record names this process, which is alive, so root counts as logged on and the first
    // reboot sees desktop state 2.
    writeLoginRecords(dir_ / "utmp", getpid());
    ::setenv("ZT_UTMP_FILE", (dir_ / "utmp").c_str(), 1);
    HDESK normal = OpenDesktopA("Default", 0, FALSE, MAXIMUM_ALLOWED);
    HDESK locked = OpenDesktopA("Winlogon", 0, FALSE, MAXIMUM_ALLOWED);
    ASSERT_TRUE(SwitchDesktop(normal));
    EXPECT_TRUE(JSysInfo::rebootSystem(0, nullptr));
    ASSERT_TRUE(SwitchDesktop(locked));  // a locked workstation
    EXPECT_TRUE(JSysInfo::rebootSystem(0, nullptr));
    // The normal desktop must be back before the handles are closed, or later tests would begin on
    // the locked one.
    SwitchDesktop(normal);
    CloseDesktop(normal);
    CloseDesktop(locked);
    const auto requests = pf::recordedShutdownRequests();
    ASSERT_EQ(requests.size(), 2u);
    // State 2 asks only hung applications to be forced. With the workstation locked the same user
    // no longer matters and everything is forced.
    EXPECT_EQ(requests[0].flags, EWX_REBOOT | EWX_FORCEIFHUNG);
    EXPECT_EQ(requests[1].flags, EWX_REBOOT | EWX_FORCE);
}

TEST_F(Reboot, ATracerHearsTheOutcomeAndTheStartWhenItsMaskAsks) {
    respond(pf::ShutdownResponse::AnnounceShutdown, pf::ShutdownResponse::None);
    // The bit that asks for the message at the start. The tracer is given the address of the mask,
    // so the variable must live as long as the tracer.
    unsigned mask = 0x40000;
    JTraceableObject tracer(&mask, "watchdog");
    EXPECT_TRUE(JSysInfo::rebootSystem(1, &tracer));
    EXPECT_EQ(textsAt(JLOG_TRACE), (std::vector<std::string>{"Initiating software reboot."}));
    EXPECT_EQ(textsAt(JLOG_INFO), (std::vector<std::string>{"watchdog: software reboot initiated with ExitWindowsEx"}));

    clearLog();
    // Without that bit the start is not traced, but the outcome is still logged.
    unsigned quiet = 0x1;
    JTraceableObject plain(&quiet, "plain");
    EXPECT_TRUE(JSysInfo::rebootSystem(1, &plain));
    EXPECT_TRUE(textsAt(JLOG_TRACE).empty());
    EXPECT_EQ(textsAt(JLOG_INFO), (std::vector<std::string>{"plain: software reboot initiated with ExitWindowsEx"}));
}

TEST_F(Reboot, FallsBackToTheSecondRequestAndReportsWhenNeitherStarts) {
    unsigned mask = 0;
    JTraceableObject tracer(&mask, "box");
    // None accepts the call but lets no shutdown follow, so the first wait runs out before the
    // second call is tried.
    respond(pf::ShutdownResponse::None, pf::ShutdownResponse::AnnounceShutdown);
    EXPECT_TRUE(JSysInfo::rebootSystem(2, &tracer));
    auto requests = pf::recordedShutdownRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].call, pf::ShutdownCall::InitiateSystemShutdown);
    EXPECT_EQ(requests[1].timeoutSeconds, 0u);
    EXPECT_TRUE(requests[1].forceAppsClosed);
    EXPECT_TRUE(requests[1].reboot);
    EXPECT_EQ(requests[1].reason, 0x00040006u);
    EXPECT_EQ(
        textsAt(JLOG_INFO),
        (std::vector<std::string>{"box: software reboot initiated with ExitWindowsEx / InitiateSystemShutdownEx"}));

    clearLog();
    pf::clearRecordedShutdownRequests();
    respond(pf::ShutdownResponse::None, pf::ShutdownResponse::None);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(JSysInfo::rebootSystem(2, &tracer));
    // Both calls are followed by a full wait of 0.3 s, which makes 0.6 s before the failure is
    // returned.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
    EXPECT_EQ(pf::recordedShutdownRequests().size(), 2u);
    EXPECT_EQ(textsAt(JLOG_ERROR),
              (std::vector<std::string>{
                  "box: software reboot could not be initiated with ExitWindowsEx / InitiateSystemShutdownEx"}));
}

TEST_F(Reboot, ARefusedRequestIsReportedWithTheSystemsError) {
    unsigned mask = 0;
    JTraceableObject tracer(&mask, "box");
    respond(pf::ShutdownResponse::Refuse, pf::ShutdownResponse::None, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(JSysInfo::rebootSystem(0, &tracer));
    // A refused call is not recorded. The list would hold the second call if it had been made, so
    // a refusal of the first ends the attempt at once.
    EXPECT_TRUE(pf::recordedShutdownRequests().empty());
    EXPECT_EQ(textsAt(JLOG_ERROR),
              (std::vector<std::string>{
                  "box: software reboot could not be initiated with ExitWindowsEx, last error = 0x00000005"}));
    clearLog();
    // Now the first call is accepted without effect and the second one refused, so the message
    // names only the second.
    respond(pf::ShutdownResponse::None, pf::ShutdownResponse::Refuse, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(JSysInfo::rebootSystem(0, &tracer));
    EXPECT_EQ(textsAt(JLOG_ERROR),
              (std::vector<std::string>{"box: software reboot could not be initiated with InitiateSystemShutdownEx, "
                                        "last error = 0x00000005"}));
}

TEST_F(Reboot, ALogOffCountsForAProcessThatIsNoService) {
    // Works here because SetUp points to a tree without units, so this process is not taken for a
    // service.
    respond(pf::ShutdownResponse::AnnounceLogoff, pf::ShutdownResponse::None);
    EXPECT_TRUE(JSysInfo::rebootSystem(0, nullptr));
    EXPECT_EQ(pf::recordedShutdownRequests().size(), 1u);
}

// The service flag and the token are module-wide and recorded once, so
// these cases each run in a fresh copy of this program.
TEST(RebootChild, ServiceIgnoresLogOff) {
    const char* dir = std::getenv("ZT_REBOOT_CHILD_SERVICE");
    // In an ordinary run the variable is missing and the case is skipped; it does its work only in
    // the child process.
    if (!dir) GTEST_SKIP() << "run by RebootInOwnProcess";
    // With a count of 1 the only unit is also the last one and holds this process. It must exist
    // before the first reboot call, since the answer is recorded once.
    writeUnits(dir, 1, getpid());
    ::setenv("ZT_CGROUP_ROOT", dir, 1);
    ::setenv("ZT_UTMP_FILE", "/nonexistent", 1);
    JSysInfo::setShutdownWait(JTime(0, 200000));
    pf::setShutdownResponse(pf::ShutdownCall::ExitWindows, pf::ShutdownResponse::AnnounceLogoff);
    pf::setShutdownResponse(pf::ShutdownCall::InitiateSystemShutdown, pf::ShutdownResponse::AnnounceShutdown);
    EXPECT_TRUE(JSysInfo::rebootSystem(0, nullptr));
    // The first call brings only a log-off, which a service does not accept as the start. So the
    // wait runs out and the second call follows.
    EXPECT_EQ(pf::recordedShutdownRequests().size(), 2u);  // the log-off did not count
}

TEST(RebootChild, WithoutTheShutdownPrivilege) {
    if (!std::getenv("ZT_REBOOT_CHILD_PRIVILEGE")) GTEST_SKIP() << "run by RebootInOwnProcess";
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
    // Removing a privilege cannot be undone for this token, which is why the case needs a process
    // of its own. The zero id is a placeholder that the lookup fills in.
    TOKEN_PRIVILEGES remove{1, {{{0, 0}, SE_PRIVILEGE_REMOVED}}};
    ASSERT_TRUE(LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &remove.Privileges[0].Luid));
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &remove, 0, nullptr, nullptr));
    CloseHandle(token);
    logtest::Recorder::Shared log;
    JLog::addLogOutput(new logtest::Recorder(&log));
    unsigned mask = 0;
    JTraceableObject tracer(&mask, "board");
    EXPECT_FALSE(JSysInfo::rebootSystem(1, &tracer));
    EXPECT_TRUE(pf::recordedShutdownRequests().empty());
    // The recorder writes into the local log, so it is taken out before the messages are read and
    // before log goes out of scope.
    JLog::removeAllOutputs();
    const std::vector<JLogMsg> msgs = log.copy();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].level, JLOG_ERROR);
    // 0x514 is 1300, ERROR_NOT_ALL_ASSIGNED: AdjustTokenPrivileges reports success even when the
    // token lacks the privilege, and only the last error tells.
    EXPECT_EQ(msgs[0].text,
              "board: software reboot could not be initiated (privilege level update denied), waiting for hardware "
              "reboot by watchdog. lastError=00000514");
}

TEST(RebootInOwnProcess, ServiceAndPrivilegeCases) {
    // Keeps a child from starting children of its own, should it be run without the filter.
    if (std::getenv("ZT_REBOOT_CHILD_SERVICE") || std::getenv("ZT_REBOOT_CHILD_PRIVILEGE")) GTEST_SKIP();
    const zt_test::TempDir temp("zt_sysinfo");
    const fs::path dir = temp.path();
    const std::pair<const char*, const char*> cases[] = {
        {"ZT_REBOOT_CHILD_SERVICE", "RebootChild.ServiceIgnoresLogOff"},
        {"ZT_REBOOT_CHILD_PRIVILEGE", "RebootChild.WithoutTheShutdownPrivilege"},
    };
    for (const auto& [variable, test] : cases) {
        const std::string filter = std::string("--gtest_filter=") + test;
        zt_test::ProgramRun run;
        run.program = fs::read_symlink("/proc/self/exe").string();
        run.args = {filter};
        // The service case uses the value as the root of its unit tree; the privilege case only
        // looks whether the variable is there.
        run.env = {std::string(variable) + "=" + dir.string()};
        const zt_test::ProgramResult r = zt_test::runProgram(run);
        EXPECT_TRUE(r.exitedWith(0)) << test << ": " << r.describe();
    }
}

}  // namespace
