// satatest as a user runs it: on the fake driver, with a terminal (a pty)
// or without one.
#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sata_fixture.h"
#include "tests/support/child_process.h"

extern char** environ;

namespace {

using sata_test::Board;

constexpr int kTimeoutMs = 60000;

struct RunResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;  // standard output and standard error
    bool contains(const std::string& s) const { return out.find(s) != std::string::npos; }
};

class Satatest {
public:
    explicit Satatest(Board& board) : board_(board) {}

    // Environment for the program; an empty fake text leaves the real driver.
    void fake(const std::string& text) { fake_ = text; }
    void physmem(const std::string& path) { pmem_ = path; }

    // Starts the program with `args`, on a pty when `tty`, else with no input.
    void start(const std::vector<std::string>& args, bool tty) {
        zt_test::ProgramRun run;
        run.program = ZT_PROGRAM_SATATEST;
        run.args = args;
        // Nothing of the test's own board settings reaches the program.
        for (char** e = environ; *e; ++e)
            if (strncmp(*e, "ZT_", 3) == 0) run.env.push_back(std::string(*e, strcspn(*e, "=")));
        run.env.push_back("ZT_PHYSMEM_FILE=" + (pmem_.empty() ? board_.pmem() : pmem_));
        if (!fake_.empty()) run.env.push_back("ZT_SATA_FAKE=" + fake_);
        run.terminal = tty;
        if (!tty) run.inputFile = "/dev/null";
        tty_ = tty;
        child_ = std::make_unique<zt_test::ChildProcess>(run);
        ASSERT_TRUE(child_->started()) << child_->wait(std::chrono::seconds(1)).describe();
    }

    // Reads output until `text` appears (true) or the program ends (false).
    bool wait_for(const std::string& text) {
        return seen([&](const std::string& out) { return out.find(text) != std::string::npos; });
    }

    // Reads output until a whole line for which `want` holds appears.
    template <class Pred>
    bool wait_for_line(Pred want) {
        return seen([&](const std::string& out) {
            for (size_t from = 0, nl; (nl = out.find('\n', from)) != std::string::npos; from = nl + 1)
                if (want(out.substr(from, nl - from))) return true;
            return false;
        });
    }

    void type(const char* keys) { ASSERT_TRUE(child_->write(keys)); }

    // The terminal settings the program left on its pty.
    tcflag_t lflag() {
        termios t;
        EXPECT_EQ(tcgetattr(child_->terminal(), &t), 0);
        return t.c_lflag;
    }

    // Reads to the end and collects the exit status.
    RunResult finish() {
        zt_test::ProgramResult r = child_->wait(std::chrono::milliseconds(kTimeoutMs));
        if (r.timedOut) ADD_FAILURE() << "satatest did not end in time; output so far:\n" << r.out;
        RunResult run;
        run.status = r.started && r.signal == 0 ? r.exitStatus : -1;
        run.out = text(r.out) + r.err;
        return run;
    }

private:
    // A terminal ends its lines in "\r\n"; keep the program's own "\n".
    std::string text(const std::string& out) const {
        if (!tty_) return out;
        std::string kept;
        for (char c : out)
            if (c != '\r') kept += c;
        return kept;
    }

    template <class Seen>
    bool seen(Seen holds) {
        return child_->waitFor([&](const std::string& out) { return holds(text(out)); },
                               std::chrono::milliseconds(kTimeoutMs));
    }

    Board& board_;
    std::string fake_, pmem_;
    bool tty_ = false;
    std::unique_ptr<zt_test::ChildProcess> child_;
};

std::string disk_text(Board& board, int port, uint64_t sectors) {
    return std::to_string(port) + "=" + board.disk(port, sectors) + ":" + std::to_string(sectors);
}

// The figure of a queue line ("FRLQ - R:%u, ...") in the section of port
// record `port`, or -1.
long queue_r(const std::string& out, int port, const std::string& queue) {
    size_t at = out.find("====== Port " + std::to_string(port) + " ");
    if (at == std::string::npos) return -1;
    at = out.find("\n" + queue, at);
    if (at == std::string::npos) return -1;
    at = out.find("R:", at);
    return strtol(out.c_str() + at + 2, nullptr, 10);
}

TEST(Satatest, DurationRunReadsEveryDiskAndWritesNothingUnasked) {
    Board board;
    Satatest t(board);
    std::string d0 = disk_text(board, 0, 41300);
    std::vector<uint8_t> before = sata_test::pattern(1 << 20, 7);
    {
        int fd = open((board.dir() + "/disk0").c_str(), O_WRONLY);
        ASSERT_EQ(pwrite(fd, before.data(), before.size(), 0), (ssize_t)before.size());
        close(fd);
    }
    t.fake(d0 + "," + disk_text(board, 3, 20000));
    t.start({"-t", "2", "-i", "1", "-R", "2"}, false);
    RunResult r = t.finish();
    SCOPED_TRACE(r.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.contains("/dev/sata : \n (0) 41300 sectors\n (1) 20000 sectors\n (2) 0 sectors\n"));
    EXPECT_TRUE(r.contains("Write Test : off\n"));
    EXPECT_TRUE(r.contains("]W 0,0,0,0 R "));  // a report line
    EXPECT_TRUE(r.contains(" W: 0, 0, 0, 0 sectors\n"));
    EXPECT_TRUE(r.contains("Err - 0, 0, 0, 0\n"));
    // Both disks were given reads (whether the last ones finished before the
    // end depends on the machine's load), no writes.
    EXPECT_GT(queue_r(r.out, 0, "FRLQ"), 0);
    EXPECT_GT(queue_r(r.out, 1, "FRLQ"), 0);
    EXPECT_EQ(queue_r(r.out, 0, "FWQ "), 0);
    EXPECT_FALSE(r.contains("====== Port 2"));
    EXPECT_TRUE(r.contains("FWQ  - R:0, W:0, Sz:32\n"));
    EXPECT_TRUE(r.contains("Total Frames : 0 0 0 0\n"));
    EXPECT_EQ(Board::file_read(board.dir() + "/disk0", 0, before.size()), before);
}

