// Runs one test of this program again inside a network namespace of its
// own (unshare -n), so that what it sends to broadcast or multicast
// addresses stays inside it. The inner run sees ZT_PRIVATE_NETWORK set.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zt_test {

inline bool inPrivateNetwork() { return std::getenv("ZT_PRIVATE_NETWORK") != nullptr; }

// setup: shell commands run inside the namespace after the loopback device
// is up. Each "$RUN" in them becomes the command that runs the test; without
// one the test runs after them (end them with "&& " or "; ").
inline void rerunInPrivateNetwork(const std::string& testName, std::string setup) {
    if (std::system("unshare -n true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "unshare -n is refused here (no right to make a network namespace)";
    char path[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    ASSERT_GT(n, 0);
    const std::string run = "ZT_PRIVATE_NETWORK=1 \"" + std::string(path) + "\" --gtest_filter=" + testName;
    if (setup.find("$RUN") == std::string::npos) setup += "$RUN";
    for (std::string::size_type at; (at = setup.find("$RUN")) != std::string::npos;) setup.replace(at, 4, run);
    const std::string command = "unshare -n sh -c 'ip link set lo up; " + setup + "' 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char line[512];
    while (std::fgets(line, sizeof line, p)) out += line;
    const int status = ::pclose(p);
    if (out.find("ip: ") != std::string::npos || out.find("not found") != std::string::npos)
        GTEST_SKIP() << "the namespace could not be set up:\n" << out;
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace zt_test
