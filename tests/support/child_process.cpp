/*
 * Forks and executes a program with its standard streams on pipes or a pseudo-terminal, then
 * gathers what it prints and how it ends. The ChildProcess constructor prepares arguments and
 * environment before the fork and learns through a separate report pipe whether exec worked. From
 * then on write(), outputSoFar(), waitFor() and wait() read output through drain(), which appends
 * to m_result. The child is reaped once, mostly by running(), and m_reaped then keeps later calls
 * from signalling a pid that is no longer its own. runProgram(), runTool() and shellOutput() wrap
 * one start and one wait().
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace zt_test {

std::vector<std::string> emulatorWords() {
    std::vector<std::string> words;
#ifdef ZT_TEST_EMULATOR
    // The build hands the emulator as one text, its words separated by '|'.
    std::string list = ZT_TEST_EMULATOR;
    std::size_t start = 0;
    // Empty words are dropped: "a||b|" gives a and b, because the second bar sits at start itself
    // and the last one leaves start at the end of the text.
    for (std::size_t bar; (bar = list.find('|', start)) != std::string::npos; start = bar + 1)
        if (bar > start) words.push_back(list.substr(start, bar - start));
    if (start < list.size()) words.push_back(list.substr(start));
#endif
    return words;
}

// A timed-out child also has its signal set to SIGKILL, so timedOut is asked first. Each stream is
// cut to its first 4000 bytes.
std::string ProgramResult::describe() const {
    std::ostringstream text;
    if (!started)
        text << "not started";
    else if (timedOut)
        text << "killed after its time-out";
    else if (signal)
        text << "ended by signal " << signal;
    else
        text << "exit status " << exitStatus;
    if (!out.empty()) text << "\n--- standard output:\n" << out.substr(0, 4000);
    if (!err.empty()) text << "\n--- standard error:\n" << err.substr(0, 4000);
    return text.str();
}

namespace {

std::vector<std::string> childEnvironment(const ProgramRun& run) {
    // A map keeps one entry per name, so a change replaces the inherited value and a later change
    // replaces an earlier one.
    std::map<std::string, std::string> vars;
    if (!run.cleanEnvironment)
        for (char** e = environ; *e; ++e) {
            const char* eq = std::strchr(*e, '=');
            if (eq) vars[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
        }
    for (const std::string& change : run.env) {
        // Split at the first '=' only: "A=b=c" sets A to "b=c", and "A=" sets an empty value where
        // a bare "A" removes the variable.
        std::size_t eq = change.find('=');
        if (eq == std::string::npos)
            vars.erase(change);
        else
            vars[change.substr(0, eq)] = change.substr(eq + 1);
    }
    std::vector<std::string> out;
    for (auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

// The result borrows the strings' storage, so words must outlive it and stay unchanged. execve()
// needs the null pointer at the end.
std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> p;
    for (auto& w : words) p.push_back(w.data());
    p.push_back(nullptr);
    return p;
}

// Setting the descriptor to -1 makes a second call do nothing, so closeAll and the destructor can
// run after some ends are already closed.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const ProgramRun& run) {
    std::vector<std::string> argv;
    // The emulator's words come first, so argv[0] is then the emulator and the program becomes one
    // of its arguments.
    if (run.built) argv = emulatorWords();
    argv.push_back(run.program);
    argv.insert(argv.end(), run.args.begin(), run.args.end());
    std::vector<std::string> envp = childEnvironment(run);
    // Built before the fork, since allocating memory is not async-signal-safe in the child.
    std::vector<char*> argp = pointers(argv), envpp = pointers(envp);
    // The program is looked up in the child's PATH the way a shell would.
    std::string path;
    for (auto& e : envp)
        if (e.rfind("PATH=", 0) == 0) path = e.substr(5);

    // in, out and err: [0] the child's end, [1] the test's (for in the other
    // way round, as pipe() hands them). On a terminal all three are its two
    // sides.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1], &report[0], &report[1]}) closeFd(*fd);
    };
    if (run.terminal) {
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            m_result.err = std::string("openpty: ") + std::strerror(errno);
            return;
        }
        // openpty() takes no close-on-exec flag, so it is set here; otherwise the program would
        // inherit both sides beyond its three standard streams.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        m_terminal = slave;
        in[0] = out[1] = -1;
        // A second descriptor for the master lets the input be closed while the output stays
        // readable. Both share their status flags, so the O_NONBLOCK set below on m_out holds for
        // m_in too.
        in[1] = fcntl(master, F_DUPFD_CLOEXEC, 0);
        out[0] = master;
    } else if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
        m_result.err = std::string("pipe: ") + std::strerror(errno);
        closeAll();
        return;
    }
    // The write end closes by itself when exec succeeds, so the test reads either an end of file
    // or the errno of the step that failed.
    if (pipe2(report, O_CLOEXEC)) {
        m_result.err = std::string("pipe: ") + std::strerror(errno);
        closeAll();
        return;
    }
    const std::string workDir = run.workDir;
    const std::string inputFile = run.terminal ? std::string() : run.inputFile;
    const std::string outputFile = run.terminal ? std::string() : run.outputFile;
    const int terminal = m_terminal;
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        int failure = 0;
        if (terminal >= 0) {
            // Only a session leader without a controlling terminal can take one with TIOCSCTTY, so
            // the new session comes first.
            setsid();
            if (ioctl(terminal, TIOCSCTTY, 0) != 0) failure = errno;
            dup2(terminal, 0);
            dup2(terminal, 1);
            dup2(terminal, 2);
        } else {
            // dup2() leaves close-on-exec off on the copies, so 0, 1 and 2 survive exec while the
            // pipe ends they came from close.
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            if (!inputFile.empty()) {
                int fd = open(inputFile.c_str(), O_RDONLY);
                if (fd < 0 || dup2(fd, 0) < 0) failure = errno;
            }
            if (!failure && !outputFile.empty()) {
                int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd < 0 || dup2(fd, 1) < 0) failure = errno;
            }
        }
        // Done after the redirections: relative inputFile and outputFile names count from the
        // test's folder, but a relative program path from workDir.
        if (!failure && !workDir.empty() && chdir(workDir.c_str()) != 0) failure = errno;
        // An ignored SIGPIPE would be inherited through exec, so its default action is restored
        // first.
        if (!failure) {
            ::signal(SIGPIPE, SIG_DFL);
            if (std::strchr(argp[0], '/')) {
                execve(argp[0], argp.data(), envpp.data());
            } else {
                // A bare name: each PATH entry in turn.
                const char* p = path.empty() ? "/usr/local/bin:/usr/bin:/bin" : path.c_str();
                char candidate[4096];
                while (*p) {
                    const char* colon = std::strchr(p, ':');
                    std::size_t len = colon ? static_cast<std::size_t>(colon - p) : std::strlen(p);
                    std::size_t nameLen = std::strlen(argp[0]);
                    // Empty entries are skipped, as are those too long for the buffer. For
                    // "/usr/bin" and "ls" the sum is 8 + 1 + 2 = 11, and the strict comparison
                    // leaves room for the final null that the second copy brings along.
                    if (len && len + 1 + nameLen < sizeof candidate) {
                        std::memcpy(candidate, p, len);
                        candidate[len] = '/';
                        std::memcpy(candidate + len + 1, argp[0], nameLen + 1);
                        execve(candidate, argp.data(), envpp.data());
                    }
                    p += len;
                    if (*p == ':') ++p;
                }
            }
            // execve() returns only on failure, so the program has not been started when this line
            // is reached.
            failure = errno;
        }
        ssize_t ignored = ::write(report[1], &failure, sizeof failure);
        (void)ignored;
        // _exit() skips the exit handlers and stdio buffers copied from the test, which exit()
        // would run and flush a second time.
        _exit(127);
    }
    // The test must drop its copies of the child's ends: with report[1] open the read below would
    // never see an end of file, nor would drain() on the output pipes.
    closeFd(in[0]);
    closeFd(out[1]);
    closeFd(err[1]);
    closeFd(report[1]);
    if (pid < 0) {
        m_result.err = std::string("fork: ") + std::strerror(errno);
        closeAll();
        return;
    }
    int failure = 0;
    ssize_t n;
    // Waits until the child has either executed the program (0 bytes) or reported an errno (a
    // whole int).
    do n = ::read(report[0], &failure, sizeof failure);
    while (n < 0 && errno == EINTR);
    closeFd(report[0]);
    if (n == sizeof failure) {
        // exec (or a redirection before it) failed: the child has exited
        // with 127.
        waitpid(pid, nullptr, 0);
        // m_pid is still -1 here, so started() is false and wait() returns this message at once.
        m_result.err = argv[0] + ": " + std::strerror(failure);
        closeAll();
        return;
    }
    m_pid = pid;
    m_in = in[1];
    m_out = out[0];
    m_err = err[0];
    // drain() reads until nothing is left, which needs a read that gives EAGAIN instead of
    // blocking.
    fcntl(m_out, F_SETFL, O_NONBLOCK);
    if (m_err >= 0) fcntl(m_err, F_SETFL, O_NONBLOCK);
    m_result.started = true;
    if (!run.input.empty()) write(run.input);
}

ChildProcess::~ChildProcess() {
    closeFd(m_in);
    // A reaped pid may already belong to another process, so it is never signalled.
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    closeFd(m_out);
    closeFd(m_err);
    closeFd(m_terminal);
}

bool ChildProcess::write(const std::string& text) {
    std::size_t done = 0;
    // Standard input is written while the output is drained, so a child that
    // answers as it reads never blocks the test.
    while (done < text.size() && m_in >= 0) {
        // poll() ignores negative descriptors, so an output that has already closed needs no
        // special case.
        pollfd fds[3] = {{m_in, POLLOUT, 0}, {m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        if (poll(fds, 3, 1000) < 0 && errno != EINTR) return false;
        if (fds[0].revents & (POLLERR | POLLHUP)) {
            closeFd(m_in);
            return false;
        }
        if (fds[0].revents & POLLOUT) {
            ssize_t n = ::write(m_in, text.data() + done, text.size() - done);
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                closeFd(m_in);
                return false;
            }
            if (n > 0) done += static_cast<std::size_t>(n);
        }
        if (fds[1].revents || fds[2].revents) drain(0);
    }
    // An empty text counts as written even when the input is closed.
    return done == text.size();
}

void ChildProcess::closeInput() { closeFd(m_in); }

void ChildProcess::signal(int sig) {
    if (m_pid > 0 && !m_reaped) ::kill(m_pid, sig);
}

bool ChildProcess::running() {
    if (m_pid <= 0 || m_reaped) return false;
    // Returns 0 while the child lives. Once it has ended, the status stays in m_status for wait()
    // to decode.
    if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) m_reaped = true;
    return !m_reaped;
}

void ChildProcess::drain(int waitMs) {
    pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    if (m_out < 0 && m_err < 0) return;
    if (poll(fds, 2, waitMs) <= 0) return;
    int* ends[2] = {&m_out, &m_err};
    std::string* texts[2] = {&m_result.out, &m_result.err};
    for (int i = 0; i < 2; ++i) {
        if (*ends[i] < 0 || !fds[i].revents) continue;
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(*ends[i], buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            // EAGAIN means empty for now, and EINTR leaves the rest to the next call. An end of
            // file or another error closes this end for good.
            if (n == 0 || (errno != EINTR && errno != EAGAIN)) closeFd(*ends[i]);
            break;
        }
    }
}

const std::string& ChildProcess::outputSoFar() {
    drain(0);
    // This refers to the live buffer, which later calls append to; copy it to compare two moments.
    return m_result.out;
}

bool ChildProcess::waitFor(const std::function<bool(const std::string&)>& seen, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        drain(0);
        // Tested before the deadline, so even a zero timeout looks at the output once.
        if (seen(m_result.out)) return true;
        // Once it has ended, what it wrote before is all there is.
        if (!running()) {
            drain(0);
            return seen(m_result.out);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // drain() returns at once when both ends are closed, so a sleep paces the loop instead.
        // Otherwise the wait is capped at 50 ms so that running() is asked again soon.
        if (m_out < 0 && m_err < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        else
            drain(static_cast<int>(std::min<long long>(left.count(), 50)));
    }
}

ProgramResult ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (m_pid <= 0) return m_result;
    closeFd(m_in);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Output first: a child writing more than a pipe holds ends only once read.
    while (m_out >= 0 || m_err >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        drain(static_cast<int>(std::min<long long>(left.count(), 100)));
        // A child that has ended but left a grandchild holding the pipes.
        if (!running()) {
            drain(0);
            break;
        }
    }
    while (!m_reaped) {
        // Asked before the deadline, so a child that has already ended is not marked as timed out.
        if (!running()) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            m_result.timedOut = true;
            waitpid(m_pid, &m_status, 0);
            m_reaped = true;
            break;
        }
        drain(10);
    }
    drain(0);
    // m_status comes from running() or from the kill above. Only one branch applies, so exitStatus
    // stays -1 for a child ended by a signal.
    if (WIFEXITED(m_status)) {
        m_result.exitStatus = WEXITSTATUS(m_status);
    } else if (WIFSIGNALED(m_status)) {
        m_result.signal = WTERMSIG(m_status);
    }
    return m_result;
}

ProgramResult runProgram(const ProgramRun& run) {
    ChildProcess child(run);
    return child.wait(run.timeout);
}

ProgramResult runTool(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                      std::chrono::milliseconds timeout) {
    ProgramRun run;
    run.timeout = timeout;
    run.program = program;
    run.args = args;
    run.input = input;
    run.built = false;
    return runProgram(run);
}

std::string shellOutput(const std::string& command, const std::string& input) {
    // The exit status and standard error are dropped, so a command that fails silently looks like
    // one that printed nothing.
    return runTool("/bin/sh", {"-c", command}, input).out;
}

}  // namespace zt_test
