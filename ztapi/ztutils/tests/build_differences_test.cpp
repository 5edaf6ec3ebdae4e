// What the renderer's build of the utility library does differently from the
// plug-ins' build. This source is compiled once and linked into one program
// per build (ztutils_build_differences_test and its _renderer twin); each case
// reads what its build must give from one table, so a difference that lands
// in the wrong build fails.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <set>
#include <vector>

#include "JLogOutput.h"
#include "jip.h"
#include "jlightreg.h"
#include "jsocket.h"
#include "jthread.h"
#include "library_build.h"
#include "modeltypes.h"
#include "platform/win_schedule.h"
#include "platform/win_thread.h"
#include "processor_topology.h"
#include "tests/support/expected_build.h"
#include "tests/support/jlog_capture.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thrown_error.h"

namespace {

template <class T>
struct PerBuild {
    T plugin;
    T renderer;
    const T& get() const { return zt_test::expectRendererBuild() ? renderer : plugin; }
};

const PerBuild<std::string> kModel7{"PavroxII", "Central Archive Appliance"};
const PerBuild<std::string> kModel20{"Unknown", "Orbiton 205 D"};
const PerBuild<int> kTalmerixType{0, 17};
const PerBuild<bool> kEndedThreadListed{false, true};
const PerBuild<std::string> kNormalEnd{"terminated normally :", "terminated normally."};
const PerBuild<bool> kListenThrows{false, true};
const PerBuild<int> kFlushFailureErrorLines{0, 1};
// Exit codes of the check-point child: 0 the flush succeeded, 1 it threw.
const PerBuild<int> kFirstFlushOnMissingFile{0, 1};
const PerBuild<bool> kMissingFileCreated{true, false};

bool listed(const JThread& thread) {
    std::vector<JThread::ThreadInfo> all;
    JThread::getThreadList(all);
    for (const JThread::ThreadInfo& info : all)
        if (info.thread == &thread) return true;
    return false;
}

bool logged(const zt_test::JLogCapture& log, int level, const std::string& part) {
    for (const JLogMsg& m : log.containing(part))
        if (m.level == level) return true;
    return false;
}

class Quick : public JThread {
public:
    Quick() : JThread("quick") {}
    ~Quick() override { join(); }

protected:
    void run() override {}
};

}  // namespace

TEST(UtilityBuildDifferences, TheProgramLinkedTheLibraryOfItsBuild) {
    EXPECT_STREQ(zt_utils::libraryBuildName(), zt_test::expectedBuildName());
}

TEST(UtilityBuildDifferences, ModelTable) {
    EXPECT_EQ(ZTModelType::getModelNameString(7), kModel7.get());
    EXPECT_EQ(ZTModelType::getModelNameString(20), kModel20.get());
    EXPECT_EQ(ZTModelType::modelFromName("talmerix"), kTalmerixType.get());
    // Rows before 7 are the same in both.
    EXPECT_EQ(ZTModelType::modelFromName("ORBITON 3100"), 5);
}

TEST(UtilityBuildDifferences, AThreadThatEndedStaysListedUntilJoined) {
    zt_test::JLogCapture log(zt_test::JLogCapture::Start::kNow);
    Quick thread;
    thread.start(0, 0u);
    thread.wait();
    // The list entry goes after the thread's end on the thread itself: give
    // it a moment in the build that takes it out then.
    for (int i = 0; i < 200 && listed(thread) && !kEndedThreadListed.get(); ++i) Sleep(5);
    EXPECT_EQ(listed(thread), kEndedThreadListed.get());
    thread.join();
    EXPECT_FALSE(listed(thread));
    EXPECT_TRUE(log.contains(kNormalEnd.get()));
}

