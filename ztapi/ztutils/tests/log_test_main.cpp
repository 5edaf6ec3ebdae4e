// main of the log tests: a private network for each test process (a child
// role runs in its parent's), then the role or the tests.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "log_child.h"

// Handed to posix_spawn so that a child role sees the same environment as the test that starts it.
extern char** environ;

namespace logtest {

namespace {

// A static inside the function is built at its first use, so a ChildRole constructed before main
// finds the map ready whatever the order of initialization.
std::map<std::string, ChildMain>& roles() {
    static std::map<std::string, ChildMain> r;
    return r;
}

bool writeFile(const char* path, const std::string& text) {
    std::ofstream f(path);
    f << text;
    // The stream buffers the text, so a write the kernel refuses shows up at the flush in close().
    // The state is therefore tested after it.
    f.close();
    return bool(f);
}

bool bringLoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    // The flags are read first and IFF_UP is added to them, so the other flags keep their values.
    req.ifr_flags = short(req.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    ::close(fd);
    return ok;
}

// A network of our own; where the system refuses one, the tests of all
// programs that share the port take turns through a lock file instead.
void enterPrivateNetwork() {
    bool entered = ::unshare(CLONE_NEWNET) == 0;
    if (!entered) {
        // Read before unshare: in a new user namespace without a map these calls would return the
        // overflow id instead of the real one.
        const unsigned uid = ::getuid(), gid = ::getgid();
        // A network namespace alone needs privileges. Together with a new user namespace an
        // ordinary user can often get one, because the process holds full capabilities inside it.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
            // The kernel accepts gid_map from an unprivileged process only after setgroups has
            // been denied, so this comes first. The map "0 1000 1" makes the outer id 1000 appear
            // as 0 inside, for one id.
            writeFile("/proc/self/setgroups", "deny\n");
            writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n");
            writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
            entered = true;
        }
    }
    if (entered && bringLoopbackUp()) return;
    std::fprintf(stderr, "no private network here: waiting for the shared forwarding port\n");
    // O_CLOEXEC keeps the descriptor out of spawned children, so a child that outlives the tests
    // does not go on holding the lock.
    const int fd = ::open("/tmp/zt-log-forwarding-port.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) ::flock(fd, LOCK_EX);  // held until the process ends
}

std::string self() {
    char path[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink adds no terminator, so the length comes from its result; a failure gives an empty
    // string.
    return n > 0 ? std::string(path, std::size_t(n)) : std::string();
}

}  // namespace

ChildRole::ChildRole(const char* name, ChildMain main) { roles()[name] = main; }

// Starts this same program again with "--log-child role args...", which main recognizes and passes
// to the registered function. Returns -1 when the process cannot be started.
pid_t spawnLogChild(const std::string& role, const std::vector<std::string>& args) {
    const std::string program = self();
    std::vector<std::string> all = {program, "--log-child", role};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, so all must not change from here until posix_spawn has
    // returned.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Returns the exit code, or 128 plus the signal number, so a child ended by SIGKILL (9) gives 137.
// The result is -1 when the pid cannot be waited for or the time runs out; in the latter case the
// child is killed and reaped first.
int waitLogChild(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool udpBoundOnLoopback(int port) {
    char wanted[32];
    // Port 4660 gives "0100007F:1234". The whole address is compared, so a socket bound to all
    // interfaces (00000000) does not count.
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", unsigned(port));
    std::ifstream f("/proc/net/udp");
    std::string line;
    std::getline(f, line);  // heading
    while (std::getline(f, line)) {
        char local[64] = {};
        if (std::sscanf(line.c_str(), "%*s %63s", local) == 1 && std::strcmp(local, wanted) == 0) return true;
    }
    return false;
}

// UDP has no connection that could fail, and a datagram sent before the receiver has bound its
// port is simply lost. Hence this wait.
bool waitUdpBound(int port, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!udpBoundOnLoopback(port)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace logtest

int main(int argc, char** argv) {
    // Checked before enterPrivateNetwork(), so a child stays in the network it inherited and can
    // reach its parent's ports.
    if (argc >= 3 && std::strcmp(argv[1], "--log-child") == 0) {
        auto it = logtest::roles().find(argv[2]);
        if (it == logtest::roles().end()) {
            std::fprintf(stderr, "no child role %s\n", argv[2]);
            return 2;
        }
        return it->second(std::vector<std::string>(argv + 3, argv + argc));
    }
    // Must come before any thread starts: a process with several threads may not enter a new user
    // namespace, and threads started later inherit the network set up here.
    logtest::enterPrivateNetwork();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
