/*
 * Runs programs from Windows-style command lines on top of posix_spawn and follows them with
 * waitpid. Quoting and splitting are two halves of one format: arguments quoted here and joined
 * with blanks come apart again when the spawn builds the child's argv. Pipe handles and a merged
 * environment block can be passed to the same spawn, which returns an object holding the pid.
 * Waiting, asking for the exit code and destruction all go through that object's one reaping
 * method, so they share the stored status.
 */
#include "platform/process_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/files_internal.h"
#include "platform/win_files.h"
#include "platform/win_error.h"
#include "platform/win_thread.h"

extern char** environ;

namespace zt_platform {

namespace {

// Splitting and quoting both use this set. If they differed, an argument could be left unquoted
// and then be split in two.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v'; }

// The search starts at the second character, so "=C:=C:\dir" has the name "=C:". An entry without
// a later '=' is all name.
std::string nameOf(const std::string& entry) {
    // A leading '=' belongs to the name (the system's own "=X:" entries).
    const std::size_t eq = entry.find('=', 1);
    return eq == std::string::npos ? entry : entry.substr(0, eq);
}

// Closes a descriptor this file made for a spawn, whatever happens.
struct OwnedFd {
    int fd = -1;
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::vector<std::string> splitCommandLine(const std::string& line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n && isBlank(line[i])) ++i;
    if (i == n) return args;

    // The program: quotes group, backslashes are plain characters.
    std::string program;
    bool quoted = false;
    // The quotes themselves are dropped: "C:\my dir\a.exe" x gives C:\my dir\a.exe as the program.
    // A quote that is never closed takes in the rest of the line.
    for (; i < n; ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && isBlank(c)) {
            break;
        } else {
            program += c;
        }
    }
    args.push_back(program);

    for (;;) {
        while (i < n && isBlank(line[i])) ++i;
        if (i == n) break;
        std::string arg;
        quoted = false;
        while (i < n) {
            const char c = line[i];
            if (c == '\\') {
                std::size_t slashes = 0;
                // The whole run is counted first, because its meaning depends on the character
                // after it.
                while (i < n && line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && line[i] == '"') {
                    // Three backslashes and a quote give one backslash and a literal quote, which
                    // is consumed here. Four give two backslashes, and the quote stays in place
                    // for the next turn of the loop, where it opens or closes a run.
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                // The run stays open after a doubled quote, so "a""b c" is the single argument a"b
                // c.
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && isBlank(c)) break;
            arg += c;
            ++i;
        }
        // Added even when empty, so that "" on the line yields an empty argument.
        args.push_back(arg);
    }
    return args;
}

std::string quoteArgument(const std::string& argument) {
    const bool plain = !argument.empty() &&
                       std::none_of(argument.begin(), argument.end(), [](char c) { return isBlank(c) || c == '"'; });
    if (plain) return argument;
    std::string out = "\"";
    // Backslashes are held back until the next character shows whether they need doubling.
    std::size_t slashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') {
            // The held backslashes are doubled and one more escapes the quote: a\"b has one before
            // its quote, so three are written.
            out.append(slashes * 2 + 1, '\\');
        } else {
            out.append(slashes, '\\');
        }
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, '\\');  // the closing quote must stay a quote
    out += '"';
    return out;
}

std::vector<std::string> childEnvironment(const char* const* additions) {
    std::vector<std::string> added;
    for (const char* const* a = additions; a && *a; ++a) added.emplace_back(*a);
    // The merge below walks the additions once and relies on this order.
    std::sort(added.begin(), added.end());

    std::vector<std::string> parent;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        const std::string name = nameOf(entry);
        const bool replaced =
            std::any_of(added.begin(), added.end(), [&](const std::string& a) { return nameOf(a) == name; });
        if (!replaced) parent.push_back(std::move(entry));
    }

    std::vector<std::string> block;
    block.reserve(parent.size() + added.size());
    std::size_t p = 0;
    // Before each addition go the parent entries that sort no later than it: B=1 and D=1 with the
    // addition C=2 give B=1, C=2, D=1. The parent's entries are not sorted here and keep their own
    // order.
    for (const std::string& a : added) {
        while (p < parent.size() && parent[p] <= a) block.push_back(parent[p++]);
        block.push_back(a);
    }
    while (p < parent.size()) block.push_back(parent[p++]);
    return block;
}

