/*
 * Runs a program with pipes on its three standard streams and serves them all from one poll loop,
 * so that neither process blocks on a full pipe while the other waits. The loop ends when both
 * outputs reach end of file or the time is up, and then the child is reaped.
 */
#include "program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <sstream>

#ifndef PAGES2_EMULATOR
#define PAGES2_EMULATOR ""
#endif

program_result run_program(const std::string& path, const std::vector<std::string>& env, const std::string& input,
                           int timeout_ms, const std::string& dir) {
    program_result r;
    std::vector<std::string> argv;
    std::istringstream emu(PAGES2_EMULATOR);
    // The emulator setting may carry options; each word becomes an argument ahead of the program's
    // path.
    for (std::string w; emu >> w;) argv.push_back(w);
    argv.push_back(path);

    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // If the child kept its copy of in[1], it would never see the end of its own input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> cargv, cenv;
        for (std::string& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        std::vector<std::string> e = env;
        for (std::string& s : e) cenv.push_back(s.data());
        cenv.push_back(nullptr);
        // The emulator is found through the test's own PATH.
        execvpe(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) return r;

    // A child may exit without reading its input; the write then fails with EPIPE instead of
    // killing the test.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    int to_child = in[1];
    if (input.empty()) {
        close(to_child);
        to_child = -1;
    }
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    if (to_child >= 0) fcntl(to_child, F_SETFL, O_NONBLOCK);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        // poll skips negative descriptors, so a closed stream drops out while the others keep
        // their places.
        struct pollfd p[3] = {
            {out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}, {to_child, POLLOUT, 0}};
        if (poll(p, 3, left) <= 0) continue;
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            if (!p[i].revents) continue;
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n > 0)
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EAGAIN)
                (i == 0 ? out_open : err_open) = false;
        }
        if (to_child >= 0 && p[2].revents) {
            ssize_t n = write(to_child, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // Any error but a full pipe counts as all written, which closes the input.
            if (n < 0 && errno != EAGAIN) written = input.size();
            if (written == input.size()) {
                close(to_child);
                to_child = -1;
            }
        }
    }
    if (to_child >= 0) close(to_child);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed at the timeout did not exit normally, so it gives -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}
