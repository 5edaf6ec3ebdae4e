/*
 * Turns one record per display tick into sliding-window statistics. addStats derives the tick's
 * figures under the lock, traces them without it, then locks again to fill the windows and, once
 * per period, to copy the figures of a summary that is formatted and written after the lock is
 * gone. Windows and summary times are filed under keyOf, so in global mode all displays share the
 * null key, while last display times and lost percentages stay per display in both modes.
 * processParameters answers from the same windows.
 */
#include "display_stats.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "JLog.h"
#include "debug_switches.h"
#include "jerror.h"
#include "jregistryw.h"
#include "renderer_clock.h"

using zt_renderer::RankedLock;

// ---- SampleStatistics ----

SampleStatistics::SampleStatistics(int windowSize) : windowSize(windowSize) {}

void SampleStatistics::addSample(double x) {
    // A new sample makes all four cached figures stale; each getter recomputes its own at the next
    // call.
    m_minValid = m_maxValid = m_meanValid = m_deviationValid = false;
    // The newest sample goes to the front, so trimming takes from the back: a window of 3 holding
    // 3, 2, 1 becomes 4, 3, 2. With a window size of 0 or less the deque is emptied, and the empty
    // check ends the loop.
    m_samples.push_front(x);
    while (static_cast<int>(m_samples.size()) > windowSize && !m_samples.empty()) m_samples.pop_back();
}

double SampleStatistics::getMin() {
    if (!m_minValid) {
        m_min = 0;
        // The first sample is taken whatever its value, so the starting 0 survives only for an
        // empty window. Otherwise a window of positive samples would report a minimum of 0.
        for (std::size_t i = 0; i < m_samples.size(); ++i)
            if (i == 0 || m_samples[i] < m_min) m_min = m_samples[i];
        m_minValid = true;
    }
    return m_min;
}

double SampleStatistics::getMax() {
    if (!m_maxValid) {
        m_max = 0;
        for (std::size_t i = 0; i < m_samples.size(); ++i)
            if (i == 0 || m_samples[i] > m_max) m_max = m_samples[i];
        m_maxValid = true;
    }
    return m_max;
}

double SampleStatistics::getMean() {
    if (!m_meanValid) {
        double sum = 0;
        for (double x : m_samples) sum += x;
        m_mean = m_samples.empty() ? 0 : sum / static_cast<double>(m_samples.size());
        m_meanValid = true;
    }
    return m_mean;
}

double SampleStatistics::getDeviation() {
    if (!m_deviationValid) {
        // Uses the cached mean when there is one. For samples 2, 4 and 6 the mean is 4, the
        // squared differences add up to 8, and the result is the root of 8/3, about 1.63.
        double mean = getMean();
        double sum = 0;
        for (double x : m_samples) sum += (x - mean) * (x - mean);
        m_deviation = m_samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(m_samples.size()));
        m_deviationValid = true;
    }
    return m_deviation;
}

// ---- DisplayStats ----

DisplayStats& DisplayStats::getInstance() {
    // Built once under the run time's own guard of function statics.
    static DisplayStats instance;
    return instance;
}

DisplayStats::DisplayStats() {
    JSystemRegistryKey key;
    // A missing value leaves its member's default and the reading goes on. A thrown error ends it:
    // what was applied before stays, and the settings after it keep their defaults.
    try {
        if (!key.open(JREG_LOCAL_MACHINE, zt_renderer::kDebugKeyPath, JREG_KEY_ALL_ACCESS, true)) return;
        std::uint32_t v = 0;
        if (key.tryReadDword("EnableGlobalStats", v)) enableGlobalStats = v != 0;
        if (key.tryReadDword("EnableJLogTraces", v)) enableJLogTraces = v != 0;
        if (key.tryReadDword("EnableJLogStats", v)) enableJLogStats = v != 0;
        std::string file;
        if (key.tryReadString("EnableFileStats", file)) setStatsFileName(file);
        // A period or window of 0 would make every tick a summary or keep
        // nothing: 0 keeps the default like a missing value.
        if (key.tryReadDword("StatsPeriod", v) && v != 0) statsPeriod = static_cast<std::uint64_t>(v) * 1000000u;
        // A larger value would turn negative as an int, and a window of negative size keeps no
        // samples.
        if (key.tryReadDword("MaxSampleSize", v) && v != 0 && v <= 0x7FFFFFFF) maxSampleSize = static_cast<int>(v);
    } catch (JError* e) {
        delete e;
    }
}

void DisplayStats::setStatsFileName(const std::string& name) {
    RankedLock guard(m_mutex);
    m_statsFileName = name;
    enableFileStats = !name.empty();
}

std::string DisplayStats::statsFileName() {
    RankedLock guard(m_mutex);
    return m_statsFileName;
}

