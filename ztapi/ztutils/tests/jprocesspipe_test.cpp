// Process pipes with real children: what they print, their exit codes, the
// arguments and environment they receive, and what they do not inherit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "jprocesspipe.h"
#include "platform/process_spawn.h"
#include "platform/win_error.h"
#include "tests/support/thrown_error.h"

namespace {

using zt_test::thrown;

// Everything a stream gives until its end.
std::string pipeDrain(JFileSocket* stream) {
    // Must run before the wait when a child may print much, since a child blocked on a full pipe
    // does not exit. The guard ends the loop after 100000 reads if a stream does not come to its
    // end.
    std::string out;
    char buffer[4096];
    for (int guard = 0; guard < 100000; ++guard) {
        const int n = stream->read(buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// What the second start form delivers to a child that prints each argument
// it gets in brackets.
std::string pipeArgvSeen(const std::vector<std::string>& args) {
    // The first entry is only the program's name to itself. The second is the format, whose
    // backslash and n are expanded by printf, and printf repeats it for each remaining argument.
    // The pointers refer to the strings in args, and a null pointer must close the list.
    std::vector<const char*> argv{"unused", "[%s]\\n"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    JProcessPipe pipe(false, true, false);
    pipe.start("/usr/bin/printf", argv.data(), nullptr);
    const std::string out = pipeDrain(pipe.getOutputStream());
    EXPECT_EQ(pipe.waitForExit(false, true), 0u);
    return out;
}

// The state letter of a process in /proc, or 0 when it is gone.
char pipeProcessState(int pid) {
    // The program's name stands in parentheses and may itself contain blanks or a ')', so the last
    // ')' is searched for. The state letter comes after it and one blank.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return 0;
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

TEST(ProcessPipe, EchoGivesItsLineThenTheEndAndExitZero) {
    // The three flags choose which streams get a pipe: input, output and error. A stream that was
    // not asked for gives a null pointer.
    JProcessPipe pipe(false, true, false);
    pipe.start("/bin/echo hello", nullptr);
    EXPECT_EQ(pipe.getInputStream(), nullptr);
    EXPECT_EQ(pipe.getErrorStream(), nullptr);
    ASSERT_NE(pipe.getOutputStream(), nullptr);
    EXPECT_EQ(pipeDrain(pipe.getOutputStream()), "hello\n");
    char c;
    // The end of the stream is lasting: another read gives 0 again and neither blocks nor throws.
    EXPECT_EQ(pipe.getOutputStream()->read(&c, 1), 0);
    EXPECT_EQ(pipe.waitForExit(false, true), 0u);
}

TEST(ProcessPipe, ExitCodesAreKeptAndReadAgain) {
    // A child killed by a signal reports 128 plus the signal's number, here 137. The $$ is the
    // shell's own process id, so it kills itself.
    struct Case {
        const char* line;
        unsigned code;
    } cases[] = {
        {"sh -c \"exit 3\"", 3},
        {"sh -c \"kill -KILL $$\"", 128 + 9},
        {"true", 0},
    };
    for (const Case& k : cases) {
        JProcessPipe pipe(false, false, false);
        pipe.start(k.line, nullptr);
        // The system hands out an exit status once, so the pipe must keep it for later calls. The
        // last call does not wait, and since the child has ended it gives the code instead of a
        // timeout.
        EXPECT_EQ(pipe.waitForExit(false, true), k.code) << k.line;
        EXPECT_EQ(pipe.waitForExit(false, true), k.code) << k.line;
        EXPECT_EQ(pipe.waitForExit(false, false), k.code) << k.line;
    }
}

TEST(ProcessPipe, ErrorStreamIsSeparate) {
    JProcessPipe pipe(false, true, true);
    pipe.start("sh -c \"echo out; echo oops >&2\"", nullptr);
    // Reading the error stream to its end first works because the child prints only a few bytes to
    // the other. With a full output pipe the child would block and neither stream would end.
    EXPECT_EQ(pipeDrain(pipe.getErrorStream()), "oops\n");
    EXPECT_EQ(pipeDrain(pipe.getOutputStream()), "out\n");
    EXPECT_EQ(pipe.waitForExit(false, true), 0u);
}

TEST(ProcessPipe, ARunningChildTimesOutUntilItsInputCloses) {
    JProcessPipe pipe(true, true, false);
    pipe.start("cat", nullptr);
    // cat runs until its input ends, so a call that does not wait must report a timeout.
    auto early = thrown([&] { pipe.waitForExit(false, false); });
    ASSERT_NE(early, nullptr);
    EXPECT_NE(dynamic_cast<JTimeoutError*>(early.get()), nullptr) << zt_test::messageOf(early);

    const std::string text = "line one\nline two\n";
    EXPECT_EQ(pipe.getInputStream()->write(text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
    // The first argument closes the input stream, which lets cat finish, and getInputStream is
    // null afterwards. The short text stays in the output pipe and can be read after the exit.
    EXPECT_EQ(pipe.waitForExit(true, true), 0u);
    EXPECT_EQ(pipe.getInputStream(), nullptr);
    EXPECT_EQ(pipeDrain(pipe.getOutputStream()), text);
}

TEST(ProcessPipe, ArgumentsReachTheChildExactly) {
    // These are arguments that careless quoting would change: blanks, an empty one, quotes, and
    // backslashes before a quote or at the end. The last must arrive as one argument and not be
    // split at its inner quotes.
    const std::vector<std::string> cases[] = {
        {"plain"},
        {"a b", "c"},
        {""},
        {"he said \"hi\""},
        {"back\\slash", "trailing\\", "both \\"},
        {"\\\"", "x\\\\\"y", "\"\""},
        {"tab\there", "--opt=\"v w\""},
        {"a\" \"injected"},
    };
    for (const auto& args : cases) {
        std::string expected;
        for (const std::string& a : args) expected += "[" + a + "]\n";
        EXPECT_EQ(pipeArgvSeen(args), expected) << args[0];
    }
}

// Backslashes count only in front of a quote. There each pair gives one backslash, and an odd one
// left over makes the quote literal: r\\\"s gives r\"s, while a\\"b c" gives a\b c with the quote
// opening a quoted part. Inside quotes a doubled quote stands for one.
TEST(ProcessPipe, CommandLinesSplitByTheWindowsRules) {
    struct Case {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  \"C:\\Program Files\\x.exe\"  \"a b\" c ", {"C:\\Program Files\\x.exe", "a b", "c"}},
        {"p a\\\\b \\\"q\\\" r\\\\\\\"s", {"p", "a\\\\b", "\"q\"", "r\\\"s"}},
        {"p \"\" \"x\"\"y\"", {"p", "", "x\"y"}},
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},
        {"", {}},
    };
    for (const Case& k : cases) EXPECT_EQ(zt_platform::splitCommandLine(k.line), k.args) << k.line;

    // The first entry is replaced by the program's path, which is quoted because of its blank.
    const char* args[] = {"x", "a b", "c", nullptr};
    EXPECT_EQ(JProcessPipe::buildCommandLine("C:\\Program Files\\x.exe", args),
              "\"C:\\Program Files\\x.exe\" \"a b\" c");
}

TEST(ProcessPipe, AnAdditionReplacesTheParentsVariable) {
    ASSERT_EQ(setenv("ZT_PIPE_SHARED", "parent", 1), 0);
    const char* additions[] = {"ZT_PIPE_SHARED=child", "ZZZ=1", nullptr};
    JProcessPipe pipe(false, true, false);
    pipe.start("/usr/bin/env", additions);
    const std::string out = pipeDrain(pipe.getOutputStream());
    EXPECT_EQ(pipe.waitForExit(false, true), 0u);
    unsetenv("ZT_PIPE_SHARED");

    // All matching lines are collected, because a variable that was added instead of replaced
    // would appear twice. PATH shows that the rest of the parent's environment is passed on.
    std::vector<std::string> shared;
    bool zzz = false, path = false;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        const std::string line = out.substr(start, end - start);
        if (line.rfind("ZT_PIPE_SHARED=", 0) == 0) shared.push_back(line);
        zzz |= line == "ZZZ=1";
        path |= line.rfind("PATH=", 0) == 0;
        // A last line without a newline has no end position. Moving to the end of the text then
        // stops the loop.
        start = end == std::string::npos ? out.size() : end + 1;
    }
    EXPECT_EQ(shared, std::vector<std::string>{"ZT_PIPE_SHARED=child"});
    EXPECT_TRUE(zzz);
    EXPECT_TRUE(path);
}

TEST(ProcessPipe, OnlyTheStandardStreamsAreInherited) {
    // Opened without O_CLOEXEC, so a plain fork and exec would pass it on. It must be 3 or above
    // to differ from the standard streams.
    const int leaked = ::open("/dev/null", O_RDONLY);  // inheritable on purpose
    ASSERT_GE(leaked, 3);
    JProcessPipe pipe(true, true, true);
    pipe.start("sh -c \"ls /proc/$$/fd\"", nullptr);
    const std::string out = pipeDrain(pipe.getOutputStream());
    EXPECT_EQ(pipe.waitForExit(true, true), 0u);
    ::close(leaked);
    EXPECT_EQ(out, "0\n1\n2\n");
}

TEST(ProcessPipe, WritingToAChildThatEndedFailsWithoutKillingUs) {
    JProcessPipe pipe(true, false, false);
    pipe.start("true", nullptr);
    // The child has ended but the input stream stays open, because the first argument is false.
    // Writing to it would raise SIGPIPE, which by default ends this process, so the test expects
    // an error instead.
    EXPECT_EQ(pipe.waitForExit(false, true), 0u);
    std::string block(65536, 'x');
    auto e = thrown([&] {
        // A pipe might take some data before it reports the break, so up to 4 MB are written, in
        // 64 blocks of 64 KB.
        for (int i = 0; i < 64; ++i) pipe.getInputStream()->write(block.data(), static_cast<int>(block.size()));
    });
    ASSERT_NE(e, nullptr);
    auto* sys = dynamic_cast<JSysError*>(e.get());
    ASSERT_NE(sys, nullptr) << zt_test::messageOf(e);
    EXPECT_EQ(sys->getCode(), ERROR_BROKEN_PIPE);
}

TEST(ProcessPipe, AMissingProgramThrowsAndLeavesNoChild) {
    JProcessPipe pipe(true, true, true);
    // The failure comes from start itself and not from a later exit code. It carries the Windows
    // function name and error code, and the streams that were asked for are null again.
    auto e = thrown([&] { pipe.start("/nonexistent/zt-no-such-program arg", nullptr); });
    ASSERT_NE(e, nullptr);
    auto* sys = dynamic_cast<JSysError*>(e.get());
    ASSERT_NE(sys, nullptr);
    EXPECT_STREQ(sys->getFunction(), "CreateProcess");
    EXPECT_EQ(sys->getCode(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(pipe.getInputStream(), nullptr);
    EXPECT_EQ(pipe.getOutputStream(), nullptr);
    EXPECT_EQ(pipe.getErrorStream(), nullptr);
}

TEST(ProcessPipe, AClosedPipesChildKeepsRunningAndIsCollected) {
    int pid = 0;
    {
        JProcessPipe pipe(false, false, false);
        pipe.start("sleep 1", nullptr);
        pid = pipe.getProcessId();
        ASSERT_GT(pid, 0);
    }
    const char running = pipeProcessState(pid);
    EXPECT_NE(running, 0);
    EXPECT_NE(running, 'Z');
    // Gone, not left a zombie, once it ends.
    char state = running;
    // Waits up to 20 seconds, 1000 times 20 ms. A zombie keeps its entry in /proc with the state
    // Z, so only 0 shows that its exit status was collected.
    for (int i = 0; i < 1000 && state != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state = pipeProcessState(pid);
    }
    EXPECT_EQ(state, 0) << "state " << state;
}

}  // namespace
