// The log configuration: what a subkey's type gives, how the mode word is
// settled, and the log directories listed from a registry of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "JLog.h"
#include "JLogOutput.h"
#include "log_child.h"
#include "log_config.h"
#include "log_test_support.h"
#include "platform/win_debug_output.h"

namespace {

using zt_utils::logconfig::OutputKind;
using zt_utils::logconfig::outputKindFor;

// One row of the type table: a subkey's type word, the two switches that can let a file or telnet
// output through, and the kind expected. The switches differ in reach: either one admits a file,
// but only allowFlag admits telnet.
struct KindCase {
    const char* type;
    bool allowMultiple;
    bool allowFlag;
    OutputKind kind;
};

// Letter case is ignored, but the whole word must match: "syslog " with its trailing blank gives
// None, as do an empty and an unknown word. Syslog, console and in-process outputs need neither
// switch.
TEST(LogConfig, SubkeyTypeGivesItsOutput) {
    const KindCase cases[] = {
        {"syslog", false, false, OutputKind::Syslog},       {"SYSLOG", false, false, OutputKind::Syslog},
        {"SysLog", true, true, OutputKind::Syslog},         {"file", false, false, OutputKind::None},
        {"file", true, false, OutputKind::RotatingFile},    {"FILE", false, true, OutputKind::RotatingFile},
        {"console", false, false, OutputKind::Console},     {"Console", false, true, OutputKind::Console},
        {"telnet", false, false, OutputKind::None},         {"telnet", true, false, OutputKind::None},
        {"TELNET", false, true, OutputKind::Telnet},        {"inprocess", false, false, OutputKind::InProcess},
        {"InProcess", false, false, OutputKind::InProcess}, {"", false, true, OutputKind::None},
        {"syslog ", false, false, OutputKind::None},        {"eventlog", true, true, OutputKind::None},
    };
    for (const KindCase& c : cases)
        EXPECT_EQ(outputKindFor(c.type, c.allowMultiple, c.allowFlag), c.kind)
            << '"' << c.type << "\" multiple " << c.allowMultiple << " flag " << c.allowFlag;
}

// The mode is a sum of bits, except that 1 asks to keep the current mode, and gives 10 when the
// current mode is 1 as well. Master (32) beats slave (16): 58 is 32 + 16 + 8 + 2, so the 16 is
// dropped, 42 is left and both reports the clash. A request of 0 is taken as it is and does not
// mean keep.
TEST(LogConfig, ModeWordIsSettledBeforeItIsApplied) {
    struct Case {
        int requested, current, mode;
        bool both;
    } cases[] = {
        {1, 1, 10, false},  {1, 26, 26, false}, {1, 42, 42, false}, {0, 10, 0, false},
        {16, 1, 16, false}, {48, 1, 32, true},  {58, 10, 42, true}, {1, 32, 32, false},
    };
    for (const Case& c : cases) {
        // Starts at the opposite of the expected answer, so the check fails if effectiveMode
        // leaves the flag unwritten.
        bool both = !c.both;
        EXPECT_EQ(zt_utils::logconfig::effectiveMode(c.requested, c.current, &both), c.mode) << c.requested;
        EXPECT_EQ(both, c.both) << c.requested;
    }
}

// The flag is one setting for the whole process, so the first check holds only while each test
// that turns it on also turns it off again.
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

    // The lower-case spelling is passed over here, so /never must not turn up, although
    // outputKindFor takes "file" in either case. The directory list has a stricter match of its
    // own.
    registry.subKey("a-lower").writeString("LogType", "file");
    registry.subKey("a-lower").writeString("LogDirectory", "/never");
    registry.subKey("b-mixed").writeString("LogType", "File");
    registry.subKey("b-mixed").writeString("LogDirectory", "/var/log/zt");
    registry.subKey("c-upper").writeString("Type", "FILE");  // no directory: an empty entry
    registry.subKey("d-syslog").writeString("LogType", "syslog");
    registry.subKey("e-both").writeString("LogType", "syslog");
    registry.subKey("e-both").writeString("Type", "File");  // LogType wins

    // Starts with an entry to show that directories are appended and the caller's own are kept.
    std::vector<std::string> dirs = {"kept"};
    JLog::getFileLogDirectories(dirs);
    EXPECT_EQ(dirs, (std::vector<std::string>{"kept", "/var/log/zt", ""}));
}

TEST(LogConfig, InitNamesTheApplicationAfterTheProgram) {
    logtest::TemporaryRegistry registry;
    JLog::init(0, zt_utils::logconfig::kDefaultPath, JREG_LOCAL_MACHINE);
    EXPECT_EQ(JLog::getApplicationName(), "ztutils_log_forwarding_test");
    EXPECT_TRUE(JLog::isInitialised());
}

