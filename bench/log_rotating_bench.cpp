// Lines per second through the log service to the rotating-file output,
// beside spdlog's rotating file sink in the same run, with the same line
// (level, local time to the millisecond, thread, text, CR LF) and the same
// file and directory limits. spdlog is measured twice: as it comes (lines
// gathered in its stdio buffer) and flushed after every line, which is what
// our output gives: each line reaches the system before the call returns.
#include <benchmark/benchmark.h>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "JLog.h"
#include "JLogOutput.h"
#include "bench_support.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kFileSize = 4u << 20;  // 4 MiB files
constexpr std::size_t kFiles = 8;              // 32 MiB of files in all

std::string g_root;

std::string freshDirectory(const char* name) {
    const std::string dir = g_root + "/" + name;
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    return dir;
}

void BM_JLogRotatingFile(benchmark::State& state) {
    const std::string dir = freshDirectory("jlog");
    JLog::removeAllOutputs();
    JLog::addLogOutput(new JLogRotatingFile("bench", "bench", dir, 0, nullptr, kFileSize * kFiles, kFileSize));
    int i = 0;
    for (auto _ : state) {
        ++i;
        JLog::log(JLOG_INFO, "frame %d of stream %s took %d us", i, "cam-1", i * 3);
    }
    JLog::removeAllOutputs();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JLogRotatingFile)->MinTime(1.0);

std::shared_ptr<spdlog::logger> spdlogRotating(const char* name) {
    const std::string dir = freshDirectory(name);
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(dir + "/spd.log", kFileSize, kFiles);
    auto logger = std::make_shared<spdlog::logger>(name, sink);
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>("%^%L%$ [%m/%d/%Y %H:%M:%S.%e] 0x%t: %v",
                                                                      spdlog::pattern_time_type::local, "\r\n"));
    logger->set_level(spdlog::level::trace);
    return logger;
}

void BM_SpdlogRotating(benchmark::State& state) {
    auto logger = spdlogRotating("spdlog");
    int i = 0;
    for (auto _ : state) {
        ++i;
        logger->info("frame {} of stream {} took {} us", i, "cam-1", i * 3);
    }
    logger->flush();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogRotating)->MinTime(1.0);

void BM_SpdlogRotatingFlushed(benchmark::State& state) {
    auto logger = spdlogRotating("spdlog-flushed");
    logger->flush_on(spdlog::level::trace);
    int i = 0;
    for (auto _ : state) {
        ++i;
        logger->info("frame {} of stream {} took {} us", i, "cam-1", i * 3);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogRotatingFlushed)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    char root[] = "/tmp/zt_rotating_bench_XXXXXX";
    if (!::mkdtemp(root)) return 1;
    g_root = root;
    benchmark::Initialize(&argc, argv);
    bench::TimeRecorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    std::error_code ec;
    fs::remove_all(g_root, ec);

    auto perSecond = [&](const char* n) {
        const double ns = recorder.time(n);
        return ns > 0 ? 1e9 / ns : 0.0;
    };
    const double ours = perSecond("BM_JLogRotatingFile/min_time:1.000");
    const double spd = perSecond("BM_SpdlogRotating/min_time:1.000");
    const double spdFlushed = perSecond("BM_SpdlogRotatingFlushed/min_time:1.000");
    std::printf("\nLines per second to rotating files (4 MiB files, 32 MiB directory)\n");
    std::printf("  JLog rotating-file output        %12.0f\n", ours);
    std::printf("  spdlog rotating sink             %12.0f\n", spd);
    std::printf("  spdlog rotating sink, flushed    %12.0f\n", spdFlushed);
    if (ours > 0) {
        std::printf("spdlog / JLog: %.2f (goal: at most 2)\n", spd / ours);
        std::printf("spdlog flushed per line / JLog: %.2f\n", spdFlushed / ours);
    }
    return 0;
}