void DisplayStats::addSampleLocked(std::map<const IDisplay*, SampleStatistics>& windows, const IDisplay* key,
                                   double x) {
    auto it = windows.find(key);
    // A window takes maxSampleSize when it is created and keeps it, so a changed setting reaches
    // existing keys only after statsReset has cleared the maps.
    if (it == windows.end()) it = windows.emplace(key, SampleStatistics(maxSampleSize)).first;
    it->second.addSample(x);
}

double DisplayStats::lostFramesLocked(const IDisplay* display) const {
    // The map holds one latest percentage per display, so displays at 2 and 4 give 3 whatever
    // their frame rates. A display that has stored none yet does not weigh in.
    if (enableGlobalStats) {
        if (m_lostFrames.empty()) return -1;
        double sum = 0;
        for (const auto& entry : m_lostFrames) sum += entry.second;
        return sum / static_cast<double>(m_lostFrames.size());
    }
    auto it = m_lostFrames.find(display);
    return it == m_lostFrames.end() ? -1 : it->second;
}

double DisplayStats::getLostFrames(IDisplay* display) {
    RankedLock guard(m_mutex);
    return lostFramesLocked(display);
}

namespace {

struct Figures {
    double min, max, mean, deviation;
};

Figures figuresOf(std::map<const IDisplay*, SampleStatistics>& windows, const IDisplay* key) {
    auto it = windows.find(key);
    // SampleStatistics has no default constructor, so the key is looked up rather than indexed;
    // one without samples yields zeros.
    if (it == windows.end()) return {0, 0, 0, 0};
    return {it->second.getMin(), it->second.getMax(), it->second.getMean(), it->second.getDeviation()};
}

}  // namespace

