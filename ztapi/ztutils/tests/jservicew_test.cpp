/*
 * Checks service control and the service module against a simulated service manager held in this
 * process, so no real service is touched. Tests prepare services and scripted states in the
 * manager, call JService or run a Module, then compare the manager's log, the reported states and
 * the thrown errors with what they expect. The manager is one shared instance whose fields are
 * read and written under its lock, because a module may run on a second thread. The fixture resets
 * it, together with the registry store and the sleep hook, around each test. Modules must not
 * overlap in lifetime, since a process may hold only one.
 */
#include "jservicew.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "JEventLogger.h"
#include "JLog.h"
#include "jerror.h"
#include "jregistryw.h"
#include "platform/registry_store.h"
#include "platform/service_simulated.h"
#include "platform/win_console.h"
#include "tests/support/jlog_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thrown_error.h"

namespace {

using zt_platform::SimulatedServiceManager;

std::atomic<int> g_sleeps{0};
// Takes the place of the real sleep between two polls, so a wait of several seconds costs no time.
// It checks that each pause asked for is 1000 ms and counts the pauses.
void countSleep(unsigned ms) {
    EXPECT_EQ(ms, 1000u);
    ++g_sleeps;
}

// Fixture that points the service, registry and event log layers at simulated or temporary
// storage.
class ServiceControl : public ::testing::Test {
protected:
    // The manager and the sleep counter outlive a single test, so they are cleared here and do not
    // rely on the previous test having cleaned up.
    void SetUp() override {
        ::setenv("ZT_SERVICE_MANAGER", "simulated", 1);
        ::setenv("ZT_REGISTRY_DIR", registry_.path().c_str(), 1);
        ::setenv("ZT_EVENTLOG_DIR", events_.path().c_str(), 1);
        zt_platform::reg_store_reset();
        manager().reset();
        g_sleeps = 0;
        JService::setSleepForTests(countSleep);
    }
    void TearDown() override {
        // Null takes the counting hook out again, so code that runs after this fixture no longer
        // ends up in countSleep.
        JService::setSleepForTests(nullptr);
        manager().reset();
        ::unsetenv("ZT_SERVICE_MANAGER");
        ::unsetenv("ZT_EVENTLOG_DIR");
        zt_platform::reg_store_reset();
    }
    static SimulatedServiceManager& manager() { return SimulatedServiceManager::instance(); }
    // Takes the manager's lock itself. The mutex is not recursive, so a caller must not hold it
    // already. The same goes for logged().
    static void addService(const std::string& name, DWORD state, std::vector<DWORD> script = {}) {
        std::lock_guard<std::mutex> guard(manager().lock());
        manager().services[name].state = state;
        manager().services[name].script = std::move(script);
    }
    // Counts log entries equal to the whole text: "query svc" does not match an entry for another
    // service.
    static int logged(const std::string& entry) {
        std::lock_guard<std::mutex> guard(manager().lock());
        return static_cast<int>(std::count(manager().log.begin(), manager().log.end(), entry));
    }
    // The function and code of a thrown JSysError, or the text of another
    // error; "" when nothing was thrown.
    template <class F>
    static std::string failure(F f) {
        // A system error becomes function and code, such as "OpenService 1060", which lets one
        // string comparison check both.
        std::unique_ptr<JError> e = zt_test::thrown(f);
        if (!e) return "";
        if (auto* s = dynamic_cast<JSysError*>(e.get()))
            return std::string(s->getFunction()) + " " + std::to_string(s->getCode());
        return zt_test::messageOf(e);
    }