TEST(Satatest, WriteTestPutsTheWriteBufferOnTheFirstDisk) {
    Board board;
    Satatest t(board);
    std::vector<uint8_t> block = sata_test::pattern(4130 * 512, 9);
    board.phys_write(0x0B000000, block.data(), block.size());
    t.fake(disk_text(board, 1, 41300) + "," + disk_text(board, 2, 41300));
    t.start({"-w", "-n", "-W", "2", "-i", "1"}, true);
    // Until a report shows bytes written on the first disk.
    bool written = t.wait_for_line([](const std::string& line) {
        size_t at = line.find("]W ");
        return at != std::string::npos && line.compare(at, 5, "]W 0,") != 0;
    });
    ASSERT_TRUE(written);
    t.type("q");
    RunResult r = t.finish();
    SCOPED_TRACE(r.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.contains("Write Block Size : 4130\nWrite Blocks / Sec : 2\n"));
    EXPECT_TRUE(r.contains("R: 0, 0, 0, 0 W: "));
    EXPECT_FALSE(r.contains(" W: 0, 0, 0, 0 sectors"));
    EXPECT_EQ(Board::file_read(board.dir() + "/disk1", 0, block.size()), block);
    EXPECT_EQ(Board::file_read(board.dir() + "/disk2", 0, 4096), std::vector<uint8_t>(4096, 0));
}

TEST(Satatest, QuitKeyOnTheTerminalEndsTheRunAndRestoresTheTerminal) {
    Board board;
    Satatest t(board);
    t.fake(disk_text(board, 0, 41300));
    t.start({"-R", "1", "-i", "0"}, true);
    tcflag_t cooked = t.lflag();
    ASSERT_TRUE(t.wait_for("[R]Thread Start"));
    EXPECT_EQ(t.lflag() & (ICANON | ECHO | ISIG), 0u);
    t.type("x");  // other keys are ignored
    t.type("q");
    RunResult r = t.finish();
    SCOPED_TRACE(r.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.contains("Total - "));
    EXPECT_TRUE(r.contains("====== Port 0"));
    EXPECT_EQ(t.lflag(), cooked);
    EXPECT_NE(cooked & ICANON, 0u);
}

TEST(Satatest, ARunShorterThanASecondEndsWithItsFigures) {
    Board board;
    Satatest t(board);
    t.fake(disk_text(board, 0, 41300));
    t.start({}, true);
    t.type("q");  // waiting before the program even reads the terminal
    RunResult r = t.finish();
    SCOPED_TRACE(r.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.contains("Total - "));
    EXPECT_TRUE(r.contains("Avg - R: "));
    EXPECT_TRUE(r.contains("Frames/Sec : 0 0 0 0\n"));
    EXPECT_TRUE(r.contains("Avg : 0.000000 msec/time"));
}

TEST(Satatest, WithoutDisksTheThreadsStayIdleAndTheTotalsAreZero) {
    Board board;
    Satatest t(board);
    t.fake("none");
    t.start({"-t", "1", "-w", "-p"}, false);
    RunResult r = t.finish();
    SCOPED_TRACE(r.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.contains("[SATA] No HD connected!"));
    EXPECT_TRUE(r.contains("R: 0, 0, 0, 0 W: 0, 0, 0, 0 sectors\n"));
    EXPECT_FALSE(r.contains("====== Port"));
}

TEST(Satatest, StartFailuresEndWithAnErrorStatus) {
    struct Case {
        std::vector<std::string> args;
        bool fake;     // on the fake driver, else the real one (absent here)
        bool physmem;  // with physical memory, else a missing file
        int status;
        const char* text;
    } cases[] = {
        {{"-t", "1"}, false, true, 1, "cannot open /dev/sata"},
        {{"-t", "1"}, true, false, 255, "mm_init() failed!"},
        {{"-b", "9000"}, true, true, 2, "bad value for -b"},
        {{"extra"}, true, true, 2, "usage: satatest"},
    };
    if (access("/dev/sata", F_OK) == 0) GTEST_SKIP() << "a SATA driver is present";
    for (const Case& c : cases) {
        Board board;
        Satatest t(board);
        if (c.fake) t.fake(disk_text(board, 0, 41300));
        if (!c.physmem) t.physmem(board.dir() + "/missing");
        t.start(c.args, false);
        RunResult r = t.finish();
        SCOPED_TRACE(r.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.contains(c.text));
    }
}

}  // namespace
