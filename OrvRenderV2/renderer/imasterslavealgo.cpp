/*
 * Holds what the audio and video timing algorithms share, and chooses and builds the one to use.
 * Settings or the registry give a kind, and a factory turns it into an object that the caller then
 * owns. The bases give those objects common tolerances, buffer limits and trace pacing, and for
 * audio a clock corrected by what the device has yet to play. A renderer can also serve as master
 * through an adapter, whose lock guards each call against a change of renderer.
 */
#include "imasterslavealgo.h"

#include <algorithm>

#include "audio_besteffort_algo.h"
#include "audio_minlatency_algo.h"
#include "audio_testdrift_algo.h"
#include "debug_switches.h"
#include "renderer_clock.h"
#include "video_besteffort_algo.h"
#include "video_latency_algo.h"
#include "video_regulation_algo.h"
#include "video_slave_algo.h"

using zt_renderer::RankedLock;

IMasterAlgo::IMasterAlgo() {
    // The constructor traces under the name of the original base class.
    std::uint32_t value = 0;
    if (zt_renderer::readDebugDword("SyncAcceptableDiff", value) && value != 0) {
        acceptableDiff = static_cast<int>(value);
        ZT_FULL_TRACE(JLOG_DEBUG,
                      "BaseSyncAlgo::BaseSyncAlgo - got acceptable timestamp diff for synchro in registry %d",
                      acceptableDiff);
    }
    // Derived after the registry has had its say, so that both follow an overridden value.
    // Fractions are cut off: 25 gives 37 and 50.
    acceptableDiff15 = static_cast<int>(acceptableDiff * 1.5);
    acceptableDiff2 = static_cast<int>(acceptableDiff * 2.0);
}

IVideoBaseAlgo::IVideoBaseAlgo(IDisplay* display, int displayPeriod, bool fieldDisplay)
    : display(display), displayPeriod(displayPeriod), fieldDisplay(fieldDisplay) {}

// Counts the frames that fit into twice the accepted difference, rounded to the nearest: a
// difference of 100 with frames of 40 gives (200 + 20) / 40 = 5.
int IVideoBaseAlgo::calculateNumBuffersForSynchro(int frameDuration) {
    // A frame duration of 0 or less has no frames to count: one buffer.
    int n = frameDuration > 0 ? (acceptableDiff2 + frameDuration / 2) / frameDuration : 0;
    if (n <= 0) n = 1;
    ZT_FULL_TRACE(JLOG_DEBUG, "BaseSyncAlgo::calculateNumBuffersForSynchro - number calculated %d", n);
    return n;
}

// className serves the trace alone; the bounds are the object's own minBuffers and maxBuffers.
int IVideoBaseAlgo::clampBuffers(int count, const char* className) {
    int clamped = count < minBuffers ? minBuffers : (count > maxBuffers ? maxBuffers : count);
    if (clamped != count)
        ZT_FULL_TRACE(JLOG_WARNING, "%s::getNumBufferToAllocate %p - calculated %d, setting it to %d", className,
                      static_cast<void*>(display), count, clamped);
    return clamped;
}

bool IVideoBaseAlgo::periodicTraceDue(std::uint64_t now) {
    if (now < nextTraceTime) return false;
    // Counted from now and not from the missed time, so a long gap yields one trace and not a
    // burst.
    nextTraceTime = now + static_cast<std::uint64_t>(tracePeriod);
    return true;
}

// Durations below 1 ms are raised to 1, so derived algorithms never hold a zero or negative one.
IAudioBaseAlgo::IAudioBaseAlgo(int frameDurationMs) : frameDuration(frameDurationMs < 1 ? 1 : frameDurationMs) {}

std::uint64_t IAudioBaseAlgo::getCurrentTimestamp() {
    RankedLock guard(m_decisionLock);
    // The device has played on since the poll that measured its backlog.
    std::uint64_t backlog = m_deviceBacklog;
    if (backlog) {
        const std::uint64_t now = zt_renderer::preciseNow();
        // With a backlog of 60000 measured 20000 ago, 40000 is left. The minimum and the test of
        // the clock keep the unsigned subtraction from wrapping when the backlog has run out or
        // now is not later.
        backlog -= std::min(backlog, now > m_backlogSince ? now - m_backlogSince : 0);
    }
    // The result never falls before the first timestamp. The backlog is added on the right because
    // subtracting it on the left could wrap below zero.
    if (m_currentTimestamp < m_firstTimestamp + backlog) return m_firstTimestamp;
    return m_currentTimestamp - backlog;
}

