// Log forwarding from a slave process to the master, beside a raw sendto
// loop of the same datagrams in the same run:
//  1. the slave logs at 10,000 messages/s; every message must reach the
//     master's output (they are counted);
//  2. the slave logs as fast as it can; the master's rate is printed;
//  3. a child sends the same bytes with a bare sendto loop to a bare recv
//     loop; its rate is the reference.
// Runs in a network namespace of its own where the system allows one, so
// that no master or test of this machine shares the port.
//
// usage: log_forwarding_bench [paced-count [burst-count]]
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "JLog.h"

// Runs one executable in three roles: the parent is the log master, and it starts copies of itself
// as the slave or as the bare sender. The parent enters its network namespace first, then starts
// the master and waits for its port, because children inherit the namespace and datagrams sent
// before the bind would be lost. Each phase starts a child, waits for its exit, lets arrivals
// settle and reports them. Arrivals is the state shared between the receiving thread and main,
// hence its atomics. Only the paced phase decides the exit code on message loss.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// main() looks for this port to decide that the master is up. It is not passed to JLog, so it has
// to equal the port the master binds.
constexpr int kPort = 16161;
constexpr int kRawPort = 16162;

bool writeFile(const char* path, const std::string& text) {
    std::ofstream f(path);
    f << text;
    return bool(f);
}

