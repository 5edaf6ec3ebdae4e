// Lines per second through the log service to the rotating-file output,
// beside spdlog's rotating file sink flushed after every line, in the same
// run, with the same line (level, local time to the millisecond, thread,
// text, CR LF) and the same file and directory limits. Our output hands each
// line to the system before the call returns; spdlog flushing after every
// line gives the same guarantee, so that is the reference (its buffered
// form keeps lines in memory a crash would lose, and is not compared).
//
//   log_rotating_bench [rounds] [lines per round]      (default 15, 20000)
//
// The two run round by round, interleaved (interleave.h).
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "JLog.h"
#include "JLogOutput.h"
#include "interleave.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kFileSize = 4u << 20;  // 4 MiB files
constexpr std::size_t kFiles = 8;              // 32 MiB of files in all

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const int lines = argc > 2 ? std::atoi(argv[2]) : 20000;
    char root[] = "/tmp/zt_rotating_bench_XXXXXX";
    if (!::mkdtemp(root)) return 1;
    const std::string jlogDir = std::string(root) + "/jlog", spdDir = std::string(root) + "/spdlog";
    fs::create_directories(jlogDir);
    fs::create_directories(spdDir);

    // Both keep writing into their own directory across rounds, so both
    // rotate at the same points.
    JLog::removeAllOutputs();
    JLog::addLogOutput(new JLogRotatingFile("bench", "bench", jlogDir, 0, nullptr, kFileSize * kFiles, kFileSize));
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(spdDir + "/spd.log", kFileSize, kFiles);
    auto logger = std::make_shared<spdlog::logger>("spdlog-flushed", sink);
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>("%^%L%$ [%m/%d/%Y %H:%M:%S.%e] 0x%t: %v",
                                                                      spdlog::pattern_time_type::local, "\r\n"));
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);

    int ourLine = 0, theirLine = 0;
    bench::Interleaved result;
    bench::interleave(
        rounds,
        [&] {
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < lines; ++i) {
                ++ourLine;
                JLog::log(JLOG_INFO, "frame %d of stream %s took %d us", ourLine, "cam-1", ourLine * 3);
            }
            return secondsSince(t0);
        },
        [&] {
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < lines; ++i) {
                ++theirLine;
                logger->info("frame {} of stream {} took {} us", theirLine, "cam-1", theirLine * 3);
            }
            return secondsSince(t0);
        },
        result);
    JLog::removeAllOutputs();
    logger.reset();
    std::error_code ec;
    fs::remove_all(root, ec);

    bench::report("Rotating log files, " + std::to_string(lines) + " lines a round (4 MiB files, 32 MiB directory)",
                  "JLog rotating-file output", "spdlog rotating sink, flushed every line", result);
    const auto rate = [&](double seconds) { return seconds > 0 ? lines / seconds : 0.0; };
    std::printf("  lines/s at the medians: JLog %.0f, spdlog flushed %.0f\n", rate(result.ours.median()),
                rate(result.reference.median()));
    return 0;
}
