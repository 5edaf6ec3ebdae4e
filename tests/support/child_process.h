// Runs a program as a child process for a test: its arguments, environment,
// standard input, working folder and a time-out, with standard output and
// standard error collected apart. A program of this build runs through the
// board's emulator when the build is a cross build (ZT_TEST_EMULATOR), so a
// test names the program and never the emulator.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zt_test {

struct ProgramRun {
    std::string program;            // a path, or a bare name looked up in PATH
    std::vector<std::string> args;  // without the program's own name
    // Environment changes over the test's own: "NAME=VALUE" sets, a bare
    // "NAME" removes. With cleanEnvironment the child gets only these.
    std::vector<std::string> env;
    bool cleanEnvironment = false;
    std::string input;    // written to standard input, which is then closed
    std::string workDir;  // empty: the test's own
    // Standard input read from this file (or folder) instead of a pipe.
    std::string inputFile;
    // Standard output written to this file (made when missing, emptied
    // otherwise) instead of being collected.
    std::string outputFile;
    // Standard input, output and error on a new pseudo-terminal, which
    // becomes the controlling terminal of the child's own session. What it
    // prints arrives in out with the terminal's line ends ("\r\n"); write()
    // types on it. inputFile and outputFile do not apply.
    bool terminal = false;
    std::chrono::milliseconds timeout{60000};
    // A program of this build: run through the board's emulator when the
    // tests run under one. System programs (curl, tar, md5sum) leave it false.
    bool built = true;
};

struct ProgramResult {
    bool started = false;   // false: the program could not be started (see out/err)
    bool timedOut = false;  // killed after the time-out
    int exitStatus = -1;    // the exit status, -1 when it did not exit
    int signal = 0;         // the signal that ended it, 0 when it exited
    std::string out;
    std::string err;

    bool exitedWith(int status) const { return started && signal == 0 && exitStatus == status; }
    // One line for a failed expectation: how it ended and what it printed.
    std::string describe() const;
};

// Runs the program to its end (or its time-out) and collects everything.
ProgramResult runProgram(const ProgramRun& run);

// A program of the system (curl, md5sum, tar), never through the emulator,
// with the test's environment and input on its standard input. Such tools
// bring their own time limits (curl -m), so the time-out is generous.
ProgramResult runTool(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input = std::string(),
                      std::chrono::milliseconds timeout = std::chrono::minutes(5));

// What a shell command line prints on standard output (/bin/sh -c), given
// input on its standard input, for the system tools a test compares with
// (ps, free, date, base64).
std::string shellOutput(const std::string& command, const std::string& input = std::string());

// A child that runs beside the test (a server, a service, a program the test
// talks to while it runs). It is killed and reaped when the object goes,
// unless it has been waited for.
class ChildProcess {
public:
    // Starts the program with pipes to its standard input, output and error.
    // run.input is written at once; the time-out counts from wait().
    explicit ChildProcess(const ProgramRun& run);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // Writes more to its standard input; false when the pipe is closed.
    bool write(const std::string& text);
    void closeInput();
    void signal(int sig);
    // Whether it is still running (reaps it when it has ended).
    bool running();
    // Closes its standard input and collects its output until it ends or
    // timeout passes (then it is killed with SIGKILL).
    ProgramResult wait(std::chrono::milliseconds timeout);
    // What it has printed so far, without waiting for its end (non-blocking).
    const std::string& outputSoFar();
    // Collects its output until seen(output so far) holds (true), or until it
    // ends or timeout passes without that (false). It keeps running.
    bool waitFor(const std::function<bool(const std::string&)>& seen, std::chrono::milliseconds timeout);
    // The test's side of the pseudo-terminal (run.terminal), held open until
    // the object goes so that its settings can be read after the child
    // ended; -1 without one.
    int terminal() const { return m_terminal; }

private:
    void drain(int waitMs);

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    int m_terminal = -1;
    bool m_reaped = false;
    int m_status = 0;
    ProgramResult m_result;
};

// The emulator words of the build's tests ("qemu-ppc -L /sysroot"), empty
// for a native build.
std::vector<std::string> emulatorWords();

}  // namespace zt_test
