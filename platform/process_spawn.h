// Child processes with piped standard streams, the layer's own form of the
// process start the utility library's pipes were designed against.
//
// A command line is split into an argument vector by the Windows rules and
// the program is run directly, never through a shell. Pipe ends are
// close-on-exec; a child receives its three standard streams and no other
// descriptor of this process. Linux lets a child be reaped once: the exit
// status is kept by the process object, which can be asked for it any
// number of times. Writing into a pipe whose reader has gone fails with
// ERROR_BROKEN_PIPE instead of raising SIGPIPE.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win_sync.h"
#include "platform/win_types.h"

namespace zt_platform {

// The arguments of a command line, as a child built with the usual C
// runtime sees them: white space separates arguments outside double quotes;
// 2n backslashes before a quote give n backslashes and the quote opens or
// closes a quoted run, 2n+1 give n backslashes and a literal quote;
// backslashes before anything else are literal; "" inside a quoted run is a
// literal quote. The first argument (the program) ends at the first white
// space outside quotes, with no backslash rules.
std::vector<std::string> splitCommandLine(const std::string& line);

// One argument in the form splitCommandLine reads back unchanged: plain when
// it has no white space or quote and is not empty, else in double quotes
// with quotes and the backslashes before them escaped.
std::string quoteArgument(const std::string& argument);

// The environment a child gets: this process's entries, each addition
// ("NAME=value") in place of an entry of the same name, the rest kept. The
// entries are in byte order of the whole texts where this process's were.
std::vector<std::string> childEnvironment(const char* const* additions);

// An anonymous pipe as two handles of the files facility (ReadFile,
// WriteFile, CloseHandle), both close-on-exec. FALSE with the last error set
// on failure.
BOOL createPipe(HANDLE* readEnd, HANDLE* writeEnd);

// A started child. Dropping the last reference to a child that still runs
// leaves it running and reaps it when it ends, so it never stays a zombie.
class ChildProcess {
public:
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t id() const { return m_pid; }
    // WAIT_OBJECT_0 once the child has ended, WAIT_TIMEOUT while it runs
    // after `ms` (INFINITE waits without limit, 0 only looks), WAIT_FAILED
    // with the last error set.
    DWORD wait(DWORD ms);
    // The exit status of an ended child (128 + the signal that killed one);
    // STILL_ACTIVE (259) while it runs. FALSE only for a failed look.
    BOOL exitCode(DWORD* code);

private:
    friend std::shared_ptr<ChildProcess> spawnProcess(const char*, const std::vector<std::string>*, HANDLE, HANDLE,
                                                      HANDLE);
    explicit ChildProcess(pid_t pid) : m_pid(pid) {}
    // 1 ended (status kept), 0 running, -1 failed with the last error set.
    int reap(bool block);

    pid_t m_pid;
    bool m_ended = false;
    DWORD m_code = 0;
};

// Starts the command line (split as above; a program without '/' is looked
// up in PATH) with the environment given (null: this process's) and the
// handles of the files facility as its standard input, output and error
// (INVALID_HANDLE_VALUE: this process's own stream of that kind). Null with
// the last error set when it cannot start (ERROR_FILE_NOT_FOUND for a
// missing program, ERROR_INVALID_PARAMETER for an empty line).
std::shared_ptr<ChildProcess> spawnProcess(const char* commandLine, const std::vector<std::string>* environment,
                                           HANDLE input, HANDLE output, HANDLE error);

}  // namespace zt_platform