// ---- the configuration table: registry contents x mode -> outputs, inputs --

struct SubKeySpec {
    std::string name;
    std::vector<std::pair<std::string, std::string>> strings;
    std::vector<std::pair<std::string, std::uint32_t>> dwords;
    // The one row that fills this gives WarnLevel as a 64-bit value, which makes its subkey
    // unreadable.
    std::vector<std::pair<std::string, std::uint64_t>> qwords;
};

struct ConfigCase {
    const char* name;
    bool key;  // whether "SOFTWARE\Velarion\Log" exists
    // Written in this order, but listed in the registry's own: sys, inproc, files come back as
    // files, inproc, sys.
    std::vector<SubKeySpec> subKeys;
    // A sum of bits: 8 makes outputs from the registry, 2 adds a console if there is no other
    // output, 4 adds one unless the registry already gave a console, 16 adds the slave output and
    // 32 the master input. With both 16 and 32 set, only the master input is made.
    int mode;
    bool allowFlag;
    std::vector<std::string> outputs;  // "name:Class", in list order
    std::vector<std::string> inputs;
};

// "$LOGS" in a string value stands for a log folder inside the test's registry folder.
std::vector<ConfigCase> configCases() {
    const SubKeySpec rotating{"files", {{"LogType", "file"}, {"LogDirectory", "$LOGS"}}, {{"AllowMultiple", 1}}, {}};
    // Without AllowMultiple this gives an output only when allowFlag is set; otherwise it counts
    // as no output, and mode 10 falls back to the console.
    const SubKeySpec fileOnly{"files", {{"LogType", "File"}, {"LogDirectory", "$LOGS"}}, {}, {}};
    const SubKeySpec telnet{"remote", {{"LogType", "telnet"}}, {{"TelnetPort", 23023}}, {}};
    const SubKeySpec syslogCaps{"sys", {{"LogType", "SYSLOG"}, {"Server", "127.0.0.1"}}, {{"LocalPort", 0}}, {}};
    const SubKeySpec inProcess{"inproc", {{"Type", "inprocess"}, {"ReceiverID", "nobody"}}, {}, {}};
    // Keeps its subkey's name, so a list with mine alone shows that mode 12 added no second
    // console.
    const SubKeySpec console{"mine", {{"LogType", "Console"}}, {}, {}};
    const std::string defaultConsole = "console:JLogDebugOutput";
    // Each row can be worked out from its bits. Mode 10 with telnet: 8 reads the subkey, the flag
    // is off so nothing comes of it, the list is still empty, and 2 adds the console. In mode 18
    // the slave output already counts, so 2 adds nothing.
    return {
        {"NoKeyGivesTheConsole", false, {}, 10, false, {defaultConsole}, {}},
        {"NoKeyRegistryModeAlone", false, {}, 8, false, {}, {}},
        {"SyslogInCapitalsAndNoConsole", true, {syslogCaps}, 10, false, {"sys:JLogSyslog"}, {}},
        {"FileWithoutAllowMultipleLeavesTheConsole", true, {fileOnly}, 10, false, {defaultConsole}, {}},
        {"RotatingFileAndNoConsole", true, {rotating}, 10, false, {"files:JLogRotatingFile"}, {}},
        {"TelnetLeavesTheConsole", true, {telnet}, 10, false, {defaultConsole}, {}},
        {"AllowFlagLetsTelnetThrough", true, {telnet}, 8, true, {"remote:JTelnetOutput"}, {}},
        {"InProcessUnderType", true, {inProcess}, 10, false, {"inproc:JInProcessForwardOutput"}, {}},
        {"ARegistryConsoleIsTheConsole", true, {console}, 12, false, {"mine:JLogDebugOutput"}, {}},
        {"ConsoleAlways", true, {rotating}, 12, false, {"files:JLogRotatingFile", defaultConsole}, {}},
        {"EverySubkeyInTheRegistrysOrder",
         true,
         {syslogCaps, inProcess, rotating},
         8,
         false,
         {"files:JLogRotatingFile", "inproc:JInProcessForwardOutput", "sys:JLogSyslog"},
         {}},
        {"MasterWithTheConsole", false, {}, 42, false, {defaultConsole}, {"master-input"}},
        {"SlaveWithTheConsole", false, {}, 20, false, {"slave-output:JLogMsgUdpOutput", defaultConsole}, {}},
        {"FileWithoutAllowMultipleGivesNothing", true, {fileOnly}, 8, false, {}, {}},
        {"FileWithAllowMultipleGivesARotatingFile", true, {rotating}, 8, false, {"files:JLogRotatingFile"}, {}},
        {"AllowFlagLetsAFileThrough", true, {fileOnly}, 8, true, {"files:JLogRotatingFile"}, {}},
        {"FileInCapitalsUnderType",
         true,
         {{"upper", {{"Type", "FILE"}, {"LogDirectory", "$LOGS"}}, {{"AllowMultiple", 7}}, {}}},
         8,
         false,
         {"upper:JLogRotatingFile"},
         {}},
        {"AllowMultipleZeroGivesNothing",
         true,
         {{"files", {{"LogType", "file"}, {"LogDirectory", "$LOGS"}}, {{"AllowMultiple", 0}}, {}}},
         8,
         false,
         {},
         {}},
        {"TelnetGivesNothingWithoutTheFlag", true, {telnet}, 8, false, {}, {}},
        {"UnknownAndMissingTypesGiveNothing",
         true,
         {{"a", {{"LogType", "eventlog"}}, {}, {}}, {"b", {{"Filename", "x"}}, {}, {}}},
         8,
         false,
         {},
         {}},
        {"RegistryIgnoredWithoutItsBit", true, {rotating}, 16, false, {"slave-output:JLogMsgUdpOutput"}, {}},
        {"SlaveOutputComesFirst",
         true,
         {rotating},
         24,
         false,
         {"slave-output:JLogMsgUdpOutput", "files:JLogRotatingFile"},
         {}},
        {"SlaveOutputCountsAsAnOutput", false, {}, 18, false, {"slave-output:JLogMsgUdpOutput"}, {}},
        {"MasterWithRegistry", true, {rotating}, 40, false, {"files:JLogRotatingFile"}, {"master-input"}},
        {"MasterAndSlaveIsMaster", true, {rotating}, 56, false, {"files:JLogRotatingFile"}, {"master-input"}},
        {"AnUnreadableSubkeyIsSkippedTheNextOneServes",
         true,
         {{"a-broken", {{"LogType", "file"}, {"LogDirectory", "$LOGS"}}, {{"AllowMultiple", 1}}, {{"WarnLevel", 5}}},
          {"b-good", {{"LogType", "file"}, {"LogDirectory", "$LOGS"}}, {{"AllowMultiple", 1}}, {}}},
         8,
         false,
         {"b-good:JLogRotatingFile"},
         {}},
    };
}