bool enterPrivateNetwork() {
    // A network namespace alone needs privilege. Without it, the fallback creates a user namespace
    // too, in which the process holds the rights to set up its own network.
    bool entered = ::unshare(CLONE_NEWNET) == 0;
    if (!entered) {
        // Read before unshare(), because inside a new user namespace without a mapping these calls
        // return the overflow id instead of the real one.
        const unsigned uid = ::getuid(), gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
        // The kernel refuses an unprivileged write to gid_map until setgroups is denied, so this
        // has to come first.
        writeFile("/proc/self/setgroups", "deny\n");
        // The map reads inside id, outside id, length: with uid 1000 it is "0 1000 1", so root
        // inside stands for the caller outside.
        writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n");
        writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    // IFF_UP is added to the flags just read, so the interface keeps its other flags.
    req.ifr_flags = short(req.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

bool boundOnLoopback(int port) {
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", unsigned(port));
    std::ifstream f("/proc/net/udp");
    std::string line;
    while (std::getline(f, line))
        if (line.find(wanted) != std::string::npos) return true;
    return false;
}

pid_t spawnSelf(const std::vector<std::string>& args) {
    char path[PATH_MAX] = {};
    // readlink() writes no terminator; the zeroed array and the one byte held back supply it.
    if (::readlink("/proc/self/exe", path, sizeof path - 1) <= 0) return -1;
    std::vector<std::string> all = {path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, so all must not change or go away before posix_spawn()
    // returns.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    return ::posix_spawn(&pid, path, nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

int waitChild(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal reports 128 plus its number, as a shell does: signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The same message text in both paths.
std::string textOf(int i) { return "forwarded message number " + std::to_string(i) + " of the benchmark run"; }

// Sends count messages, at rate per second (0: as fast as it can).
void paceTo(int i, int rate, Clock::time_point start) {
    // Each deadline is counted from start, not from the previous message, so late wake-ups do not
    // add up. At 10000 per second message 5 is due after 500 us. The product needs 64 bits: 50000
    // * 1000000 is beyond an int.
    if (rate > 0) std::this_thread::sleep_until(start + std::chrono::microseconds(std::int64_t(i) * 1000000 / rate));
}

int slaveMain(int count, int rate) {
    JLog::init(JLOG_MODE_SLAVE, "SOFTWARE\\Velarion\\Log", zt_platform::kRegLocalMachine);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        paceTo(i, rate, start);
        // The text goes through "%s" so that it is never read as a format string itself.
        JLog::log(JLOG_INFO, "%s", textOf(i).c_str());
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("  slave sent %d messages in %.3f s (%.0f/s)\n", count, s, count / s);
    return 0;
}

int rawSenderMain(int count, int rate) {
    // The bytes a slave sends for the same message, made once.
    JLogMsg msg(JLOG_INFO, "", JTime::now(), std::uint32_t(::getpid()), 1, "System", "log_forwarding_bench", "", "", 0,
                "_undef_");
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kRawPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    unsigned char buffer[16401];
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        paceTo(i, rate, start);
        // Text and time are renewed for each datagram and serialised again, so the loop pays for
        // formatting as well as for sending. Sending needs no address because the socket is
        // connected.
        msg.text = textOf(i);
        msg.time = JTime::now();
        const int n = msg.serialize(buffer, sizeof buffer);
        ::sendto(fd, buffer, std::size_t(n), 0, nullptr, 0);
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("  raw sender sent %d datagrams in %.3f s (%.0f/s)\n", count, s, count / s);
    ::close(fd);
    return 0;
}

// Counts what the master delivers, with the first and last arrival.
struct Arrivals {
    std::atomic<int> count{0};
    std::atomic<std::int64_t> firstNs{0}, lastNs{0};
    void note() {
        const std::int64_t now = Clock::now().time_since_epoch().count();
        // fetch_add() returns the old value, so just one call after a reset sees 0 and records the
        // first arrival.
        if (count.fetch_add(1) == 0) firstNs = now;
        lastNs = now;
    }
    void reset() {
        count = 0;
        firstNs = lastNs = 0;
    }
    double rate() const {
        const double s = double(lastNs - firstNs) * 1e-9;
        // n arrivals span n - 1 intervals: three messages at 0, 1 and 2 ms give 2 / 0.002 = 1000
        // per second. With no arrival or a single one the span is 0 and so is the rate.
        return s > 0 ? (count - 1) / s : 0;
    }
};

class CountingOutput : public JLog::GenericOutput {
public:
    explicit CountingOutput(Arrivals* arrivals) : GenericOutput("counter"), m_pArrivals(arrivals) {}
    void write(const JLogMsg&) override { m_pArrivals->note(); }

private:
    // Not owned; the counter must outlive the output that writes to it.
    Arrivals* m_pArrivals;
};

// Waits until count arrived, or nothing arrived for a second after the
// sender ended.
void settle(const Arrivals& a, int count) {
    // No count equals -1, so the first pass always starts the quiet second afresh, even if nothing
    // has arrived yet.
    int seen = -1;
    auto quietSince = Clock::now();
    while (a.count < count) {
        if (a.count != seen) {
            seen = a.count;
            quietSince = Clock::now();
        } else if (Clock::now() - quietSince > std::chrono::seconds(1)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void report(const char* what, const Arrivals& a, int sent) {
    std::printf("  %s: %d of %d received, %d lost, %.0f received/s\n", what, a.count.load(), sent,
                sent - a.count.load(), a.rate());
}

}  // namespace

int main(int argc, char** argv) {
    // The child roles return before any namespace or master setup, so a child uses the network it
    // inherited.
    if (argc >= 4 && std::strcmp(argv[1], "--slave") == 0) return slaveMain(std::atoi(argv[2]), std::atoi(argv[3]));
    if (argc >= 4 && std::strcmp(argv[1], "--raw") == 0) return rawSenderMain(std::atoi(argv[2]), std::atoi(argv[3]));

    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // in order with the children's lines
    const int paced = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int burst = argc > 2 ? std::atoi(argv[2]) : 200000;
    // Has to run while the process has one thread: unshare() refuses a new user namespace in a
    // threaded process, and threads started later inherit the network.
    if (!enterPrivateNetwork())
        std::printf("(no private network: using this machine's loopback; no other master may run)\n");

    Arrivals arrivals;
    JLog::setInitialised(true);
    JLog::configure(JLOG_MODE_MASTER);
    JLog::addLogOutput(new CountingOutput(&arrivals));
    // The port may be bound only after configure() returns, so this polls every millisecond for
    // about two seconds.
    for (int i = 0; i < 2000 && !boundOnLoopback(kPort); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!boundOnLoopback(kPort)) {
        std::printf("the master could not bind 127.0.0.1:%d\n", kPort);
        return 1;
    }

    int failures = 0;
    std::printf("1. slave at 10,000 messages/s, %d messages\n", paced);
    pid_t child = spawnSelf({"--slave", std::to_string(paced), "10000"});
    // Waiting for the exit first keeps the child's start-up time from being taken for the quiet
    // second in settle().
    waitChild(child);
    settle(arrivals, paced);
    report("master", arrivals, paced);
    if (arrivals.count != paced) {
        std::printf("  FAILED: forwarding lost messages at 10,000/s\n");
        ++failures;
    }

    std::printf("2. slave as fast as it can, %d messages\n", burst);
    arrivals.reset();
    child = spawnSelf({"--slave", std::to_string(burst), "0"});
    waitChild(child);
    settle(arrivals, burst);
    report("master (JLog forwarding)", arrivals, burst);
    const double ours = arrivals.rate();

    std::printf("3. reference: bare sendto loop to a bare recv loop, %d datagrams\n", burst);
    Arrivals raw;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int room = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);  // as the master input does
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(kRawPort);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bound before the sender starts, so early datagrams queue in the socket even if the receiver
    // thread is not yet running.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        std::perror("bind");
        return 1;
    }
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        unsigned char buffer[16401];
        // The 100 ms timeout lets the loop look at stop again. Without it recv() would block for
        // good after the last datagram and join() would hang.
        timeval tv{0, 100000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        while (!stop) {
            if (::recv(fd, buffer, sizeof buffer, 0) > 0) raw.note();
        }
    });
    child = spawnSelf({"--raw", std::to_string(burst), "0"});
    waitChild(child);
    settle(raw, burst);
    // Set only after settle(), so datagrams still queued when the sender exits are counted; the
    // join then comes before close(), while the descriptor is still in use.
    stop = true;
    receiver.join();
    ::close(fd);
    report("bare receiver", raw, burst);

    std::printf("\nforwarded messages/s: %.0f (JLog slave -> master)  vs  %.0f (bare sendto -> recv)  ratio %.2f\n",
                ours, raw.rate(), raw.rate() > 0 ? ours / raw.rate() : 0.0);
    std::printf("no loss at 10,000 messages/s: %s\n", failures == 0 ? "yes" : "NO");
    JLog::configure(0);
    return failures == 0 ? 0 : 1;
}
