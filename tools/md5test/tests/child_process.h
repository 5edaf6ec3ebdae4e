// Runs a program as a child process for the tools' tests and collects what
// it printed. Our own programs are started through the cross build's
// emulator (qemu-ppc for the board build) when there is one; host tools such
// as md5sum, python3 and tar are started by path as they are.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

struct child_result {
    int status = -1;  // exit status, or -1 when the child did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
};

struct child_options {
    const char* stdin_path = nullptr;                      // file opened as standard input (else /dev/null)
    const char* stdout_path = nullptr;                     // file standard output goes to (else collected)
    const char* cwd = nullptr;                             // working directory of the child
    std::vector<std::pair<std::string, std::string>> env;  // variables set in the child
};

// The emulator prefix that the build passes as a '|'-separated list.
inline std::vector<std::string> child_emulator() {
    std::vector<std::string> words;
#ifdef ZT_TEST_EMULATOR
    std::string list = ZT_TEST_EMULATOR;
    size_t start = 0;
    while (start <= list.size() && !list.empty()) {
        size_t end = list.find('|', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) words.push_back(list.substr(start, end - start));
        start = end + 1;
    }
#endif
    return words;
}

inline std::string child_slurp(int fd) {
    std::string text;
    char buf[65536];
    lseek(fd, 0, SEEK_SET);
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, (size_t)n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return text;
}

inline int child_temp_file() {
    char name[] = "/tmp/zt_child_XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) unlink(name);
    return fd;
}

// Runs argv[0] (looked up in PATH when it has no slash) with argv.
inline child_result run_child(const std::vector<std::string>& argv, const child_options& opt = {}) {
    child_result result;
    int out_fd = child_temp_file();
    int err_fd = child_temp_file();
    if (out_fd < 0 || err_fd < 0) return result;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(opt.stdin_path ? opt.stdin_path : "/dev/null", O_RDONLY);
        int out = opt.stdout_path ? open(opt.stdout_path, O_WRONLY) : out_fd;
        if (in < 0 || out < 0) _exit(126);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        if (opt.cwd && chdir(opt.cwd) != 0) _exit(126);
        for (const auto& [name, value] : opt.env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pid > 0 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.out = child_slurp(out_fd);
    result.err = child_slurp(err_fd);
    close(out_fd);
    close(err_fd);
    return result;
}

// Runs one of our own programs (by its built path) with its arguments,
// through the emulator when the build has one.
inline child_result run_tool(const char* program, const std::vector<std::string>& args, const child_options& opt = {}) {
    std::vector<std::string> argv = child_emulator();
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return run_child(argv, opt);
}

// Writes `data` to `path`; returns 0 or -1.
inline int write_file(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return -1;
    size_t n = fwrite(data.data(), 1, data.size(), f);
    return (fclose(f) == 0 && n == data.size()) ? 0 : -1;
}

// A fresh folder for one test; removed with everything in it by the caller
// through remove_tree().
inline std::string make_temp_dir() {
    char name[] = "/tmp/zt_test_XXXXXX";
    return mkdtemp(name) ? std::string(name) : std::string();
}

inline void remove_tree(const std::string& dir) {
    if (!dir.empty()) run_child({"rm", "-rf", "--", dir});
}
