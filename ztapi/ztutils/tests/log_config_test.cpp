// The log configuration: what a subkey's type gives, how the mode word is
// settled, and the log directories listed from a registry of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JLog.h"
#include "log_config.h"
#include "log_test_support.h"

namespace {

using zt_utils::logconfig::OutputKind;
using zt_utils::logconfig::outputKindFor;

struct KindCase {
  const char* type;
  bool allowMultiple;
  bool allowFlag;
  OutputKind kind;
};

TEST(LogConfig, SubkeyTypeGivesItsOutput) {
  const KindCase cases[] = {
      {"syslog", false, false, OutputKind::Syslog},
      {"SYSLOG", false, false, OutputKind::Syslog},
      {"SysLog", true, true, OutputKind::Syslog},
      {"file", false, false, OutputKind::None},
      {"file", true, false, OutputKind::RotatingFile},
      {"FILE", false, true, OutputKind::RotatingFile},
      {"console", false, false, OutputKind::Console},
      {"Console", false, true, OutputKind::Console},
      {"telnet", false, false, OutputKind::None},
      {"telnet", true, false, OutputKind::None},
      {"TELNET", false, true, OutputKind::Telnet},
      {"inprocess", false, false, OutputKind::InProcess},
      {"InProcess", false, false, OutputKind::InProcess},
      {"", false, true, OutputKind::None},
      {"syslog ", false, false, OutputKind::None},
      {"eventlog", true, true, OutputKind::None},
  };
  for (const KindCase& c : cases)
    EXPECT_EQ(outputKindFor(c.type, c.allowMultiple, c.allowFlag), c.kind)
        << '"' << c.type << "\" multiple " << c.allowMultiple << " flag " << c.allowFlag;
}

TEST(LogConfig, ModeWordIsSettledBeforeItIsApplied) {
  struct Case {
    int requested, current, mode;
    bool both;
  } cases[] = {
      {1, 1, 10, false},  {1, 26, 26, false}, {1, 42, 42, false}, {0, 10, 0, false},
      {16, 1, 16, false}, {48, 1, 32, true},  {58, 10, 42, true}, {1, 32, 32, false},
  };
  for (const Case& c : cases) {
    bool both = !c.both;
    EXPECT_EQ(zt_utils::logconfig::effectiveMode(c.requested, c.current, &both), c.mode) << c.requested;
    EXPECT_EQ(both, c.both) << c.requested;
  }
}

TEST(LogConfig, AllowFlagIsOffUntilItsOwnerSetsIt) {
  EXPECT_FALSE(JLog::getAllowFileAndTelnetOutputs());
  JLog::setAllowFileAndTelnetOutputs(true);
  EXPECT_TRUE(JLog::getAllowFileAndTelnetOutputs());
  JLog::setAllowFileAndTelnetOutputs(false);
}

TEST(LogConfig, FileLogDirectoriesComeFromFileSubkeysSpelledFileOrFILE) {
  logtest::TemporaryRegistry registry;
  JLog::init(0, zt_utils::logconfig::kDefaultPath, JREG_LOCAL_MACHINE);

  std::vector<std::string> none;
  JLog::getFileLogDirectories(none);
  EXPECT_TRUE(none.empty());  // no key at all

  registry.subKey("a-lower").writeString("LogType", "file");
  registry.subKey("a-lower").writeString("LogDirectory", "/never");
  registry.subKey("b-mixed").writeString("LogType", "File");
  registry.subKey("b-mixed").writeString("LogDirectory", "/var/log/zt");
  registry.subKey("c-upper").writeString("Type", "FILE");  // no directory: an empty entry
  registry.subKey("d-syslog").writeString("LogType", "syslog");
  registry.subKey("e-both").writeString("LogType", "syslog");
  registry.subKey("e-both").writeString("Type", "File");  // LogType wins

  std::vector<std::string> dirs = {"kept"};
  JLog::getFileLogDirectories(dirs);
  EXPECT_EQ(dirs, (std::vector<std::string>{"kept", "/var/log/zt", ""}));
}

TEST(LogConfig, InitNamesTheApplicationAfterTheProgram) {
  logtest::TemporaryRegistry registry;
  JLog::init(0, zt_utils::logconfig::kDefaultPath, JREG_LOCAL_MACHINE);
  EXPECT_EQ(JLog::getApplicationName(), "ztutils_log_config_test");
  EXPECT_TRUE(JLog::isInitialised());
}

}  // namespace