class LogConfigTable : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(LogConfigTable, RegistryAndModeGiveTheseOutputsAndInputs) {
    const ConfigCase& c = GetParam();
    logtest::TemporaryRegistry registry;
    const std::string logs = registry.folder() + "/logs";
    if (c.key) registry.createLogKey();
    for (const SubKeySpec& sub : c.subKeys) {
        JSystemRegistryKey key = registry.subKey(sub.name);
        // Only a value that is exactly $LOGS is replaced; the real folder is not known until this
        // row's registry exists, long after the table was built.
        for (const auto& [name, value] : sub.strings)
            key.writeString(name.c_str(), value == "$LOGS" ? logs.c_str() : value.c_str());
        for (const auto& [name, value] : sub.dwords) key.writeDword(name.c_str(), value);
        for (const auto& [name, value] : sub.qwords) key.writeQword(name.c_str(), value);
    }
    JLog::init(0, zt_utils::logconfig::kDefaultPath, JREG_LOCAL_MACHINE);
    // Must come before configure, which consults the flag when it makes file and telnet outputs.
    JLog::setAllowFileAndTelnetOutputs(c.allowFlag);
    JLog::configure(c.mode);

    std::vector<std::string> outputs;
    for (const JLog::EndpointInfo& e : JLog::getOutputs()) outputs.push_back(e.name + ":" + e.className);
    EXPECT_EQ(outputs, c.outputs);
    EXPECT_EQ(logtest::names(JLog::getInputs()), c.inputs);

