// The interleaved comparison for benchmark scripts: runs two shell commands
// round by round (interleave.h) and prints the report.
//
//   interleave [--figure] [--scale S --unit U] ROUNDS TITLE OURS_NAME OURS_COMMAND REFERENCE_NAME REFERENCE_COMMAND
//
// A round's figure is the command's wall time in seconds, or with --figure
// the last number the command printed on its standard output (a time the
// command measured itself, in seconds). The figures are printed times S in U
// (default 1000, "ms"). A command that fails ends the run with status 1.
// The last line is for scripts: "medians OURS REFERENCE speed RATIO".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interleave.h"

namespace {

double runOnce(const std::string& command, bool figureFromOutput) {
    const auto t0 = std::chrono::steady_clock::now();
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    std::string last;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        if (line[0] != '\n') last = line;
    }
    const int status = pclose(p);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (status != 0) {
        std::fprintf(stderr, "interleave: '%s' failed (status %d)\n", command.c_str(), status);
        return -1;
    }
    if (!figureFromOutput) return wall;
    char* end = nullptr;
    const double figure = std::strtod(last.c_str(), &end);
    if (end == last.c_str()) {
        std::fprintf(stderr, "interleave: '%s' printed no figure\n", command.c_str());
        return -1;
    }
    return figure;
}

}  // namespace

int main(int argc, char** argv) {
    bool figure = false;
    double scale = 1000.0;
    std::string unit = "ms";
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        if (std::strcmp(argv[i], "--figure") == 0) {
            figure = true;
        } else if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) {
            scale = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--unit") == 0 && i + 1 < argc) {
            unit = argv[++i];
        } else {
            break;
        }
    }
    if (argc - i != 6) {
        std::fprintf(stderr,
                     "usage: interleave [--figure] [--scale S --unit U] ROUNDS TITLE OURS_NAME OURS_COMMAND "
                     "REFERENCE_NAME REFERENCE_COMMAND\n");
        return 2;
    }
    const int rounds = std::atoi(argv[i]);
    const std::string title = argv[i + 1], oursName = argv[i + 2], ours = argv[i + 3], refName = argv[i + 4],
                      reference = argv[i + 5];
    bench::Interleaved result;
    if (!bench::interleave(
            rounds, [&] { return runOnce(ours, figure); }, [&] { return runOnce(reference, figure); }, result))
        return 1;
    bench::report(title, oursName, refName, result, unit.c_str(), scale);
    std::printf("medians %.9g %.9g speed %.6f\n", result.ours.median(), result.reference.median(), result.speedRatio());
    return 0;
}
