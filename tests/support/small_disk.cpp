/*
 * Runs a test body in a forked child that first mounts a small tmpfs in its own mount namespace.
 * The child sends its text through a pipe and its verdict as the exit status; the parent reads the
 * pipe to its end, then reaps the child and combines both.
 */
#include "tests/support/small_disk.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace zt_test {

namespace {

bool mountSmallTmpfs(const std::string& dir, const std::string& size, std::string& why) {
    // Read before unshare: inside a new user namespace the ids show as the overflow id until the
    // maps are written.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(uid == 0 ? CLONE_NEWNS : (CLONE_NEWUSER | CLONE_NEWNS)) != 0) {
        why = "unshare: " + std::string(std::strerror(errno));
        return false;
    }
    if (uid != 0) {
        // Without privilege the kernel refuses gid_map until setgroups is denied. Each temporary
        // stream closes at its semicolon, so the writes reach the kernel in this order.
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    const std::string options = "size=" + size;
    // With shared propagation the tmpfs would also appear in the parent's namespace, so the whole
    // tree turns private first.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        why = "mount: " + std::string(std::strerror(errno));
        return false;
    }
    return true;
}

// Must differ from 0 and 1, which the child uses for the body's result.
constexpr int kSkipped = 77;

}  // namespace

SmallDiskRun runOnSmallDisk(const std::string& dir, const std::string& size, const std::function<std::string()>& body) {
    SmallDiskRun run;
    int report[2];
    if (::pipe(report) != 0) {
        run.text = "pipe: " + std::string(std::strerror(errno));
        return run;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        run.text = "fork: " + std::string(std::strerror(errno));
        return run;
    }
    if (child == 0) {
        ::close(report[0]);
        std::string text;
        int code = 0;
        if (!mountSmallTmpfs(dir, size, text)) {
            code = kSkipped;
        } else {
            text = body();
            code = text.empty() ? 0 : 1;
        }
        (void)!::write(report[1], text.data(), text.size());
        ::_exit(code);
    }
    ::close(report[1]);
    char buf[512];
    ssize_t n;
    // Reading comes before waitpid, since a child with more text than the pipe holds would block
    // in write and never exit.
    while ((n = ::read(report[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) run.text.append(buf, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        run.exitStatus = WEXITSTATUS(status);
        run.skipped = run.exitStatus == kSkipped;
    } else {
        run.text += "the child ended by signal " + std::to_string(WTERMSIG(status));
    }
    return run;
}

}  // namespace zt_test
