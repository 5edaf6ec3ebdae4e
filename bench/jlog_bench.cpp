// Per-message cost of JLog beside syslog(3) and an spdlog synchronous
// logger, measured in the same run: a message every output masks, and one
// delivered to an in-memory output.
#include <benchmark/benchmark.h>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>

#include "JLog.h"
#include "bench_support.h"

namespace {

// Receives each message and keeps only what a real output would have to
// look at, so the cost measured is the service's.
class MemoryOutput : public JLog::GenericOutput {
public:
    // Bit n of levels stands for level n, so 1u << JLOG_ERROR accepts that single level.
    explicit MemoryOutput(std::uint32_t levels) : GenericOutput("memory"), m_uLevels(levels) {}
    void write(const JLogMsg& msg) override {
        // Levels 0 to 12 are checked against the mask; a level outside that range is counted
        // whatever the mask says. The range test comes first because shifting by a negative or too
        // large amount is undefined.
        if (msg.level >= 0 && msg.level <= 12 && !((m_uLevels >> msg.level) & 1u)) return;
        m_uBytes += msg.text.size();
    }
    // Hands out the same mask that write() tests, so the levels announced and the levels kept
    // cannot differ.
    std::uint32_t acceptedLevels() const override { return m_uLevels; }
    std::size_t m_uBytes = 0;

private:
    std::uint32_t m_uLevels;
};

template <class Mutex>
class MemorySink : public spdlog::sinks::base_sink<Mutex> {
public:
    std::size_t bytes = 0;

protected:
    // The payload is the message text before any pattern is applied, so the cost of a line layout
    // stays out of the figure. base_sink calls this with its mutex held, so a plain counter is
    // enough.
    void sink_it_(const spdlog::details::log_msg& msg) override { bytes += msg.payload.size(); }
    void flush_() override {}
};

void useOutput(std::uint32_t levels) {
    // Clearing first leaves the new output as the only one, so its mask alone decides whether a
    // message is masked or delivered.
    JLog::removeAllOutputs();
    JLog::addLogOutput(new MemoryOutput(levels));
}

void BM_JLogMasked(benchmark::State& state) {
    // Only the error bit is set, so the debug message in the loop finds no output that wants it.
    useOutput(1u << JLOG_ERROR);
    int i = 0;
    for (auto _ : state) {
        ++i;
        ZT_LOG_FREE(JLOG_DEBUG, "frame %d of stream %s took %d us", i, "cam-1", i * 3);
    }
    // The outputs belong to JLog, not to this function, and would otherwise still be in place when
    // the next benchmark runs.
    JLog::removeAllOutputs();
}
BENCHMARK(BM_JLogMasked);

void BM_JLogDelivered(benchmark::State& state) {
    // 0x1FFF sets bits 0 to 12, the whole range that write() checks.
    useOutput(0x1FFF);
    int i = 0;
    for (auto _ : state) {
        ++i;
        JLog::log(JLOG_INFO, "frame %d of stream %s took %d us", i, "cam-1", i * 3);
    }
    JLog::removeAllOutputs();
}
BENCHMARK(BM_JLogDelivered);

// The sink takes a real mutex, so each delivered message pays for a lock as it would with spdlog's
// thread-safe sinks. The logger is not registered globally and goes away with its last shared_ptr.
std::shared_ptr<spdlog::logger> memoryLogger() {
    auto sink = std::make_shared<MemorySink<std::mutex>>();
    return std::make_shared<spdlog::logger>("bench", sink);
}

void BM_SpdlogMasked(benchmark::State& state) {
    auto logger = memoryLogger();
    // The level is set on the logger, which drops the debug call before formatting it or reaching
    // the sink.
    logger->set_level(spdlog::level::err);
    int i = 0;
    for (auto _ : state) {
        ++i;
        logger->debug("frame {} of stream {} took {} us", i, "cam-1", i * 3);
    }
}
BENCHMARK(BM_SpdlogMasked);

void BM_SpdlogDelivered(benchmark::State& state) {
    auto logger = memoryLogger();
    logger->set_level(spdlog::level::trace);
    int i = 0;
    for (auto _ : state) {
        ++i;
        logger->info("frame {} of stream {} took {} us", i, "cam-1", i * 3);
    }
}
BENCHMARK(BM_SpdlogDelivered);

// syslog(3) always writes to /dev/log. Where no daemon listens there, the
// benchmark binds a datagram socket of its own and drains it.
class LocalSyslogListener {
public:
    LocalSyslogListener() {
        struct stat st {};
        // Something already exists at the path, so it is left alone. m_iFd stays -1, which tells
        // the destructor that there is nothing to undo.
        if (::stat("/dev/log", &st) == 0) return;
        m_iFd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", "/dev/log");
        // Binding can fail, for instance without the right to create files in /dev. The benchmarks
        // run all the same, with no listener.
        if (m_iFd < 0 || ::bind(m_iFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (m_iFd >= 0) ::close(m_iFd);
            m_iFd = -1;
            return;
        }
        // The socket has to be emptied while the benchmark runs, since a full receive queue would
        // hold up the sender and the wait would count as syslog's cost.
        m_oDrain = std::thread([this] {
            char buf[2048];
            while (::recv(m_iFd, buf, sizeof buf, 0) > 0 && !m_bStop) {
            }
        });
    }
    ~LocalSyslogListener() {
        // Without a socket of our own, the path must not be unlinked: it may belong to a running
        // daemon.
        if (m_iFd < 0) return;
        m_bStop = true;
        ::shutdown(m_iFd, SHUT_RDWR);
        ::unlink("/dev/log");
        ::close(m_iFd);
        if (m_oDrain.joinable()) m_oDrain.detach();
    }

private:
    int m_iFd = -1;
    std::atomic<bool> m_bStop{false};
    std::thread m_oDrain;
};

// LOG_NDELAY opens the connection at once, before the loop, so the first timed message does not
// carry that cost.
void BM_Syslog(benchmark::State& state) {
    ::openlog("jlog_bench", LOG_NDELAY, LOG_USER);
    int i = 0;
    for (auto _ : state) {
        ++i;
        ::syslog(LOG_INFO, "frame %d of stream %s took %d us", i, "cam-1", i * 3);
    }
    ::closelog();
}
BENCHMARK(BM_Syslog);

}  // namespace

int main(int argc, char** argv) {
    // Built before the benchmarks run, so that the socket exists by the time BM_Syslog opens its
    // connection, and kept until main returns.
    LocalSyslogListener listener;
    benchmark::Initialize(&argc, argv);
    bench::TimeRecorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    // Results are looked up by benchmark name, so renaming a BM_ function means changing the
    // strings below as well.
    auto get = [&](const char* n) { return recorder.time(n); };
    std::printf("\nPer message (ns)        JLog    spdlog   syslog(3)\n");
    std::printf("masked by every output %7.1f  %7.1f        -     (goal: JLog < 50)\n", get("BM_JLogMasked"),
                get("BM_SpdlogMasked"));
    std::printf("delivered to memory    %7.1f  %7.1f  %7.1f     (goal: JLog <= 2 x spdlog)\n", get("BM_JLogDelivered"),
                get("BM_SpdlogDelivered"), get("BM_Syslog"));
    // The ratio is printed only when there is a positive time to divide by.
    if (get("BM_SpdlogDelivered") > 0)
        std::printf("delivered ratio JLog / spdlog: %.2f\n", get("BM_JLogDelivered") / get("BM_SpdlogDelivered"));
    return 0;
}
