// Runs one of the build's programs as a child process (through the board's
// emulator when the build is a cross build), with a text on its standard
// input, and collects its exit status and standard output.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

struct spawned {
    pid_t pid = -1;
    int in = -1;   // write end of the child's standard input
    int out = -1;  // read end of its standard output
};

// Starts prog with args; the child's standard error stays the test's.
inline spawned spawn_program(const std::string& prog, const std::vector<std::string>& args) {
    std::vector<std::string> all;
#ifdef ZT_TEST_EMULATOR
    // "qemu-ppc|-L|/sysroot": the emulator's words.
    std::string emu = ZT_TEST_EMULATOR;
    size_t start = 0;
    for (size_t semi; (semi = emu.find('|', start)) != std::string::npos; start = semi + 1)
        all.push_back(emu.substr(start, semi - start));
    all.push_back(emu.substr(start));
#endif
    all.push_back(prog);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2], out[2];
    spawned s;
    if (pipe2(in, O_CLOEXEC) != 0) return s;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return s;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    int rc = posix_spawnp(&s.pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        s.pid = -1;
        close(in[1]);
        close(out[0]);
        return s;
    }
    s.in = in[1];
    s.out = out[0];
    return s;
}

// Waits for the child; its exit status, or -1 when it did not exit normally.
inline int wait_program(spawned* s, std::string* output = nullptr) {
    if (s->in >= 0) {
        close(s->in);
        s->in = -1;
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    while (s->out >= 0 && (n = read(s->out, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    if (s->out >= 0) {
        close(s->out);
        s->out = -1;
    }
    if (output) *output = text;
    int status = 0;
    if (s->pid < 0 || waitpid(s->pid, &status, 0) != s->pid) return -1;
    s->pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs prog to its end with input on its standard input.
inline int run_program(const std::string& prog, const std::vector<std::string>& args, const std::string& input = "",
                       std::string* output = nullptr) {
    spawned s = spawn_program(prog, args);
    if (s.pid < 0) return -1;
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty() && write(s.in, input.data(), input.size()) < 0) {
    }
    return wait_program(&s, output);
}
