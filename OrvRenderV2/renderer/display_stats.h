// The process-wide collector of display figures: after every tick each
// display reports what happened, and the collector derives the time between
// displayed frames, the decoding and draw durations, the latency and the
// percentage of lost frames. It writes a trace line per tick, a periodic
// summary to the log and to a statistics file, and answers the stats* keys
// of the parameter exchange, as its switches say.
//
// Threads: every display thread calls addStats, user threads call
// processParameters. One leaf lock guards the maps and windows; trace lines
// and the file are written outside it. With every switch off but the global
// mode, addStats locks nothing and stores nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "jparams.h"
#include "ranked_mutex.h"

class IDisplay;

// A sliding window of samples, newest first, with cached figures.
class SampleStatistics {
public:
    explicit SampleStatistics(int windowSize);

    // Drops the oldest sample once the window holds more than windowSize.
    void addSample(double x);
    int getCount() const { return static_cast<int>(m_samples.size()); }
    // Each 0 for an empty window. The deviation is the population deviation
    // (the square root of the mean squared difference from the mean).
    double getMin();
    double getMax();
    double getMean();
    double getDeviation();

    int windowSize;

private:
    std::deque<double> m_samples;
    double m_min = 0, m_max = 0, m_mean = 0, m_deviation = 0;
    bool m_minValid = false, m_maxValid = false, m_meanValid = false, m_deviationValid = false;
};

// What a display hands over after every tick.
struct DisplayStatsRecord {
    IDisplay* display = nullptr;
    bool framePresent = false;
    bool displayed = false;
    std::uint64_t frameNumber = 0;       // 1 for the first frame written to the display
    std::uint64_t framesReceived = 0;    // frames written to the display so far
    int numBuffersTaken = 0;             // frames waiting in the queue
    int framesRemoved = 0;               // removed by the cleanup at this tick
    std::uint64_t frameTimestamp = 0;    // stream time (µs since 1960-01-01)
    std::uint64_t decodingDuration = 0;  // µs
    std::uint64_t drawDuration = 0;      // µs
    int compressedSize = 0;              // bytes
    std::uint64_t lostCount = 0;         // frames removed since the last statistics reset
    std::uint64_t frameSpan = 0;         // frames received since that reset, up to the last one shown
};

class DisplayStats {
public:
    // The process's collector, built on first use.
    static DisplayStats& getInstance();

    // Reads the settings from the debug key; a collector of its own for
    // tests, the process uses getInstance.
    DisplayStats();
    DisplayStats(const DisplayStats&) = delete;
    DisplayStats& operator=(const DisplayStats&) = delete;

    void addStats(const DisplayStatsRecord& record);
    // Applies the request's stats* keys (a missing or ill-typed key changes
    // nothing), hands statsReset back through reset and, when a writer is on,
    // writes the 21 result keys of the display's key.
    void processParameters(const JParams& request, JParams& result, IDisplay* display, bool& reset);
    // Global mode: the mean of all displays' values; otherwise the
    // display's. -1 when there is none.
    double getLostFrames(IDisplay* display);

    // The settings (any thread).
    std::atomic<bool> enableGlobalStats{true};
    std::atomic<bool> enableJLogTraces{false};
    std::atomic<bool> enableJLogStats{false};
    std::atomic<bool> enableDiagnoseStats{false};
    std::atomic<bool> enableFileStats{false};
    std::atomic<std::uint64_t> statsPeriod{10000000};
    std::atomic<int> maxSampleSize{250};
    // Under the mutex; enableFileStats follows it.
    void setStatsFileName(const std::string& name);
    std::string statsFileName();

private:
    bool collecting() const { return enableJLogStats || enableDiagnoseStats || enableFileStats; }
    const IDisplay* keyOf(IDisplay* display) const { return enableGlobalStats ? nullptr : display; }
    void addSampleLocked(std::map<const IDisplay*, SampleStatistics>& windows, const IDisplay* key, double x);
    double lostFramesLocked(const IDisplay* display) const;

    zt_renderer::RankedMutex m_mutex{zt_renderer::LockRank::DisplayStatistics, "display statistics"};
    std::string m_statsFileName;
    std::map<const IDisplay*, std::uint64_t> m_lastDisplayTime;
    std::map<const IDisplay*, std::uint64_t> m_lastSummaryTime;
    std::map<const IDisplay*, SampleStatistics> m_tbf, m_decoding, m_draw, m_latency;
    std::map<const IDisplay*, double> m_lostFrames;
};
