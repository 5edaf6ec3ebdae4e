// Throughput of the fast file writer (JFastIOSocket: a ring of 1 MiB
// buffers written by its own thread to a direct-I/O file) beside dd writing
// the same amount with direct I/O (`dd if=/dev/zero of=F bs=1M oflag=direct`)
// on the same file system, in the same run, round by round interleaved
// (interleave.h). Our time includes the flush that writes the last buffer and
// cuts the file.
//
//   fast_io_bench [folder] [rounds] [MiB per round] [record KiB]
//                 (default: the current folder, 7, 512, 64)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "interleave.h"
#include "jfastio.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    const int mib = argc > 3 ? std::atoi(argv[3]) : 512;
    const int recordKiB = argc > 4 ? std::atoi(argv[4]) : 64;
    const std::string ours = folder + "/zt_fast_io_bench_" + std::to_string(::getpid()) + ".ours";
    const std::string theirs = folder + "/zt_fast_io_bench_" + std::to_string(::getpid()) + ".dd";
    const std::vector<char> record(static_cast<std::size_t>(recordKiB) * 1024, '\0');
    const long long total = static_cast<long long>(mib) << 20;

    bench::Interleaved r;
    const bool ok = bench::interleave(
        rounds,
        [&]() -> double {
            try {
                const auto t0 = std::chrono::steady_clock::now();
                JFastIOSocket f(ours.c_str(), 2, 1 << 20, 8, nullptr, "bench");
                for (long long done = 0; done < total; done += static_cast<long long>(record.size()))
                    f.write(record.data(), static_cast<int>(record.size()));
                f.flush();
                return secondsSince(t0);
            } catch (JError* e) {
                char text[512];
                e->getMessage(text, sizeof text);
                std::fprintf(stderr, "fast writer: %s\n", text);
                delete e;
                return -1;
            }
        },
        [&]() -> double {
            const std::string command =
                "dd if=/dev/zero of='" + theirs + "' bs=1M count=" + std::to_string(mib) + " oflag=direct status=none";
            const auto t0 = std::chrono::steady_clock::now();
            if (std::system(command.c_str()) != 0) return -1;
            return secondsSince(t0);
        },
        r);
    ::unlink(ours.c_str());
    ::unlink(theirs.c_str());
    if (!ok) {
        std::fprintf(stderr, "a round failed\n");
        return 1;
    }
    bench::report(
        "Writing " + std::to_string(mib) + " MiB in " + std::to_string(recordKiB) + " KiB records to " + folder,
        "JFastIOSocket (1 MiB x 8, direct I/O)", "dd bs=1M oflag=direct", r);
    std::printf("  MB/s: ours %.1f, dd %.1f (goal: ours >= 0.9x dd)\n", total / 1e6 / r.ours.median(),
                total / 1e6 / r.reference.median());
    return 0;
}
