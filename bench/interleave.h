// Our figure beside a reference's, measured fairly on a shared machine: the
// two sides run round by round, the side that goes first alternating, so
// that a change of load between rounds falls on both. Each side keeps every
// round's figure; the report gives min and median of each and the ratio of
// the medians. The benchmarks that compare with a reference use this, in
// C++ directly or through the interleave program (interleave_main.cpp)
// from their scripts.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// The figures of one side, one per round; less is better (a time).
struct Samples {
    std::vector<double> values;

    double min() const { return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end()); }
    double median() const {
        if (values.empty()) return 0.0;
        std::vector<double> sorted(values);
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
};

struct Interleaved {
    Samples ours;
    Samples reference;
    // Reference median over ours: above 1 when ours is faster.
    double speedRatio() const { return ours.median() > 0 ? reference.median() / ours.median() : 0.0; }
};

// A side's round: its figure for the round (seconds, or any time where less
// is better), negative when the round failed.
using Round = std::function<double()>;

// Runs rounds rounds of both sides; false (with the round counts so far) as
// soon as a round of either side failed.
inline bool interleave(int rounds, const Round& ours, const Round& reference, Interleaved& out) {
    for (int round = 0; round < rounds; ++round) {
        const bool oursFirst = round % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool isOurs = (turn == 0) == oursFirst;
            const double figure = isOurs ? ours() : reference();
            if (figure < 0) return false;
            (isOurs ? out.ours : out.reference).values.push_back(figure);
        }
    }
    return true;
}

// A round's figure for work done per call: the seconds one call of f takes,
// averaged over count calls.
template <class F>
double secondsPerCall(int count, F&& f) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / count;
}

// Prints both sides' min and median (figures times scale, in unit) and the
// ratio of the medians, as reference over ours ("speed", above 1 when ours
// is faster) and as ours over reference ("time").
inline void report(const std::string& title, const std::string& oursName, const std::string& referenceName,
                   const Interleaved& r, const char* unit = "ms", double scale = 1000.0) {
    std::printf("%s (%zu interleaved rounds)\n", title.c_str(), r.ours.values.size());
    std::printf("  %-44s min %10.3f %s  median %10.3f %s\n", oursName.c_str(), r.ours.min() * scale, unit,
                r.ours.median() * scale, unit);
    std::printf("  %-44s min %10.3f %s  median %10.3f %s\n", referenceName.c_str(), r.reference.min() * scale, unit,
                r.reference.median() * scale, unit);
    const double time = r.reference.median() > 0 ? r.ours.median() / r.reference.median() : 0.0;
    std::printf("  ratio of medians: speed %.3fx (reference/ours), time %.3fx (ours/reference)\n", r.speedRatio(),
                time);
}

}  // namespace bench