void DisplayStats::addStats(const DisplayStatsRecord& r) {
    // Before a frame has been shown since the last reset there is no span to
    // divide by: the percentage reads 0 and is not stored.
    const bool lostKnown = r.frameSpan != 0;
    // For example, 5 frames lost over a span of 200 give 2.5.
    const double lost = lostKnown ? 100.0 * static_cast<double>(r.lostCount) / static_cast<double>(r.frameSpan) : 0.0;
    // The switches are sampled once for the whole call. Were they read again further down, a
    // writer turned on in between would fill the windows with durations that were never computed.
    const bool traces = enableJLogTraces;
    const bool collect = collecting();

    double tbfMs = 0, decodingMs = 0, drawMs = 0, latencyMs = 0;
    if (r.displayed && (traces || collect)) {
        RankedLock guard(m_mutex);
        std::uint64_t now = zt_renderer::preciseNow();
        // Looked up by the display itself, not by keyOf: in global mode the shared key would
        // measure the gaps between frames of different displays. The first frame of a display has
        // no predecessor and gets 0.
        auto last = m_lastDisplayTime.find(r.display);
        std::uint64_t tbf = last == m_lastDisplayTime.end() ? 0 : now - last->second;
        m_lastDisplayTime[r.display] = now;
        if (lostKnown) m_lostFrames[r.display] = lost;
        // The frame's stream time is put on the wall clock's scale first.
        std::int64_t latency =
            static_cast<std::int64_t>(zt_renderer::now() - zt_renderer::streamTimeToWallClock(r.frameTimestamp));
        // Microseconds become milliseconds here. The latency is signed, so a frame stamped ahead
        // of the clock gives a negative figure.
        tbfMs = static_cast<double>(tbf) * 0.001;
        decodingMs = static_cast<double>(r.decodingDuration) * 0.001;
        drawMs = static_cast<double>(r.drawDuration) * 0.001;
        latencyMs = static_cast<double>(latency) * 0.001;
    }

    if (traces) {
        if (r.displayed)
            ZT_LOG(JLOG_TRACE,
                   "DisplayStats::addStats(%p): Frame displayed\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64
                   "\t%f\t%f\t%f\t%f\t%u\t%u\t%u\t%f",
                   static_cast<void*>(r.display), r.frameNumber, r.framesReceived, r.frameTimestamp, tbfMs, decodingMs,
                   drawMs, latencyMs, static_cast<unsigned>(r.numBuffersTaken), static_cast<unsigned>(r.framesRemoved),
                   static_cast<unsigned>(r.compressedSize), lost);
        else
            ZT_LOG(JLOG_TRACE,
                   "DisplayStats::addStats(%p): Frame not displayed\t%u\t%" PRIu64 "\t%" PRIu64 "\t%u\t%u\t%f",
                   static_cast<void*>(r.display), r.framePresent ? 1u : 0u, r.frameNumber, r.framesReceived,
                   static_cast<unsigned>(r.numBuffersTaken), static_cast<unsigned>(r.framesRemoved), lost);
    }

    if (!collect) return;
    const IDisplay* key = keyOf(r.display);
    bool summary = false;
    Figures tbf{}, dec{}, draw{}, lat{};
    double lostSummary = 0;
    std::string fileName;
    {
        std::uint64_t t = zt_renderer::now();
        RankedLock guard(m_mutex);
        if (r.displayed) {
            addSampleLocked(m_tbf, key, tbfMs);
            addSampleLocked(m_decoding, key, decodingMs);
            addSampleLocked(m_draw, key, drawMs);
            addSampleLocked(m_latency, key, latencyMs);
        }
        auto last = m_lastSummaryTime.find(key);
        // The first tick of a key only starts its period. A summary comes with the first tick at
        // least statsPeriod later, and that tick, shown or not, starts the next period.
        if (last == m_lastSummaryTime.end()) {
            m_lastSummaryTime[key] = t;
        } else if (t - last->second >= statsPeriod) {
            last->second = t;
            summary = true;
            // Copied while the lock is held, because the getters also write the windows' caches.
            tbf = figuresOf(m_tbf, key);
            dec = figuresOf(m_decoding, key);
            draw = figuresOf(m_draw, key);
            lat = figuresOf(m_latency, key);
            // Takes the display, not the key: the percentages are stored per display, and the
            // callee does the averaging in global mode.
            lostSummary = lostFramesLocked(r.display);
            fileName = m_statsFileName;
        }
    }
    if (!summary) return;
    std::string text = JLog::format(
        "DisplayStats::addStats(%p): Time between frames\t%f\t%f\t%f\t%f\tDecoding duration\t%f\t%f\t%f\t%f\tDraw "
        "duration\t%f\t%f\t%f\t%f\tLatency\t%f\t%f\t%f\t%f\tLost frames\t%f\n",
        static_cast<const void*>(key), tbf.min, tbf.max, tbf.mean, tbf.deviation, dec.min, dec.max, dec.mean,
        dec.deviation, draw.min, draw.max, draw.mean, draw.deviation, lat.min, lat.max, lat.mean, lat.deviation,
        lostSummary);
    // The text ends in a newline meant for the file; the precision of size - 1 leaves it out of
    // the log line.
    if (enableJLogStats) ZT_LOG(JLOG_TRACE, "%.*s", static_cast<int>(text.size() - 1), text.c_str());
    // The name was copied under the lock but the switch is read only now, so it may have been
    // turned on since, with the copy still empty.
    if (enableFileStats && !fileName.empty()) {
        // The file is opened for appending and closed again for each summary. If it cannot be
        // opened, that summary is dropped and the next one tries again.
        if (std::FILE* f = std::fopen(fileName.c_str(), "a")) {
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
    }
}

void DisplayStats::processParameters(const JParams& request, JParams& result, IDisplay* display, bool& reset) {
    reset = false;
    auto readBool = [&](const char* name, auto&& apply) {
        try {
            bool b = false;
            if (request.getBool(name, b, false)) apply(b);
        } catch (JError* e) {
            delete e;  // ill-typed: skipped
        }
    };
    // The settings are applied before the reset and the answer, so one request can switch on
    // statsEnableDiagnoseStats and already receive the result keys, or change the sample size and
    // clear the old windows.
    readBool("statsEnableGlobalStats", [&](bool b) { enableGlobalStats = b; });
    readBool("statsEnableDiagnoseStats", [&](bool b) { enableDiagnoseStats = b; });
    try {
        std::int32_t n = 0;
        if (request.getInt("statsMaxSampleSize", n, false)) maxSampleSize = n;
    } catch (JError* e) {
        delete e;
    }
    readBool("statsReset", [&](bool b) { reset = b; });

    if (reset) {
        RankedLock guard(m_mutex);
        m_lastDisplayTime.clear();
        m_lastSummaryTime.clear();
        m_tbf.clear();
        m_decoding.clear();
        m_draw.clear();
        m_latency.clear();
        m_lostFrames.clear();
    }
    if (!collecting()) return;

    RankedLock guard(m_mutex);
    // Follows the global switch as this request may just have left it.
    const IDisplay* key = keyOf(display);
    struct Kind {
        const char* prefix;
        std::map<const IDisplay*, SampleStatistics>* windows;
    } const kinds[] = {
        {"statsTBF", &m_tbf}, {"statsDeD", &m_decoding}, {"statsDrD", &m_draw}, {"statsLat", &m_latency}};
    for (const Kind& k : kinds) {
        auto it = k.windows->find(key);
        std::string p = k.prefix;
        if (it == k.windows->end()) {
            // A kind without a window still writes its five keys as zeros, so the set of keys in
            // the answer does not depend on whether frames were shown.
            result.setInt64((p + "Size").c_str(), 0);
            result.setDouble((p + "Min").c_str(), 0);
            result.setDouble((p + "Max").c_str(), 0);
            result.setDouble((p + "Avg").c_str(), 0);
            result.setDouble((p + "Dev").c_str(), 0);
        } else {
            SampleStatistics& s = it->second;
            result.setInt64((p + "Size").c_str(), s.getCount());
            result.setDouble((p + "Min").c_str(), s.getMin());
            result.setDouble((p + "Max").c_str(), s.getMax());
            result.setDouble((p + "Avg").c_str(), s.getMean());
            result.setDouble((p + "Dev").c_str(), s.getDeviation());
        }
    }
    result.setDouble("statsLostFrames", lostFramesLocked(display));
}