    // Members are built before SetUp runs, so the temporary directories exist by the time their
    // paths go into the environment.
    zt_test::JLogCapture log_{zt_test::JLogCapture::Start::kNow};
    zt_test::TempDir registry_{"zt_service_reg"};
    zt_test::TempDir events_{"zt_service_events"};
};

TEST_F(ServiceControl, WaitsPollOnceASecondWhileThePendingStateLasts) {
    // One wait to act out: the call, the state it starts from, the states the manager plays back
    // and the expected outcome.
    struct Row {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers; the timeout is
        // their one argument.
        void (*operation)(int);
        DWORD initial;
        std::vector<DWORD> script;  // the control's answer, then one state per poll
        int timeout;
        std::string failure;
        int polls;
    };
    // With script {3} and timeout 3 the state stays 3, so the wait gives up after four polls and
    // reports 4 seconds. With {3, 3, 3, 4} the first 3 answers the control and the third poll sees
    // 4. That poll ends the wait and is not counted in the text, hence 3 polls but "2 seconds". A
    // timeout of 0 or -1 returns without polling and without an error.
    const Row rows[] = {
        {"stop without waiting", [](int t) { JService::stop("svc", t); }, SERVICE_RUNNING, {3}, 0, "", 0},
        {"stop stays pending",
         [](int t) { JService::stop("svc", t); },
         SERVICE_RUNNING,
         {3},
         3,
         "Service not stopped after 4 seconds, status=0x00000003",
         4},
        {"stop goes back to running",
         [](int t) { JService::stop("svc", t); },
         SERVICE_RUNNING,
         {3, 3, 3, 4},
         5,
         "Service not stopped after 2 seconds, status=0x00000004",
         3},
        {"stop reaches stopped", [](int t) { JService::stop("svc", t); }, SERVICE_RUNNING, {3, 3, 1}, 5, "", 2},
        {"pause",
         [](int t) { JService::pause("svc", t); },
         SERVICE_RUNNING,
         {6},
         1,
         "Service not paused after 2 seconds, status=0x00000006",
         2},
        {"resume",
         [](int t) { JService::resume("svc", t); },
         SERVICE_PAUSED,
         {5, 7},
         2,
         "Service not resumed after 0 seconds, status=0x00000007",
         1},
        {"start",
         [](int t) { JService::start("svc", {"a"}, t); },
         SERVICE_STOPPED,
         {2, 2, 1},
         9,
         "Service not started after 1 seconds, status=0x00000001",
         2},
        {"start without waiting", [](int t) { JService::start("svc", {}, t); }, SERVICE_STOPPED, {2}, -1, "", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The log and the counter start from zero in each row, otherwise the poll counts would add
        // up over the table.
        manager().reset();
        g_sleeps = 0;
        addService("svc", r.initial, r.script);
        EXPECT_EQ(failure([&] { r.operation(r.timeout); }), r.failure);
        EXPECT_EQ(logged("query svc"), r.polls);
        // Equal counts show that each query has exactly one pause to go with it.
        EXPECT_EQ(g_sleeps, r.polls);
    }
}

TEST_F(ServiceControl, FailuresNameTheCallAndCarryItsCode) {
    addService("svc", SERVICE_RUNNING);
    EXPECT_EQ(failure([] { JService::stop("missing", 0); }), "OpenService 1060");
    {
        std::lock_guard<std::mutex> guard(manager().lock());
        // Makes the next control call fail with 1061. The pause further down gets past its own
        // control and fails only at the query, so an injected failure is used up by one call.
        manager().failures["control"] = 1061;
    }
    EXPECT_EQ(failure([] { JService::stop("svc", 0); }), "ControlService(SERVICE_CONTROL_STOP) 1061");
    {
        std::lock_guard<std::mutex> guard(manager().lock());
        manager().failures["query"] = 5;
    }
    EXPECT_EQ(failure([] { JService::pause("svc", 3); }), "QueryServiceStatus 5");
    EXPECT_EQ(failure([] { JService::sendControl("svc", 3); }), "ControlService(SERVICE_USER_DEFINED_CONTROL) 5")
        << "a continue control needs the right to pause and continue";
    // A code of 200 lies in the range Windows leaves to user-defined controls, and it goes through
    // where 3 was refused.
    EXPECT_EQ(failure([] { JService::sendControl("svc", 200); }), "");

    // No reachable manager: never a success.
    {
        std::lock_guard<std::mutex> guard(manager().lock());
        // From here on no call can open the manager. getState and create throw with 1722, while
        // exists answers false and leaves the reason in the log.
        manager().reachable = false;
    }
    EXPECT_EQ(failure([] { JService::getState("svc"); }), "OpenSCManager 1722");
    EXPECT_EQ(failure([] { JService::create("n", "N", "d", "/bin/true", 16, 3, 1); }),
              "Couldn't open service manager 1722");
    EXPECT_FALSE(JService::exists("svc"));
    EXPECT_TRUE(log_.contains("OpenSCManager"));
}

TEST_F(ServiceControl, CreateQuotesAPathWithBlanksAndSetsOneRestartAction) {
    JService::create("rec", "Recorder", "Records", "/opt/velarion/my recorder/rec", 16, 2, 1);
    ASSERT_TRUE(JService::exists("rec"));
    JService::Config c;
    JService::getConfig("rec", c);
    // The quotes are part of the stored command line. Without them Windows could take the text up
    // to the blank as the program.
    EXPECT_EQ(c.programPath, "\"/opt/velarion/my recorder/rec\"");
    EXPECT_EQ(c.displayName, "Recorder");
    EXPECT_EQ(c.startName, "LocalSystem");
    EXPECT_EQ(c.serviceType, 16u);
    EXPECT_EQ(c.startType, 2u);
    EXPECT_EQ(c.errorControl, 1u);
    {
        std::lock_guard<std::mutex> guard(manager().lock());
        const zt_platform::ServiceConfig& s = manager().services["rec"].config;
        EXPECT_EQ(s.description, "Records");
        ASSERT_EQ(s.failureActions.size(), 1u);
        EXPECT_EQ(s.failureActions[0].Type, SC_ACTION_RESTART);
        // The delay is in milliseconds, so the restart comes after one second. The infinite reset
        // period means that the failure count is not set back after a quiet time.
        EXPECT_EQ(s.failureActions[0].Delay, 1000u);
        EXPECT_EQ(s.resetPeriod, INFINITE_RESET_PERIOD);
        // Emptied so that the action found after the next call can only come from
        // setFailureActions.
        manager().services["rec"].config.failureActions.clear();
    }
    // An empty action list does not mean "no actions": the default restart is put in.
    JService::setFailureActions("rec", "", "", {});
    {
        std::lock_guard<std::mutex> guard(manager().lock());
        EXPECT_EQ(manager().services["rec"].config.failureActions.size(), 1u);
    }
    JService::create("plain", "Plain", "", "/bin/true", 16, 3, 1);
    JService::getConfig("plain", c);
    EXPECT_EQ(c.programPath, "/bin/true");
    // 1073 is the Windows code for a service that exists already; the first "rec" is still there
    // at this point.
    EXPECT_EQ(failure([] { JService::create("rec", "R", "", "/bin/true", 16, 3, 1); }), "Couldn't create service 1073");
    JService::remove("rec");
    EXPECT_FALSE(JService::exists("rec"));
    EXPECT_EQ(logged("control rec 1"), 1) << "asked to stop first";
}

// A module whose start and stop work the test scripts.
class Module : public JServiceModule {
public:
    explicit Module(uint32_t consoleEvents = kCtrlC, const char* name = "zttest")
        : JServiceModule(name, "ZT Test", "a test service", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                         SERVICE_ERROR_NORMAL, nullptr, "unnamed", consoleEvents) {}
    // The answer decides how the run goes on. With false the module reports that it stopped, and
    // onStop is not called.
    bool onStart() override {
        ++starts;
        return startAnswer;
    }
    void onStop() override { ++stops; }
    // A plain bool, so set it before run() starts on another thread; the counters are atomic
    // because the test may read them from its own thread.
    bool startAnswer = true;
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
};

// Returns the reported states with neighbouring repeats merged, so the reports 2, 2, 4 give {2,
// 4}. A pending state may be reported more than once, and the tests care only about the changes.
// The lock is taken here, so the caller must not hold it.
std::vector<DWORD> reportedStates() {
    std::lock_guard<std::mutex> guard(SimulatedServiceManager::instance().lock());
    std::vector<DWORD> states;
    for (const SERVICE_STATUS& s : SimulatedServiceManager::instance().reported)
        if (states.empty() || states.back() != s.dwCurrentState) states.push_back(s.dwCurrentState);
    return states;
}

TEST_F(ServiceControl, UnderTheManagerTheModuleReportsItsStates) {
    {
        std::lock_guard<std::mutex> guard(manager().lock());
        // Lets the module connect as a program the manager started; without it run() falls back to
        // the console path.
        manager().acceptDispatch = true;
    }
    {
        // This block ends the failing module's life before the good one is built, as two at once
        // are refused.
        Module failing;
        failing.startAnswer = false;
        failing.run(true);
        EXPECT_EQ(reportedStates(), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_STOPPED}));
        EXPECT_EQ(failing.stops, 0);
    }
    manager().reset();
    {
        std::lock_guard<std::mutex> guard(manager().lock());
        // Set again because the reset above put the manager back to its initial state.
        manager().acceptDispatch = true;
    }
    Module good;
    std::thread runner([&] { good.run(true); });
    // A stop sent before the module is running would test a different path, so wait for the report
    // first.
    ASSERT_TRUE(manager().waitForReported(SERVICE_RUNNING, 10000));
    EXPECT_TRUE(manager().controlRunning(SERVICE_CONTROL_STOP));
    runner.join();
    EXPECT_EQ(reportedStates(),
              (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}));
    EXPECT_EQ(good.starts, 1);
    EXPECT_EQ(good.stops, 1);
    std::lock_guard<std::mutex> guard(manager().lock());
    const SERVICE_STATUS& last = manager().reported.back();
    // Windows asks for a zero checkpoint and wait hint in a state that is not pending.
    EXPECT_EQ(last.dwCheckPoint, 0u);
    EXPECT_EQ(last.dwWaitHint, 0u);
}

