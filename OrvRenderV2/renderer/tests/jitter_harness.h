// A display's side of the jitter-algorithm contract, played over a model of
// the display's frame queue on the manual clock, fed from a trace of frame
// arrivals. The display issue replays it against its own queue.
//
// What it plays, per the contract of the synchronisation model:
//  1. creates the algorithm of the kind with the display period, field
//     display and the kind's own argument;
//  2. takes getTimerPeriod (raised to the minimum timer period) as the tick
//     period and allocates getNumBufferToAllocate frames;
//  3. initialises the algorithm on the tick that reads the third frame;
//  4. asks canDisplay on every tick with a frame, shows it when the answer
//     or resynchronize is true, removes obsolete frames oldest first down to
//     framesToKeep on cleanup, and on resynchronisation empties the queue and
//     calls resynchronize with the newest timestamp;
//  5. calls onTick after every tick;
//  6. reads a slave's reportSynchroChange after every tick.
// The queue model follows the display's: the last displayed frame keeps its
// buffer, a frame arriving with no free buffer crushes the oldest queued one
// and the writer then waits 20 ms before its next frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "imasterslavealgo.h"

namespace jitter_harness {

// One frame of a trace: when it reaches the display (µs from the start of
// the run) and its stream timestamp (µs).
struct TraceFrame {
    std::uint64_t arrival;
    std::uint64_t timestamp;
};

struct Config {
    int kind = kVideoKindBestEffort;
    int displayPeriod = 40;
    int latencyMs = 100;
    int gdrPeriod = 0;
    IMasterAlgo* master = nullptr;
    bool applicationMaster = false;
    double playRate = 1.0;
    int minTimerPeriod = 10;     // the display's MinPeriodTimer (ms)
    std::uint64_t duration = 0;  // µs; 0: until the last arrival plus one second
    // Called at every instant the harness stops at (ticks and arrivals), before
    // the display acts: an audio master decides here.
    std::function<void(std::uint64_t now)> onTime;
};

struct Shown {
    std::uint64_t at;  // µs on the run's clock
    std::uint64_t timestamp;
    int index;  // in the trace
    bool resynchronised;
    std::uint64_t masterTimestamp;  // the master's clock at that tick (0 without master)
};

struct Removed {
    std::uint64_t at;
    int index;
    enum Why { kCleanup, kResync, kCrushed } why;
    bool obsoleteWhenRemoved;  // what isObsolete answered for it at that instant
};

struct Tick {
    std::uint64_t at;
    int queued;  // frames in the queue after the tick
    bool displayed;
};

struct Result {
    int timerPeriod = 0;
    int buffers = 0;
    std::int64_t initializedAt = -1;  // µs, -1 when never
    std::vector<Shown> shown;
    std::vector<Removed> removed;
    std::vector<Tick> ticks;
    int resynchronisations = 0;
    int synchroChanges = 0;
    std::unique_ptr<IVideoBaseAlgo> algorithm;  // as the run left it

    int removedFor(Removed::Why why) const;
};

// The clock starts at kStart on the renderer's performance counter.
inline constexpr std::uint64_t kStart = 1000000000ull;

Result run(const Config& config, const std::vector<TraceFrame>& trace);

// Traces at 25 pictures per second (40 ms), timestamps from kTimestampBase.
inline constexpr std::uint64_t kTimestampBase = 3000000000000ull;
// Arrivals 40 ms apart from offset.
std::vector<TraceFrame> cleanTrace(int frames, std::uint64_t offset);
// Arrivals with Gaussian jitter of sigma (µs) around the clean schedule,
// never before the previous one (frames do not overtake).
std::vector<TraceFrame> gaussianTrace(int frames, std::uint64_t offset, double sigma, std::uint32_t seed);
// The clean schedule with nothing arriving for stallLength from stallStart:
// the frames held meanwhile all arrive at its end.
std::vector<TraceFrame> stallTrace(int frames, std::uint64_t offset, std::uint64_t stallStart,
                                   std::uint64_t stallLength);

// The deviation (population) of the intervals between successive values.
double intervalDeviation(const std::vector<std::uint64_t>& instants);

}  // namespace jitter_harness
