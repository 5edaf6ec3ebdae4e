// Throughput of a child's output read through a process pipe
// (JProcessPipe: `cat F` with its standard output on a pipe, read by this
// process in 64 KiB reads) beside the shell piping the same bytes from one
// cat to another (`cat F | cat > /dev/null`), in the same run, round by
// round interleaved (interleave.h).
//
//   process_pipe_bench [rounds] [MiB]      (default 9, 256)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "interleave.h"
#include "jprocesspipe.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    const int mib = argc > 2 ? std::atoi(argv[2]) : 256;
    const std::string file = "/tmp/zt_pipe_bench_" + std::to_string(::getpid());
    const std::string make = "head -c " + std::to_string(mib) + "M /dev/urandom > '" + file + "'";
    if (std::system(make.c_str()) != 0) return 1;
    const long long expected = static_cast<long long>(mib) << 20;

    bench::Interleaved r;
    const bool ok = bench::interleave(
        rounds,
        [&]() -> double {
            try {
                std::vector<char> buffer(64 * 1024);
                const auto t0 = std::chrono::steady_clock::now();
                JProcessPipe pipe(false, true, false);
                const std::string command = "/bin/cat \"" + file + "\"";
                pipe.start(command.c_str(), nullptr);
                long long got = 0;
                for (int n; (n = pipe.getOutputStream()->read(buffer.data(), static_cast<int>(buffer.size()))) > 0;)
                    got += n;
                if (pipe.waitForExit(false, true) != 0 || got != expected) return -1;
                return secondsSince(t0);
            } catch (JError* e) {
                char text[512];
                e->getMessage(text, sizeof text);
                std::fprintf(stderr, "process pipe: %s\n", text);
                delete e;
                return -1;
            }
        },
        [&]() -> double {
            const std::string command = "cat '" + file + "' | cat > /dev/null";
            const auto t0 = std::chrono::steady_clock::now();
            if (std::system(command.c_str()) != 0) return -1;
            return secondsSince(t0);
        },
        r);
    ::unlink(file.c_str());
    if (!ok) {
        std::fprintf(stderr, "a round failed\n");
        return 1;
    }
    bench::report("A child's " + std::to_string(mib) + " MiB through a pipe", "JProcessPipe reading cat's output",
                  "cat F | cat > /dev/null", r);
    std::printf("  MB/s: ours %.1f, shell pipe %.1f\n", expected / 1e6 / r.ours.median(),
                expected / 1e6 / r.reference.median());
    return 0;
}