    // Outputs, inputs and the flag belong to the process, so each row takes them down before the
    // next one starts and before its registry goes out of scope.
    JLog::configure(0);
    JLog::setAllowFileAndTelnetOutputs(false);
    EXPECT_TRUE(JLog::getOutputs().empty());
    EXPECT_TRUE(JLog::getInputs().empty());
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Cases, LogConfigTable, ::testing::ValuesIn(configCases()),
                         [](const ::testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

// ---- loading on first use, in fresh processes -------------------------------

std::mutex g_debugLock;
// Guarded by g_debugLock. Lines add up over the life of the process, so a search also covers those
// of earlier captures.
std::vector<std::string> g_debugLines;

void captureDebug(const char* text) {
    std::lock_guard<std::mutex> guard(g_debugLock);
    g_debugLines.push_back(text);
}

bool debugSaw(const std::string& part) {
    std::lock_guard<std::mutex> guard(g_debugLock);
    for (const std::string& line : g_debugLines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

class LineCollector : public JInProcessForwardOutput::Receiver {
public:
    // Keeps the bare text and drops the formatted line, so the expected value does not depend on
    // the output's format.
    void receiveLine(const JLogMsg& msg, std::string) override { texts.push_back(msg.text); }
    std::vector<std::string> texts;
};

// args[0]: what the parent's registry holds ("nokey", "inprocess") or "own"
// for a program that adds an output of its own before its first message.
int firstMessageMain(const std::vector<std::string>& args) {
    const std::string what = args.empty() ? "" : args[0];
    zt_platform::SetDebugOutputSink(&captureDebug);
    LineCollector collector;
    // An in-process output looks its receiver up when it is made. The first message makes the
    // outputs, so the receiver has to be registered before it.
    JInProcessForwardOutput::registerReceiver("first-use", &collector);
    logtest::Recorder::Shared shared;
    if (what == "own") JLog::addLogOutput(new logtest::Recorder(&shared, "own"));

    // With no init or configure before it, this call has to load the configuration itself and
    // still deliver its own message.
    JLog::log(JLOG_WARNING, "the very first message");

    // Each check has its own exit code, the tens digit telling the scenario, so the status the
    // parent prints shows which one failed. An unknown word gives 2.
    if (what == "nokey") {
        if (logtest::outputList() != std::vector<std::string>{"console:JLogDebugOutput"}) return 10;
        if (!debugSaw("the very first message")) return 11;
    } else if (what == "inprocess") {
        if (logtest::outputList() != std::vector<std::string>{"inproc:JInProcessForwardOutput"}) return 20;
        if (collector.texts != std::vector<std::string>{"the very first message"}) return 21;
    } else if (what == "own") {
        if (logtest::outputList() != std::vector<std::string>{"own:logtest::Recorder"}) return 30;
        if (shared.copy().size() != 1) return 31;
        // An output added by the program keeps the configuration from being loaded, so the library
        // still counts as uninitialised after the message.
        if (JLog::isInitialised()) return 32;
    } else {
        return 2;
    }
    JInProcessForwardOutput::registerReceiver("first-use", nullptr);
    return 0;
}
LOG_CHILD_ROLE("first-message", firstMessageMain);

// Loading on first use shows only in a process that has not set up its log yet; other tests call
// init and configure in this one, hence the child.
TEST(LogFirstUse, WithoutAKeyTheFirstMessageGetsTheConsole) {
    logtest::TemporaryRegistry registry;
    EXPECT_EQ(logtest::waitLogChild(logtest::spawnLogChild("first-message", {"nokey"}), 20000), 0);
}

TEST(LogFirstUse, TheFirstMessageLoadsTheRegistryBeforeItIsDelivered) {
    logtest::TemporaryRegistry registry;
    JSystemRegistryKey key = registry.subKey("inproc");
    key.writeString("LogType", "inprocess");
    // Must match the name firstMessageMain registers, or the output would find no receiver and the
    // child would exit with 21.
    key.writeString("ReceiverID", "first-use");
    EXPECT_EQ(logtest::waitLogChild(logtest::spawnLogChild("first-message", {"inprocess"}), 20000), 0);
}

TEST(LogFirstUse, AProgramsOwnOutputsAreKept) {
    logtest::TemporaryRegistry registry;
    // Were the registry loaded, this console would stand beside own in the child's list and the
    // exit code would be 30.
    registry.subKey("inproc").writeString("LogType", "console");
    EXPECT_EQ(logtest::waitLogChild(logtest::spawnLogChild("first-message", {"own"}), 20000), 0);
}

// The request is a level-0 message: a console whose mask lets level 0
// through prints it too (the default mask does not).
TEST(LogConfig, ASlavesReloadRequestAlsoShowsOnItsOwnConsole) {
    logtest::TemporaryRegistry registry;
    JSystemRegistryKey key = registry.subKey("mine");
    key.writeString("LogType", "console");
    key.writeDword("WarnLevel", 0xFFF01);
    JLog::init(0, zt_utils::logconfig::kDefaultPath, JREG_LOCAL_MACHINE);
    const zt_platform::DebugOutputSink previous = zt_platform::SetDebugOutputSink(&captureDebug);
    // Makes the console from the key, so its WarnLevel has to be written by now.
    JLog::configure(JLOG_MODE_SLAVE | JLOG_MODE_REGISTRY);
    JLog::reloadConfig();
    EXPECT_TRUE(debugSaw("RELOAD_CONFIG"));
    JLog::configure(0);
    zt_platform::SetDebugOutputSink(previous);
}

}  // namespace
