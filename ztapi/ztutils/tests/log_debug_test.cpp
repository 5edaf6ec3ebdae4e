// The debugger output (to its sink, standard error by default) and the
// in-process forwarding output.
#include "JLogOutput.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jlightreg.h"
#include "log_test_support.h"
#include "platform/win_debug_output.h"

namespace {

std::vector<std::string> g_debugLines;
void captureDebug(const char* text) { g_debugLines.push_back(text); }

using logtest::message;

TEST(LogDebugOutput, StripsLineEndsAndAddsOneLf) {
    g_debugLines.clear();
    auto previous = zt_platform::SetDebugOutputSink(&captureDebug);
    {
        // Mask 0 selects the default, which lets WARNING and INFO through and stops DEBUG. With
        // false for single lines, line ends inside a text stay: the CR LF between two and lines is
        // kept, and only the end is trimmed.
        JLogDebugOutput out("console", 0, "%w: %m", false);
        out.write(message(JLOG_WARNING, "trailing  \t\r\n"));
        out.write(message(JLOG_INFO, "two\r\nlines"));
        out.write(message(JLOG_DEBUG, "masked by default"));

        JLightRegistryKey key;
        key.create(JREG_LOCAL_MACHINE, "SOFTWARE\\LogDebugTest\\Console", JREG_KEY_ALL_ACCESS);
        key.writeString("Format", "[%i] %m");
        key.writeDword("EnableLevelDebug", 1);
        // Single-line this time: the LF between a and b becomes a blank, and %i prints the
        // context, which gives [cam] a b. DEBUG passes because the key enables it.
        JLogDebugOutput fromKey("console", key, true);
        JLogMsg m = message(JLOG_DEBUG, "a\nb");
        m.context = "cam";
        fromKey.write(m);
        JLightRegistryKey::deleteKey(JREG_LOCAL_MACHINE, "SOFTWARE\\LogDebugTest\\Console");
    }
    zt_platform::SetDebugOutputSink(previous);
    EXPECT_EQ(g_debugLines, (std::vector<std::string>{"WARNING: trailing\n", "INFO: two\r\nlines\n", "[cam] a b\n"}));
}

TEST(LogDebugOutput, DefaultSinkIsStandardError) {
    char name[] = "/tmp/zt_debugout_XXXXXX";
    const int tmp = ::mkstemp(name);
    // Keeps the real standard error so that it can be put back before the checks report anything.
    const int saved = ::dup(2);
    ::dup2(tmp, 2);
    {
        JLogDebugOutput out("console", 0, nullptr, false);
        out.write(message(JLOG_ERROR, "to the debugger"));
    }
    ::dup2(saved, 2);
    ::close(saved);
    ::close(tmp);
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    ::unlink(name);
    const std::string text = s.str();
    ASSERT_EQ(text.rfind("ERROR [", 0), 0u) << text;
    // 18 is the length of the expected tail: 2 for the colon and blank, 15 for the text, 1 for the
    // LF.
    EXPECT_EQ(text.substr(text.size() - 18), ": to the debugger\n");
}

class Receiver : public JInProcessForwardOutput::Receiver {
public:
    void receiveLine(const JLogMsg& msg, std::string line) override {
        got.push_back(std::to_string(msg.level) + " " + line);
    }
    std::vector<std::string> got;
};

TEST(LogInProcessOutput, FindsTheReceiverRegisteredUnderItsName) {
    Receiver rx, other;
    JInProcessForwardOutput::registerReceiver("rx", &other);
    JInProcessForwardOutput::registerReceiver("rx", &rx);  // replaces

    JLightRegistryKey key;
    key.create(JREG_LOCAL_MACHINE, "SOFTWARE\\LogDebugTest\\InProcess", JREG_KEY_ALL_ACCESS);
    {
        // An output without a receiver can still be written to; the line is dropped.
        JInProcessForwardOutput none("ip", key);  // no "ReceiverID"
        EXPECT_EQ(none.getReceiver(), nullptr);
        none.write(message(JLOG_ERROR, "nowhere"));
    }
    key.writeString("Format", "%m");
    key.writeString("ReceiverID", "nobody");
    EXPECT_EQ(JInProcessForwardOutput("ip", key).getReceiver(), nullptr);

    key.writeString("ReceiverID", "rx");
    JInProcessForwardOutput out("ip", key);
    EXPECT_EQ(out.getReceiver(), &rx);
    // CR and LF each turn into a blank, hence the two blanks in the expected line; the 11 before
    // it is the numeric value of JLOG_ERROR.
    out.write(message(JLOG_ERROR, "line\r\none"));
    out.write(message(JLOG_TRACE, "masked"));
    EXPECT_EQ(rx.got, std::vector<std::string>{"11 line  one"});
    EXPECT_TRUE(other.got.empty());

    // A receiver registered later is found only by outputs made later.
    key.writeString("ReceiverID", "late");
    // The lookup happens when the output is made and its result is kept, so early stays without a
    // receiver even once late is registered.
    JInProcessForwardOutput early("ip", key);
    Receiver late;
    JInProcessForwardOutput::registerReceiver("late", &late);
    early.write(message(JLOG_ERROR, "lost"));
    EXPECT_TRUE(late.got.empty());
    EXPECT_EQ(JInProcessForwardOutput("ip", key).getReceiver(), &late);

    // Registering null removes the entry. rx and late are locals, so the table must let go of them
    // before they are destroyed.
    JInProcessForwardOutput::registerReceiver("rx", nullptr);
    JInProcessForwardOutput::registerReceiver("late", nullptr);
    key.writeString("ReceiverID", "rx");
    EXPECT_EQ(JInProcessForwardOutput("ip", key).getReceiver(), nullptr);
    JLightRegistryKey::deleteKey(JREG_LOCAL_MACHINE, "SOFTWARE\\LogDebugTest\\InProcess");
}

}  // namespace