BOOL createPipe(HANDLE* readEnd, HANDLE* writeEnd) {
    if (!readEnd || !writeEnd) return pf::fail(ERROR_INVALID_PARAMETER);
    int fds[2];
    // The flag is set as the pipe is made, so a program started by another thread at that moment
    // cannot inherit the ends.
    if (::pipe2(fds, O_CLOEXEC) != 0) return pf::fail(Win32ErrorFromErrno(errno));
    auto r = std::make_shared<pf::OpenFile>();
    r->fd = fds[0];
    r->access = GENERIC_READ;
    r->pipe = true;
    auto w = std::make_shared<pf::OpenFile>();
    w->fd = fds[1];
    w->access = GENERIC_WRITE;
    w->pipe = true;
    *readEnd = pf::addHandle(std::move(r));
    *writeEnd = pf::addHandle(std::move(w));
    return TRUE;
}

ChildProcess::~ChildProcess() {
    if (m_ended || reap(false) != 0) return;
    // Still running: it keeps running, and a thread of its own collects it
    // when it ends.
    const pid_t pid = m_pid;
    // The pid is captured by value because this object is gone while the thread still waits.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

int ChildProcess::reap(bool block) {
    // Once reaped, the pid may be given to an unrelated process, so it must not be waited for
    // again.
    if (m_ended) return 1;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    // Only a look without blocking returns 0, and it means the child still runs.
    if (r == 0) return 0;
    if (r < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return -1;
    }
    m_ended = true;
    // An exit with 3 is stored as 3, and a death by signal 9 as 137.
    m_code = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                               : static_cast<DWORD>(128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
    return 1;
}

DWORD ChildProcess::wait(DWORD ms) {
    if (ms == INFINITE) {
        return reap(true) == 1 ? WAIT_OBJECT_0 : WAIT_FAILED;
    }
    // waitpid has no timeout, so a limited wait looks every 5 ms, or sooner when less time is
    // left. The look comes before the deadline check, so a wait of 0 still notices a child that
    // has ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const int r = reap(false);
        if (r == 1) return WAIT_OBJECT_0;
        if (r < 0) return WAIT_FAILED;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return WAIT_TIMEOUT;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(5), deadline - now));
    }
}

BOOL ChildProcess::exitCode(DWORD* code) {
    if (!code) return pf::fail(ERROR_INVALID_PARAMETER);
    const int r = reap(false);
    if (r < 0) return FALSE;
    *code = r == 1 ? m_code : STILL_ACTIVE;
    return TRUE;
}

std::shared_ptr<ChildProcess> spawnProcess(const char* commandLine, const std::vector<std::string>* environment,
                                           HANDLE input, HANDLE output, HANDLE error) {
    const std::vector<std::string> args = splitCommandLine(commandLine ? commandLine : "");
    if (args.empty() || args[0].empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }

    // The child's ends, each copied above the standard descriptors so that
    // placing one on 0, 1 or 2 cannot overwrite another not yet placed.
    OwnedFd copies[3];
    const HANDLE handles[3] = {input, output, error};
    for (int k = 0; k < 3; ++k) {
        // Without a copy, no dup2 is queued for this stream and the child inherits this process's
        // own.
        if (handles[k] == INVALID_HANDLE_VALUE) continue;
        auto f = pf::lookupFile<pf::OpenFile>(handles[k]);
        if (!f || f->fd < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        // Each copy closes itself on every way out of the function, including the early returns.
        copies[k].fd = ::fcntl(f->fd, F_DUPFD_CLOEXEC, 3);
        if (copies[k].fd < 0) {
            SetLastError(Win32ErrorFromErrno(errno));
            return nullptr;
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0 || posix_spawnattr_init(&attributes) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    for (int k = 0; k < 3; ++k) {
        // The descriptor dup2 makes is not close-on-exec, so it survives into the program while
        // the copy does not.
        if (copies[k].fd >= 0) posix_spawn_file_actions_adddup2(&actions, copies[k].fd, k);
    }
    // Nothing of this process beyond the standard streams reaches the child,
    // whether or not it was opened close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The child starts with no blocked signal and SIGPIPE at its default,
    // whatever this thread had.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    // argv points into the strings of args, which must stay unchanged until the spawn has
    // returned.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (environment) {
        for (const std::string& e : *environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    char** env = environment ? envp.data() : environ;

    pid_t pid = -1;
    const bool search = args[0].find('/') == std::string::npos;
    const int rc = search ? posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), env)
                          : posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The spawn functions return the error number itself, so errno is not consulted.
    if (rc != 0) {
        SetLastError(pf::fileError(rc));
        return nullptr;
    }
    // The constructor is private, which rules out make_shared.
    return std::shared_ptr<ChildProcess>(new ChildProcess(pid));
}

}  // namespace zt_platform
