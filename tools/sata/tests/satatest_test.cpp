// satatest as a user runs it: on the fake driver, with a terminal (a pty)
// or without one.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sata_fixture.h"

extern char** environ;

namespace {

using sata_test::Board;

constexpr int kTimeoutMs = 60000;

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

struct RunResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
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
        std::vector<std::string> argv;
        std::istringstream emu(SATATEST_EMULATOR);
        for (std::string w; emu >> w;) argv.push_back(w);
        argv.push_back(SATATEST_PATH);
        argv.insert(argv.end(), args.begin(), args.end());

        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (strncmp(*e, "ZT_", 3) != 0) env.push_back(*e);
        env.push_back("ZT_PHYSMEM_FILE=" + (pmem_.empty() ? board_.pmem() : pmem_));
        if (!fake_.empty()) env.push_back("ZT_SATA_FAKE=" + fake_);

        std::vector<char*> cargv, cenv;
        for (std::string& s : argv) cargv.push_back(s.data());
        cargv.push_back(nullptr);
        for (std::string& s : env) cenv.push_back(s.data());
        cenv.push_back(nullptr);

        int in = -1, out = -1, child_out = -1;
        if (tty) {
            ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
            out = master_;
        } else {
            int p[2];
            ASSERT_EQ(pipe(p), 0);
            out = p[0];
            child_out = p[1];
            in = open("/dev/null", O_RDONLY);
        }
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            if (tty) {
                setsid();
                ioctl(slave_, TIOCSCTTY, 0);
                dup2(slave_, 0);
                dup2(slave_, 1);
                dup2(slave_, 2);
                close(master_);
            } else {
                dup2(in, 0);
                dup2(child_out, 1);
                dup2(child_out, 2);
                close(out);
            }
            execve(cargv[0][0] == '/' ? cargv[0] : ("/usr/bin/" + argv[0]).c_str(), cargv.data(), cenv.data());
            _exit(127);
        }
        if (!tty) {
            close(in);
            close(child_out);
        }
        out_fd_ = out;
        started_ = now_ms();
    }

    // Reads output until `text` appears (true) or the program ends (false).
    bool wait_for(const std::string& text) {
        while (run_.out.find(text) == std::string::npos)
            if (!read_some()) return false;
        return true;
    }

    // Reads output until a whole line for which `want` holds appears.
    template <class Pred>
    bool wait_for_line(Pred want) {
        size_t from = 0;
        for (;;) {
            for (size_t nl; (nl = run_.out.find('\n', from)) != std::string::npos; from = nl + 1)
                if (want(run_.out.substr(from, nl - from))) return true;
            if (!read_some()) return false;
        }
    }

    void type(const char* keys) { ASSERT_EQ(write(master_, keys, strlen(keys)), (ssize_t)strlen(keys)); }

    // The terminal settings the program left on its pty.
    tcflag_t lflag() {
        termios t;
        EXPECT_EQ(tcgetattr(slave_, &t), 0);
        return t.c_lflag;
    }

    // Reads to the end and collects the exit status.
    RunResult finish() {
        while (read_some()) {
        }
        int st = 0;
        if (pid_ > 0 && waitpid(pid_, &st, 0) == pid_) run_.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        pid_ = -1;
        return run_;
    }

    ~Satatest() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0 && out_fd_ != master_) close(out_fd_);
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }

private:
    // One chunk of output; false at its end (or when the time is up, after
    // ending the program). A pty stays open while our own slave descriptor is,
    // so there the end is the program's exit, seen between short waits.
    bool read_some() {
        if (out_fd_ < 0) return false;
        for (;;) {
            long long left = started_ + kTimeoutMs - now_ms();
            if (left <= 0) {
                ADD_FAILURE() << "satatest did not end in time; output so far:\n" << run_.out;
                kill(pid_, SIGKILL);
                return false;
            }
            pollfd p = {out_fd_, POLLIN, 0};
            int rc = poll(&p, 1, left < 100 ? (int)left : 100);
            if (rc > 0) {
                char buf[4096];
                ssize_t n = read(out_fd_, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
                append(buf, (size_t)n);
                return true;
            }
            if (rc < 0 && errno != EINTR) return false;
            if (master_ >= 0 && exited()) {
                // Whatever it wrote before ending is readable now.
                pollfd q = {out_fd_, POLLIN, 0};
                while (poll(&q, 1, 0) > 0) {
                    char buf[4096];
                    ssize_t n = read(out_fd_, buf, sizeof buf);
                    if (n <= 0) break;
                    append(buf, (size_t)n);
                }
                return false;
            }
        }
    }

    // A terminal ends its lines in "\r\n"; keep the program's own "\n".
    void append(const char* buf, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (buf[i] != '\r' || master_ < 0) run_.out += buf[i];
    }

    bool exited() {
        if (pid_ <= 0) return true;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
        run_.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        pid_ = -1;
        return true;
    }

    Board& board_;
    std::string fake_, pmem_;
    pid_t pid_ = -1;
    int master_ = -1, slave_ = -1, out_fd_ = -1;
    long long started_ = 0;
    RunResult run_;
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
