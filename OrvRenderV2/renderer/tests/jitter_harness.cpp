/*
 * Plays a frame trace through a jitter algorithm in simulated time and logs what was shown,
 * removed and left queued. Each tick first writes the frames that are due, then asks the algorithm
 * about the oldest queued one, and finally reports the outcome back to it. The trace builders
 * supply the arrivals, and the deviation function measures how even a series of instants is.
 * Logged instants are µs from the start of the run, while the algorithm is given that time plus
 * kStart.
 */
#include "jitter_harness.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "video_slave_algo.h"

namespace jitter_harness {

namespace {

struct Queued {
    int index;
    std::uint64_t timestamp;
};

constexpr std::uint64_t kWriterWaitAfterCrush = 20000;

}  // namespace

int Result::removedFor(Removed::Why why) const {
    return static_cast<int>(
        std::count_if(removed.begin(), removed.end(), [&](const Removed& r) { return r.why == why; }));
}

Result run(const Config& config, const std::vector<TraceFrame>& trace) {
    Result result;
    VideoAlgoArgs args;
    args.displayPeriod = config.displayPeriod;
    args.fieldDisplay = false;
    args.latencyMs = config.latencyMs;
    args.gdrPeriod = config.gdrPeriod;
    args.master = config.master;
    int kind = config.kind;
    // The result owns the algorithm, so a caller can still inspect its state after the run.
    result.algorithm.reset(createVideoJitterAlgorithm(kind, args));
    IVideoBaseAlgo& algo = *result.algorithm;
    auto* slave = dynamic_cast<VideoSlaveAlgo*>(&algo);

    // Periods are in ms and the loop runs in µs: an algorithm asking for 5 with a minimum of 10
    // ticks every 10000 µs.
    result.timerPeriod = std::max(algo.getTimerPeriod(), config.minTimerPeriod);
    result.buffers = algo.getNumBufferToAllocate(config.applicationMaster);
    const std::uint64_t tickStep = static_cast<std::uint64_t>(result.timerPeriod) * 1000;
    std::uint64_t end = config.duration;
    if (end == 0) end = (trace.empty() ? 0 : trace.back().arrival) + 1000000;

    std::deque<Queued> queue;
    bool lastDisplayedHeld = false;  // the last shown frame keeps its buffer
    std::size_t next = 0;            // next frame of the trace to write
    std::uint64_t writerFreeAt = 0;
    int reads = 0;

    auto deliverUpTo = [&](std::uint64_t t) {
        while (next < trace.size()) {
            // A frame is written at its arrival or when the writer is free again, whichever is
            // later. If a write at 40000 crushes a frame, one arriving at 45000 is written at
            // 60000.
            std::uint64_t at = std::max(trace[next].arrival, writerFreeAt);
            if (at > t) break;
            // Once a frame has been shown its buffer stays taken, so 4 buffers leave room for 3
            // queued frames. The empty test below protects front() when the capacity is 0.
            const std::size_t capacity = static_cast<std::size_t>(result.buffers) - (lastDisplayedHeld ? 1 : 0);
            if (queue.size() >= capacity && !queue.empty()) {
                Queued crushed = queue.front();
                queue.pop_front();
                result.removed.push_back(
                    {at, crushed.index, Removed::kCrushed, algo.isObsolete(kStart + at, crushed.timestamp)});
                writerFreeAt = at + kWriterWaitAfterCrush;
            }
            queue.push_back({static_cast<int>(next), trace[next].timestamp});
            ++next;
        }
    };

    for (std::uint64_t rel = 0; rel <= end; rel += tickStep) {
        const std::uint64_t now = kStart + rel;
        // Delivery comes first, so a frame arriving exactly at this tick can be shown by it.
        deliverUpTo(rel);
        if (config.onTime) config.onTime(now);
        bool displayed = false;
        if (!queue.empty()) {
            // Counts ticks that find a frame waiting, even if it is the same frame as before. The
            // third such tick initialises the algorithm before canDisplay is asked.
            if (reads < 3) ++reads;
            if (!algo.initialized && reads > 2) {
                algo.initializeAlgo(result.buffers, false, now, result.timerPeriod, queue.front().timestamp,
                                    config.playRate);
                result.initializedAt = static_cast<std::int64_t>(rel);
            }
            bool cleanup = false, resync = false;
            int keep = 0;
            std::int64_t diff = 0;
            const int queued = static_cast<int>(queue.size());
            bool show = algo.canDisplay(false, now, queue.front().timestamp, queued, &cleanup, &keep, &resync, &diff);
            if (show || resync) {
                if (cleanup && keep < queued) {
                    // Oldest obsolete first, down to keep obsolete frames.
                    for (;;) {
                        // Recounted on each pass because a removal changes the total: with keep at
                        // 1 and three obsolete frames, the two oldest go.
                        int obsolete = 0;
                        for (const Queued& q : queue) obsolete += algo.isObsolete(now, q.timestamp) ? 1 : 0;
                        if (keep >= obsolete) break;
                        auto it = std::find_if(queue.begin(), queue.end(),
                                               [&](const Queued& q) { return algo.isObsolete(now, q.timestamp); });
                        result.removed.push_back({rel, it->index, Removed::kCleanup, true});
                        queue.erase(it);
                    }
                }
                // Cleanup may have emptied the queue, in which case nothing is shown on this tick.
                if (!queue.empty()) {
                    Queued frame = queue.front();
                    queue.pop_front();
                    displayed = true;
                    lastDisplayedHeld = true;
                    result.shown.push_back({rel, frame.timestamp, frame.index, resync,
                                            config.master ? config.master->getCurrentTimestamp() : 0});
                    if (resync) {
                        // Starts from the frame just shown, so resynchronize gets a valid
                        // timestamp even when nothing else is queued.
                        std::uint64_t newest = frame.timestamp;
                        for (const Queued& q : queue) {
                            newest = std::max(newest, q.timestamp);
                            result.removed.push_back(
                                {rel, q.index, Removed::kResync, algo.isObsolete(now, q.timestamp)});
                        }
                        queue.clear();
                        algo.resynchronize(false, now, newest);
                        ++result.resynchronisations;
                    }
                }
            }
        }
        // Also called on ticks without a frame; the queue size is the one left after showing and
        // removing.
        algo.onTick(static_cast<int>(queue.size()), displayed);
        if (slave) {
            bool synchronised = false;
            int diffMs = 0;
            if (slave->reportSynchroChange(&synchronised, &diffMs)) ++result.synchroChanges;
        }
        result.ticks.push_back({rel, static_cast<int>(queue.size()), displayed});
    }
    return result;
}

std::vector<TraceFrame> cleanTrace(int frames, std::uint64_t offset) {
    std::vector<TraceFrame> t;
    // The offset delays arrivals but not timestamps: with offset 5000, frame 2 arrives at 85000
    // and is stamped kTimestampBase + 80000.
    for (int i = 0; i < frames; ++i)
        t.push_back(
            {offset + static_cast<std::uint64_t>(i) * 40000, kTimestampBase + static_cast<std::uint64_t>(i) * 40000});
    return t;
}

std::vector<TraceFrame> gaussianTrace(int frames, std::uint64_t offset, double sigma, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> jitter(0.0, sigma);
    std::vector<TraceFrame> t = cleanTrace(frames, offset);
    std::uint64_t previous = 0;
    for (TraceFrame& f : t) {
        double at = static_cast<double>(f.arrival) + jitter(random);
        std::uint64_t arrival = at < 0 ? 0 : static_cast<std::uint64_t>(at);
        // Raising to the previous arrival keeps the trace in order, which delivery relies on:
        // jittered arrivals of 90000 then 70000 become 90000 and 90000. Timestamps keep their even
        // spacing.
        f.arrival = std::max(arrival, previous);
        previous = f.arrival;
    }
    return t;
}

std::vector<TraceFrame> stallTrace(int frames, std::uint64_t offset, std::uint64_t stallStart,
                                   std::uint64_t stallLength) {
    std::vector<TraceFrame> t = cleanTrace(frames, offset);
    // The end of the stall is exclusive. With offset 0, a stall of 200000 from 1000000 moves the
    // five frames due from 1000000 to 1160000 to 1200000, where the next frame is due anyway.
    for (TraceFrame& f : t)
        if (f.arrival >= stallStart && f.arrival < stallStart + stallLength) f.arrival = stallStart + stallLength;
    return t;
}

double intervalDeviation(const std::vector<std::uint64_t>& instants) {
    // Fewer than three instants give at most one interval, which has no spread. Instants 0, 40000
    // and 100000 give intervals 40000 and 60000, mean 50000 and deviation 10000.
    if (instants.size() < 3) return 0;
    std::vector<double> d;
    for (std::size_t i = 1; i < instants.size(); ++i) d.push_back(static_cast<double>(instants[i] - instants[i - 1]));
    double mean = 0;
    for (double x : d) mean += x;
    mean /= static_cast<double>(d.size());
    double sum = 0;
    for (double x : d) sum += (x - mean) * (x - mean);
    return std::sqrt(sum / static_cast<double>(d.size()));
}

}  // namespace jitter_harness