TEST(UtilityBuildDifferences, FailedListen) {
    zt_test::JLogCapture log(zt_test::JLogCapture::Start::kNow);
    JTCPSocket socket(nullptr, "listener");
    socket.close();
    std::unique_ptr<JError> error = zt_test::thrown([&] { socket.listen(4); });
    EXPECT_EQ(error != nullptr, kListenThrows.get());
    if (error) {
        auto* sys = dynamic_cast<JSysError*>(error.get());
        ASSERT_NE(sys, nullptr);
        EXPECT_EQ(sys->getCode(), 0xFFFFFFFFu);
        EXPECT_NE(zt_test::messageOf(error).find("listen"), std::string::npos);
    }
    EXPECT_TRUE(logged(log, JLOG_ERROR, "Could not listen on socket"));
    EXPECT_FALSE(log.contains("Listening on socket"));
}

// Not a difference: both builds answer the trace interface through each of
// a stream's three interfaces.
TEST(UtilityBuildDifferences, OneNameThroughThreeInterfacesAndOneTrace) {
    zt_test::JLogCapture log(zt_test::JLogCapture::Start::kNow);
    unsigned mask = 0xFFFFFFFFu;
    JUDPSocket socket(&mask, "probe-socket");
    JISocket* in = &socket;
    JOSocket* out = &socket;
    JSocket* both = &socket;
    EXPECT_EQ(in->getName(), "probe-socket");
    EXPECT_EQ(out->getName(), "probe-socket");
    EXPECT_EQ(both->getName(), "probe-socket");
    EXPECT_EQ(in->getTraceMask(), &mask);
    EXPECT_TRUE(out->isTraceEnabled(4));
    in->trace("through the input %d", 1);
    const std::vector<JLogMsg> traces = log.containing("through the input 1");
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].level, JLOG_TRACE);
    EXPECT_EQ(traces[0].context, "probe-socket");
    JTime zero(123);
    out->reservedTimeQuery(&zero);
    EXPECT_EQ(zero.getValue(), 0u);
}

TEST(UtilityBuildDifferences, FailedFlushOfAnUpdateKeepsTheOldFile) {
    zt_test::TempDir dir("zt_rollback");
    const std::string target = dir.write("software.reg", "old");
    zt_test::JLogCapture log(zt_test::JLogCapture::Start::kNow);
    // A device cannot be flushed to disk.
    JFileSocket* update = new JFileSocket("/dev/null", 1, true);
    update->write("new", 3);
    EXPECT_FALSE(JFileSocket::CloseUpdateWithRollBack(update, target.c_str()));
    std::ifstream in(target);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "old");
    EXPECT_TRUE(logged(log, JLOG_EXCEPTION, "FlushFileBuffers"));
    EXPECT_EQ(log.count("JFileSocket::CloseUpdateWithRollBack - error "), kFlushFailureErrorLines.get());
}

// The check-point state is per process: the flush runs in a child.
TEST(UtilityBuildDifferences, FirstFlushWithoutACheckPointFile) {
    zt_test::TempDir dir("zt_ckpt");
    setenv("ZT_WINDOWS_DIR", dir.path().c_str(), 1);
    const std::string file = dir.path() + "/software.reg";
    EXPECT_EXIT(
        {
            JLightRegistryKey k;
            k.create(JREG_LOCAL_MACHINE, "SOFTWARE\\App", 0);
            k.writeDword("early", 7);
            int code = 0;
            try {
                k.flush();
            } catch (JError* e) {
                delete e;
                code = 1;
            }
            // What memory held survives either way.
            if (k.readDword("early") != 7) code = 2;
            _exit(code);
        },
        ::testing::ExitedWithCode(kFirstFlushOnMissingFile.get()), "");
    EXPECT_EQ(access(file.c_str(), F_OK) == 0, kMissingFileCreated.get());
}

// ---- processor topology and the renderer build's affinity policy -------------

