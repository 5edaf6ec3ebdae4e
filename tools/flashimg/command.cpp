/*
 * Runs a child with fork and execvp, optionally gathers its two output streams through pipes, and
 * hands back the wait status, which the two small functions at the end test or put into words.
 * With capture the parent reads both pipes to their end before it waits, so a child that writes
 * more than a pipe holds does not block. A child over the limit is killed but still waited for, so
 * it leaves no zombie.
 */
#include "command.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int wait_child(pid_t pid, int* wstatus) {
    while (waitpid(pid, wstatus, 0) < 0) {
        if (errno != EINTR) return COMMAND_START_FAILED;
    }
    return 0;
}

void close_pair(int fd[2]) {
    if (fd[0] >= 0) close(fd[0]);
    if (fd[1] >= 0) close(fd[1]);
    fd[0] = fd[1] = -1;
}

// Reads both pipes until both are at end; false when `limit` was passed.
bool collect(int out_fd, int err_fd, std::string capture[2], size_t limit) {
    // Both pipes are watched together: reading one to its end first would hang if the child filled
    // the other.
    struct pollfd p[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = 2;
    char buf[16384];
    while (open_count > 0) {
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return true;  // the child is still waited for by the caller
        }
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // poll skips a negative descriptor, so the ended pipe stays quiet while the other
                // goes on.
                p[i].fd = -1;
                --open_count;
                continue;
            }
            // Checked before appending: with limit 10, 8 bytes held and 3 read, the 3 are dropped.
            if (capture[0].size() + capture[1].size() + (size_t)n > limit) return false;
            capture[i].append(buf, (size_t)n);
        }
    }
    return true;
}

}  // namespace

int command_run(const char* const argv[], bool c_locale, std::string capture[2], size_t limit, int* wstatus) {
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if (capture && (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)) {
        int saved = errno;
        close_pair(out_pipe);
        close_pair(err_pipe);
        errno = saved;
        return COMMAND_START_FAILED;
    }
    // Our buffered text must come out before whatever the child writes to the same streams.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        int saved = errno;
        close_pair(out_pipe);
        close_pair(err_pipe);
        errno = saved;
        return COMMAND_START_FAILED;
    }
    if (pid == 0) {
        if (capture) {
            dup2(out_pipe[1], STDOUT_FILENO);
            dup2(err_pipe[1], STDERR_FILENO);
            close_pair(out_pipe);
            close_pair(err_pipe);
        }
        if (c_locale) setenv("LC_ALL", "C", 1);
        execvp(argv[0], const_cast<char* const*>(argv));
        fprintf(stderr, "Can't run %s: %s\n", argv[0], strerror(errno));
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    if (!capture) return wait_child(pid, wstatus);

    // While the parent holds a write end open, that pipe never reaches its end.
    close(out_pipe[1]);
    close(err_pipe[1]);
    capture[0].clear();
    capture[1].clear();
    bool within = collect(out_pipe[0], err_pipe[0], capture, limit);
    if (!within) kill(pid, SIGKILL);
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (wait_child(pid, wstatus) != 0) return COMMAND_START_FAILED;
    return within ? 0 : COMMAND_TOO_MUCH;
}

bool command_succeeded(int wstatus) { return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0; }

void command_describe(int wstatus, char* out, size_t out_size) {
    if (WIFEXITED(wstatus))
        snprintf(out, out_size, "exit status %d", WEXITSTATUS(wstatus));
    else if (WIFSIGNALED(wstatus))
        snprintf(out, out_size, "signal %d", WTERMSIG(wstatus));
    else
        snprintf(out, out_size, "wait status %d", wstatus);
}