void IAudioBaseAlgo::setDeviceBacklog(std::uint64_t microseconds, std::uint64_t now) {
    // Both values change under one lock, so a reader cannot pair a new backlog with an old time.
    RankedLock guard(m_decisionLock);
    m_deviceBacklog = microseconds;
    m_backlogSince = now;
}

bool IAudioBaseAlgo::periodicTraceDue(std::uint64_t now) {
    if (now < nextTraceTime) return false;
    nextTraceTime = now + static_cast<std::uint64_t>(tracePeriod);
    return true;
}

MasterRendererAlgo::MasterRendererAlgo(IRenderer* renderer) : m_renderer(renderer) {}

std::uint64_t MasterRendererAlgo::getCurrentTimestamp() {
    // The lock stays held during the renderer's call, so setRenderer returns only when no call to
    // the old renderer is in progress here.
    RankedLock guard(m_mutex);
    return m_renderer ? m_renderer->getTimestamp() : 0;
}

bool MasterRendererAlgo::requestMasterPlayWait(int delayMs) {
    RankedLock guard(m_mutex);
    return m_renderer ? m_renderer->requestMasterPlayWait(delayMs) : false;
}

void MasterRendererAlgo::setRenderer(IRenderer* renderer) {
    RankedLock guard(m_mutex);
    m_renderer = renderer;
}

const char* videoJitterKindName(int kind) {
    switch (kind) {
        case kVideoKindRegulation: return "zt_regulation";
        case kVideoKindLatency: return "min_latency";
        case kVideoKindBestEffort: return "best_effort";
        case kVideoKindSynchronization: return "synchronization";
        default: return "unknown";
    }
}

// The jitter algorithm counts in one control mode only; every other mode means synchronization.
int videoJitterKindForSettings(int controlMode, int jitterAlgorithm) {
    if (controlMode == VJC_JITTER_ALGO) return jitterAlgorithm;
    return kVideoKindSynchronization;
}

VideoJitterKindChoice::VideoJitterKindChoice() {
    std::uint32_t value = 0;
    // A value other than 1 or 2 leaves the default kind, unforced.
    if (zt_renderer::readDebugDword("VideoJitterAlgorithm", value)) *this = VideoJitterKindChoice(value);
}

VideoJitterKindChoice::VideoJitterKindChoice(std::uint32_t forcedValue) {
    if (forcedValue == 1 || forcedValue == 2) {
        m_kind = static_cast<int>(forcedValue);
        m_forced = true;
    }
}

void VideoJitterKindChoice::request(int kind) {
    if (!m_forced) m_kind = kind;
}

// Here kind is both input and output: an unknown value is replaced by best effort, which tells the
// caller what was really built.
IVideoBaseAlgo* createVideoJitterAlgorithm(int& kind, const VideoAlgoArgs& a) {
    switch (kind) {
        case kVideoKindRegulation:
            return new VideoRegulationAlgo(a.display, a.displayPeriod, a.fieldDisplay, a.gdrPeriod);
        case kVideoKindLatency: return new VideoLatencyAlgo(a.display, a.displayPeriod, a.fieldDisplay, a.latencyMs);
        case kVideoKindBestEffort: return new VideoBestEffortAlgo(a.display, a.displayPeriod, a.fieldDisplay);
        case kVideoKindSynchronization: return new VideoSlaveAlgo(a.display, a.displayPeriod, a.fieldDisplay, a.master);
        default:
            JLog::log(JLOG_ERROR, "%s", "IDisplay::createJitterAlgorithmObject - unknown mode, using best effort");
            kind = kVideoKindBestEffort;
            return new VideoBestEffortAlgo(a.display, a.displayPeriod, a.fieldDisplay);
    }
}

int audioJitterAlgorithmFromRegistry() {
    std::uint32_t value = 0;
    // Any other value is treated like a missing one.
    if (zt_renderer::readDebugDword("AudioJitterAlgorithm", value) && (value == 1 || value == 2))
        return static_cast<int>(value);
    return AJA_MIN_LATENCY;
}

IAudioBaseAlgo* createAudioJitterAlgorithm(int algorithm, int frameDurationMs) {
    switch (algorithm) {
        case AJA_BESTEFFORT: return new AudioBestEffortAlgo(frameDurationMs);
        case AJA_TESTDRIFT: return new AudioTestDriftAlgo(frameDurationMs);
        // Unknown values end here without a message, so the result is never null.
        default: return new AudioMinLatencyAlgo(frameDurationMs);
    }
}