namespace {

// A machine for the topology probe: the APIC id of each logical processor
// (bit i of the masks), the CPUID counts, and the calling thread's mask.
struct FakeMachine {
    unsigned highestLeaf = 4;
    bool multiThreading = true;
    unsigned logicalPerPackage = 1;
    unsigned coresPerPackage = 1;
    std::vector<unsigned> apicIds;
    bool masksDiffer = false;
    DWORD_PTR current = 0;  // the calling thread's mask
    DWORD_PTR allMask() const { return (DWORD_PTR(1) << apicIds.size()) - 1; }
};
FakeMachine* g_machine = nullptr;

bool fakeCpuid(unsigned leaf, unsigned, unsigned r[4]) {
    r[0] = r[1] = r[2] = r[3] = 0;
    if (leaf == 0) r[0] = g_machine->highestLeaf;
    if (leaf == 1) {
        unsigned cpu = 0;
        while (cpu < g_machine->apicIds.size() && !(g_machine->current & (DWORD_PTR(1) << cpu))) ++cpu;
        const unsigned apic = cpu < g_machine->apicIds.size() ? g_machine->apicIds[cpu] : 0;
        r[1] = (apic << 24) | (g_machine->logicalPerPackage << 16);
        r[3] = g_machine->multiThreading ? 1u << 28 : 0;
    }
    if (leaf == 4) r[0] = (g_machine->coresPerPackage - 1) << 26;
    return true;
}
bool fakeProcessMask(DWORD_PTR* process, DWORD_PTR* system) {
    *system = g_machine->allMask();
    *process = g_machine->masksDiffer ? 1 : *system;
    return true;
}
DWORD_PTR fakeGetMask() { return g_machine->current; }
DWORD_PTR fakeSetMask(DWORD_PTR mask) {
    const DWORD_PTR previous = g_machine->current;
    g_machine->current = mask;
    return previous;
}
void fakeYield() {}
const zt_utils::TopologyProbe kFakeProbe{&fakeCpuid, &fakeProcessMask, &fakeGetMask, &fakeSetMask, &fakeYield};

struct TopologyCase {
    const char* name;
    FakeMachine machine;
    unsigned packages;
    DWORD_PTR firstPackageMask;
};

}  // namespace

TEST(ProcessorTopology, PackagesOfInjectedMachines) {
    // Two packages of two cores with two threads each, enumerated with the
    // packages' processors interleaved.
    FakeMachine twoPackages{4, true, 4, 2, {0, 4, 1, 5, 2, 6, 3, 7}};
    FakeMachine onePackage{4, true, 4, 4, {0, 1, 2, 3}};
    FakeMachine noLeaf = twoPackages;
    noLeaf.highestLeaf = 0;
    FakeMachine differing = twoPackages;
    differing.masksDiffer = true;
    FakeMachine single{4, false, 1, 1, {0}};
    const TopologyCase cases[] = {
        {"two packages", twoPackages, 2, 0x55}, {"one package", onePackage, 1, 0x0F},
        {"no CPUID leaf 1", noLeaf, 1, 0},      {"process mask differs", differing, 1, 0},
        {"one processor", single, 1, 0x1},
    };
    for (const TopologyCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine machine = c.machine;
        machine.current = machine.allMask() & 0x3;  // what the caller ran on
        g_machine = &machine;
        zt_utils::ProcessorTopology topology(kFakeProbe);
        EXPECT_EQ(topology.getPackageCount(), c.packages);
        EXPECT_EQ(topology.getPackageMask(0), c.firstPackageMask);
        // The enumeration gives the calling thread its own mask back.
        EXPECT_EQ(machine.current, machine.allMask() & 0x3);
        g_machine = nullptr;
    }
    FakeMachine machine = twoPackages;
    machine.current = 0xFF;
    g_machine = &machine;
    zt_utils::ProcessorTopology topology(kFakeProbe);
    EXPECT_EQ(topology.getPackageMask(1), DWORD_PTR(0xAA));
    EXPECT_EQ(topology.getPackageMask(5), DWORD_PTR(0xFF));
    EXPECT_EQ(topology.getCoreMask(1, 0), DWORD_PTR(0x0A));
    g_machine = nullptr;
}

