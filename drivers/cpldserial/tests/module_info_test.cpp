// The built cpldserial.ko as modinfo reads it: what an installer and
// modprobe see of the module without loading it. (It is never loaded here:
// on this machine the default window can be PCI configuration space.)
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "tests/support/child_process.h"

namespace {

#ifdef ZT_CPLDSERIAL_KO

// modinfo's "key: value" lines; keys that repeat (parm) keep every value.
std::multimap<std::string, std::string> moduleInfo(const std::string& path) {
    zt_test::ProgramRun run;
    run.program = "modinfo";
    run.args = {path};
    run.built = false;
    zt_test::ProgramResult result = zt_test::runProgram(run);
    EXPECT_TRUE(result.exitedWith(0)) << result.describe();
    std::multimap<std::string, std::string> info;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t value = line.find_first_not_of(' ', colon + 1);
        info.emplace(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
    }
    return info;
}

TEST(CpldSerialModule, ModinfoShowsLicenseDescriptionAndBoardParameters) {
    auto info = moduleInfo(ZT_CPLDSERIAL_KO);
    auto one = [&](const std::string& key) {
        auto it = info.find(key);
        return it == info.end() ? std::string("(missing)") : it->second;
    };
    EXPECT_EQ(one("name"), "cpldserial");
    EXPECT_EQ(one("license"), "GPL");
    EXPECT_NE(one("description").find("UART"), std::string::npos) << one("description");

    std::map<std::string, std::string> parms;
    auto [first, last] = info.equal_range("parm");
    for (auto it = first; it != last; ++it) {
        size_t colon = it->second.find(':');
        parms[it->second.substr(0, colon)] = it->second.substr(colon + 1);
    }
    ASSERT_EQ(parms.size(), 2u);
    EXPECT_NE(parms["window"].find("default 0xF0000000) (ulong)"), std::string::npos) << parms["window"];
    EXPECT_NE(parms["irq"].find("default 21) (uint)"), std::string::npos) << parms["irq"];
}

#else

TEST(CpldSerialModule, ModinfoShowsLicenseDescriptionAndBoardParameters) { GTEST_SKIP() << ZT_CPLDSERIAL_SKIP; }

#endif

}  // namespace