TEST_F(ServiceControl, OneModulePerProcess) {
    auto first = std::make_unique<Module>();
    EXPECT_EQ(zt_test::messageOf(zt_test::thrown([] { Module second; })),
              "only one service is currently supported by process");
    first.reset();
    // The place is free once the first module is destroyed, and the refused second one did not
    // keep it occupied.
    EXPECT_EQ(zt_test::thrown([] { Module again; }), nullptr);
}

TEST_F(ServiceControl, EventLogSwitchesComeFromTheLogKey) {
    {
        Module m;
        EXPECT_EQ(m.getEventLogKinds(), 0x17u);
        EXPECT_EQ(log_.containing("SOFTWARE\\Velarion\\Log").size(), 1u) << "the missing key, once";
    }
    JSystemRegistryKey key;
    key.create(JREG_LOCAL_MACHINE, "SOFTWARE\\Velarion\\Log", JREG_KEY_ALL_ACCESS);
    key.writeDword("DisableEventlogError", 1);
    key.writeDword("DisableEventlogWarning", 0);
    key.writeDword("DisableEventlogSuccess", 0);
    log_.clear();
    Module m;
    // Only the value set to 1 switches a kind off: 0x17 without bit 0x02 is 0x15. The values
    // written as 0 and the missing one leave their kinds on.
    EXPECT_EQ(m.getEventLogKinds(), 0x15u);
    EXPECT_EQ(log_.containing("DisableEventlogInformation").size(), 1u) << "the missing value";

    // Errors are switched off above, so this call leaves no record and only two are read back.
    m.reportError(1, "not written");
    m.reportWarning(2, "disk %d full", 3);
    m.reportInformation(3, std::vector<std::string>{"a", "b"});
    JEventLogger reader;
    std::vector<JEventLogRecord*> raw;
    reader.readRecords(raw, u"Application", nullptr, -1);
    // Takes over the raw pointers readRecords handed out, so they are freed even if an ASSERT
    // leaves early.
    std::vector<std::unique_ptr<JEventLogRecord>> records(raw.begin(), raw.end());
    ASSERT_EQ(records.size(), 2u);
    // Records come back newest first: event 3 was written after event 2.
    EXPECT_EQ(records[0]->getEventId(), 3u);
    EXPECT_EQ(records[1]->getEventId(), 2u);
    EXPECT_EQ(records[1]->getSourceName(), u"ZT Test");
    std::vector<std::u16string> strings;
    records[1]->getStrings(strings);
    EXPECT_EQ(strings, std::vector<std::u16string>{u"disk 3 full"});
}