TEST(ProcessorTopology, AffinityPolicyByModelAndUnlockValue) {
    struct Row {
        int model;
        unsigned unlock;
        unsigned packages;
        DWORD_PTR expected;
    };
    const Row rows[] = {
        {5, 0, 1, 0},     {5, 0, 2, 0x55}, {8, 0, 2, 0x55}, {8, 1, 2, 0},
        {14, 0, 2, 0x55}, {3, 0, 2, 0},    {0, 0, 2, 0},    {9, 0, 4, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(JThread::topologyStartMask(r.model, r.unlock, r.packages, 0x55), r.expected)
            << "model " << r.model << " unlock " << r.unlock << " packages " << r.packages;
}

// The enumeration on this machine, against what lscpu reports of it.
TEST(ProcessorTopology, ThisMachineAgainstLscpu) {
    const DWORD_PTR before = GetThreadAffinityMask(GetCurrentThread());
    zt_utils::ProcessorTopology topology;
    EXPECT_EQ(GetThreadAffinityMask(GetCurrentThread()), before);

    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    if (process != system) GTEST_SKIP() << "the process may not run on every processor";
    FILE* pipe = popen("lscpu -p=CPU,CORE,SOCKET 2>/dev/null", "r");
    if (!pipe) GTEST_SKIP() << "no lscpu";
    std::set<int> cpus, sockets;
    char line[256];
    while (fgets(line, sizeof line, pipe)) {
        int cpu = 0, core = 0, socket = 0;
        if (line[0] != '#' && std::sscanf(line, "%d,%d,%d", &cpu, &core, &socket) == 3) {
            cpus.insert(cpu);
            sockets.insert(socket);
        }
    }
    if (pclose(pipe) != 0 || cpus.empty()) GTEST_SKIP() << "lscpu gave nothing";
    unsigned logical = 0;
    for (const auto& [package, cores] : topology.getMap())
        for (const auto& [core, threads] : cores) logical += static_cast<unsigned>(threads.size());
    if (topology.getMap().empty()) GTEST_SKIP() << "the processor gives no topology leaves";
    EXPECT_EQ(logical, cpus.size());
    // Packages come from the APIC ids split by CPUID's counts; a virtual
    // machine may give counts that do not fit its processors, and then only
    // the processors are compared.
    if (topology.getLogicalPerPackage() * sockets.size() == cpus.size())
        EXPECT_EQ(topology.getPackageCount(), sockets.size());
}

namespace {
const PerBuild<int> kUnknownModelWarningsForTwoStarts{0, 2};
}

TEST(UtilityBuildDifferences, UnknownModelWarnedAtEveryThreadStart) {
    zt_test::JLogCapture log(zt_test::JLogCapture::Start::kNow);
    // The plug-ins' build may ask for the model once, at its first start.
    {
        Quick first;
        first.start(0, 0u);
        first.join();
    }
    log.clear();
    for (int i = 0; i < 2; ++i) {
        Quick thread;
        thread.start(0, 0u);
        thread.join();
    }
    EXPECT_EQ(log.count("ZTModelType::getModelHardwareType: unknown model type."),
              kUnknownModelWarningsForTwoStarts.get());
}

// ---- rotating log files --------------------------------------------------------

namespace {

std::set<std::string> filesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

void makeFile(const std::string& path, std::size_t size) { std::ofstream(path) << std::string(size, 'x'); }

const char kOld[] = "ZT_Log_mod_2020_01_01_00_00_00_000000.log";
const char kMiddle[] = "ZT_Log_mod_2021_01_01_00_00_00_000000.log";
const char kNew[] = "ZT_Log_mod_2022_01_01_00_00_00_000000.log";
const char kOtherModule[] = "ZT_Log_other_2019_01_01_00_00_00_000000.log";
const char kNotOurs[] = "ZT_Log_mod_notes.txt";

}  // namespace

// The renderer's budget leaves room for the next file and never wraps; its
// clean-up touches only what its own prefix and time text made. (The
// plug-ins' build deletes by creation time over every "ZT_Log_" file; its
// choice among files made in one test second is not pinned here.)
TEST(UtilityBuildDifferences, RotatingFileDirectoryBudget) {
    if (!zt_test::expectRendererBuild()) GTEST_SKIP() << "the renderer's clean-up";
    struct Case {
        const char* name;
        std::uint64_t maxDir, maxFile;
        std::set<std::string> kept;  // of the files made before
    } const cases[] = {
        // 3 x 40 KiB of our own: 120 KiB > 100 - 16 KiB; the oldest goes.
        {"room for the next file", 100 * 1024, 16 * 1024, {kMiddle, kNew, kOtherModule, kNotOurs}},
        // A file limit above the directory's: only the new file stays.
        {"file limit above directory limit", 64 * 1024, 128 * 1024, {kOtherModule, kNotOurs}},
        {"everything fits", 1024 * 1024, 16 * 1024, {kOld, kMiddle, kNew, kOtherModule, kNotOurs}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zt_test::TempDir dir("zt_rotate");
        // Made newest first, so that an order by creation would differ.
        for (const char* f : {kNew, kMiddle, kOld, kOtherModule, kNotOurs}) makeFile(dir.file(f), 40 * 1024);
        {
            JLogRotatingFile out("files", "mod", dir.path(), 0xFFFFFFFFu, "%m", c.maxDir, c.maxFile);
            out.writeLine(JLogMsg(), "a line\n");
            ASSERT_FALSE(out.getCurrentPath().empty());
        }
        std::set<std::string> left = filesIn(dir.path());
        std::set<std::string> older;
        for (const std::string& n : left)
            if (n == kOld || n == kMiddle || n == kNew || n == kOtherModule || n == kNotOurs) older.insert(n);
        EXPECT_EQ(older, c.kept);
        EXPECT_EQ(left.size(), c.kept.size() + 1);  // and the new file
    }
}

namespace {
const PerBuild<std::size_t> kFilesWithoutDirectoryBudget{1, 0};
}

TEST(UtilityBuildDifferences, RotatingFileWithDirectoryLimitZero) {
    zt_test::TempDir dir("zt_rotate");
    {
        JLogRotatingFile out("files", "mod", dir.path(), 0xFFFFFFFFu, "%m", 0, 16 * 1024);
        out.writeLine(JLogMsg(), "a line\n");
    }
    EXPECT_EQ(filesIn(dir.path()).size(), kFilesWithoutDirectoryBudget.get());
}

// ---- a check-point on a full disk ---------------------------------------------

// Not a difference: in both builds a save that does not fit leaves the
// previous file as it was and reaches the flush's caller. The child mounts a
// 64 KiB tmpfs on the folder in a mount namespace of its own.
TEST(UtilityBuildDifferences, CheckPointOnAFullDiskKeepsThePreviousFile) {
    zt_test::TempDir dir("zt_ckpt_full");
    const std::string file = dir.path() + "/software.reg";
    const std::string old = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\App]\n\"kept\"=dword:00000001\n\n";
    setenv("ZT_WINDOWS_DIR", dir.path().c_str(), 1);
    const auto run = zt_test::runOnSmallDisk(dir.path(), "64k", [&]() -> std::string {
        std::ofstream(file) << old;
        JLightRegistryKey k;
        k.create(JREG_LOCAL_MACHINE, "SOFTWARE\\App", 0);
        try {
            k.flush();  // loads the file
        } catch (JError* e) {
            delete e;
            return "the load failed";
        }
        k.writeString("big", std::string(200 * 1024, 'b').c_str());
        bool failed = false;
        try {
            k.flush();
        } catch (JError* e) {
            delete e;
            failed = true;
        }
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return !failed ? "the save did not fail" : s.str() != old ? "the file changed" : "";
    });
    if (run.skipped) GTEST_SKIP() << "cannot mount a small tmpfs here: " << run.text;
    EXPECT_EQ(run.text, "");
}
