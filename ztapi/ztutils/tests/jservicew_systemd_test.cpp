// Service control against the machine's real systemd, where one can be
// reached: a unit for the probe program is created, started, queried,
// stopped and removed, and systemctl agrees with what JService reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "jerror.h"
#include "jservicew.h"
#include "platform/service_backend_internal.h"
#include "tests/support/child_process.h"
#include "tests/support/thrown_error.h"

namespace {

// Asks systemctl for a single property of the unit and trims the trailing newlines and blanks, so
// the answer compares directly with a word such as "active". A user other than root asks the
// per-user manager with --user.
std::string show(const std::string& unit, const char* property) {
    std::vector<std::string> args;
    if (geteuid() != 0) args.push_back("--user");
    args.insert(args.end(), {"show", "-p", property, "--value", unit});
    std::string out = zt_test::runTool("systemctl", args).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

TEST(SystemdServices, AProbeProgramRunsAsARealService) {
    ::unsetenv("ZT_SERVICE_MANAGER");
    // connect() answers 0 on success; any other value skips the test and appears in the skip text.
    if (const DWORD error = zt_platform::systemdServiceBackend().connect())
        GTEST_SKIP() << "no systemd service manager reachable over D-Bus here (error " << error
                     << "): the real-service test runs only where one is";
    // The process id keeps two runs on one machine from sharing a unit.
    const std::string name = "zt-service-probe-" + std::to_string(::getpid());
    const std::string unit = name + ".service";
    // Removes the unit on every way out, including the early return of a failed ASSERT. On the
    // normal path the service is already gone by then, so an error from this second remove is
    // caught and deleted instead of leaving the destructor.
    struct Cleanup {
        std::string name;
        ~Cleanup() {
            delete zt_test::thrown([&] { JService::remove(name.c_str()); }).release();
        }
    } cleanup{name};

    JService::create(name.c_str(), "ZT service probe", "a test service", ZT_PROGRAM_ZT_SERVICE_PROBE,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL);
    ASSERT_TRUE(JService::exists(name.c_str()));
    EXPECT_EQ(JService::getState(name.c_str()), SERVICE_STOPPED);
    EXPECT_EQ(show(unit, "ActiveState"), "inactive");

    // The 30 is the wait in seconds; start returns after the wait, which is why the state can be
    // checked on the next line.
    JService::start(name.c_str(), {}, 30);
    EXPECT_EQ(JService::getState(name.c_str()), SERVICE_RUNNING);
    EXPECT_EQ(show(unit, "ActiveState"), "active");
    EXPECT_EQ(show(unit, "Type"), "notify");
    // systemd gives MainPID as 0 when a unit has no main process, so any other value shows that
    // the probe is alive.
    EXPECT_NE(show(unit, "MainPID"), "0");

    JService::stop(name.c_str(), 30);
    EXPECT_EQ(JService::getState(name.c_str()), SERVICE_STOPPED);
    EXPECT_EQ(show(unit, "ActiveState"), "inactive");
    // "success" tells an orderly stop from one where the probe crashed, timed out or left with an
    // error code.
    EXPECT_EQ(show(unit, "Result"), "success");

    JService::remove(name.c_str());
    EXPECT_FALSE(JService::exists(name.c_str()));
}

TEST(SystemdServices, WithoutTheManagerTheProbeRunsOnTheConsolePath) {
    // Not started by a service manager: the dispatcher fails and the
    // console path runs until a console event (here SIGTERM) ends it.
    zt_test::ProgramRun run;
    run.program = ZT_PROGRAM_ZT_SERVICE_PROBE;
    run.env = {"ZT_SERVICE_MANAGER=systemd", "NOTIFY_SOCKET"};
    zt_test::ChildProcess child(run);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.waitFor([](const std::string& out) { return out.find("probe started") != std::string::npos; },
                              std::chrono::seconds(60)));
    // Gives a program that would leave by itself time to do so before running() is asked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(child.running()) << "it waits for its stop";
    // At most 300 signals 50 ms apart, about 15 seconds; the loop ends early once the child has
    // gone.
    for (int i = 0; i < 300 && child.running(); ++i) {
        child.signal(SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const zt_test::ProgramResult r = child.wait(std::chrono::seconds(30));
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
}

}  // namespace