TEST_F(ServiceControl, TheRestartListRestartsOnlyServicesThatExist) {
    // The stop request is answered with "stop pending" and the first poll finds the service
    // stopped, so the restart can go on to its start.
    addService("SNMP", SERVICE_RUNNING, {SERVICE_STOP_PENDING, SERVICE_STOPPED});
    {
        std::lock_guard<std::mutex> guard(manager().lock());
        manager().acceptDispatch = true;
    }
    Module m;
    m.restartSnmpAfterStart("ignored");
    // The name is put on the list unchecked; whether the service exists is looked up only when the
    // restarts run.
    m.restartAfterStart("Missing");
    EXPECT_EQ(m.getRestartList(), (std::vector<std::string>{"SNMP", "Missing"}));
    std::thread runner([&] { m.run(true); });
    ASSERT_TRUE(manager().waitForReported(SERVICE_RUNNING, 10000));
    // The restarts run before the wait for the stop event.
    for (int i = 0; i < 1000 && logged("start SNMP") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    manager().controlRunning(SERVICE_CONTROL_STOP);
    runner.join();
    EXPECT_EQ(logged("control SNMP 1"), 1);
    EXPECT_EQ(logged("start SNMP"), 1);
    EXPECT_EQ(logged("start Missing"), 0);
    EXPECT_EQ(logged("control Missing 1"), 0);
    EXPECT_TRUE(log_.contains("Restarted SNMP Windows service"));
    EXPECT_TRUE(log_.contains("Not restarting Missing Windows service: no such service"));
    // The run empties the list, so a later run would not repeat these restarts.
    EXPECT_TRUE(m.getRestartList().empty());
}

std::atomic<int> g_breaks{0};
// TRUE means the event is dealt with and ends the search; FALSE passes it to the next handler.
BOOL takeBreak(DWORD event) {
    if (event != CTRL_BREAK_EVENT) return FALSE;
    ++g_breaks;
    return TRUE;
}

TEST_F(ServiceControl, OnTheConsoleCtrlCStopsAndCtrlBreakGoesToTheNextHandler) {
    // Until the module listens, the signals the test sends are ignored
    // rather than ending the test.
    struct sigaction ignore {
    }, oldInt{}, oldQuit{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    // Handlers are asked in reverse order of registration. This one is registered before the
    // module's, so it sees only what the module lets through.
    SetConsoleCtrlHandler(takeBreak, TRUE);
    g_breaks = 0;

    Module m(JServiceModule::kCtrlC);
    std::atomic<bool> done{false};
    std::thread runner([&] {
        m.run(true);  // the manager did not start this program: the console path
        done = true;
    });
    // Signals sent before the module listens are lost, so SIGQUIT is repeated for up to 500 rounds
    // of 20 ms, about ten seconds.
    for (int i = 0; i < 500 && g_breaks == 0; ++i) {
        ::kill(::getpid(), SIGQUIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(g_breaks, 1) << "Ctrl-Break is not the module's: the next handler has it";
    // The module has passed Ctrl-Break on, so it must still be running.
    EXPECT_FALSE(done);
    for (int i = 0; i < 500 && !done; ++i) {
        ::kill(::getpid(), SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(done) << "SIGINT did not end the run";
    // Ends a run that did not listen, so that the test fails rather than hangs.
    if (!done) pf::dispatchConsoleCtrlEvent(CTRL_C_EVENT);
    runner.join();
    EXPECT_EQ(m.starts, 1);
    EXPECT_EQ(m.stops, 1);
    // The module tried the manager once, was refused and then took the console path.
    EXPECT_EQ(logged("dispatch zttest"), 1);

    SetConsoleCtrlHandler(takeBreak, FALSE);
    // Signal actions belong to the whole process, so they are put back for the tests that follow.
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
}

TEST_F(ServiceControl, InstallCreatesTheServiceForThisProgram) {
    Module m;
    EXPECT_FALSE(m.isInstalled());
    m.install();
    EXPECT_TRUE(m.isInstalled());
    JService::Config c;
    JService::getConfig("zttest", c);
    char self[4096] = {};
    // readlink does not terminate the text; the zeroed buffer and the byte held back do.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(c.programPath, self);
    m.uninstall();
    EXPECT_FALSE(m.isInstalled());
}

}  // namespace
