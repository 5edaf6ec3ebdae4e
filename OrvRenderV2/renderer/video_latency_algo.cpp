/*
 * Decides from the number of buffers taken, not from the clock, whether the next frame may be
 * shown. getNumBufferToAllocate turns the latency into a frame count and has to run before
 * initializeAlgo, which compares that count with the buffers really allocated. canDisplay then
 * measures the queued time beyond the latency; if that stays too high it asks for a clean-up and
 * sets dropLimit, which isObsolete applies to the frames.
 */
#include "video_latency_algo.h"

#include "debug_switches.h"

VideoLatencyAlgo::VideoLatencyAlgo(IDisplay* display, int displayPeriod, bool fieldDisplay, int latency)
    : IVideoBaseAlgo(display, displayPeriod, fieldDisplay), latency(latency), frameDuration(frameDurationMs()) {}

int VideoLatencyAlgo::getNumBufferToAllocate(bool) {
    // Rounds to the nearest frame: latency 100 and duration 40 give 3, so latencyFrames is 4 and 8
    // buffers are requested before clamping.
    int n = frameDuration > 0 ? (latency + frameDuration / 2) / frameDuration : 0;
    latencyFrames = n < 0 ? 1 : n + 1;
    return clampBuffers(2 * latencyFrames, "VideoLatencyAlgo");
}

void VideoLatencyAlgo::initializeAlgo(int numBuffersIn, bool, std::uint64_t, int timerPeriodMs, std::uint64_t, double) {
    if (numBuffersIn < latencyFrames) {
        ZT_FULL_TRACE(JLOG_DEBUG,
                      "VideoLatencyAlgo::initializeAlgo %p - num buffers %d smaller than latency calculated %d",
                      static_cast<void*>(display), numBuffersIn, latencyFrames);
        latencyFrames = numBuffersIn;
    }
    numBuffers = numBuffersIn;
    overCount = 0;
    dropLimit = 0;
    // One and a half timer periods: 20 gives 30.
    acceptableAdvance = timerPeriodMs + timerPeriodMs / 2;
    ZT_FULL_TRACE(JLOG_DEBUG, "VideoLatencyAlgo::initializeAlgo %p - allocated %d, latency %d, and acceptable diff %d",
                  static_cast<void*>(display), numBuffers, latency, acceptableAdvance);
    nextTraceTime = 0;
    initialized = true;
}

bool VideoLatencyAlgo::canDisplay(bool secondField, std::uint64_t now, std::uint64_t t, int numBuffersTaken,
                                  bool* cleanup, int* framesToKeep, bool* resynchronize, std::int64_t* diff) {
    *cleanup = false;
    *framesToKeep = 1;
    *resynchronize = false;
    *diff = 0;
    if (!initialized) {
        if (periodicTraceDue(now))
            ZT_FULL_TRACE(JLOG_DEBUG, "VideoLatencyAlgo::canDisplay %p - not initialized", static_cast<void*>(display));
        currentTimestamp = t;
        return true;
    }
    // The frame about to be shown does not count. With latency 100 and duration 40, four buffers
    // give 20 and show; three give -20 and wait.
    int buffered = (numBuffersTaken - 1) * frameDuration - latency;
    if (secondField) buffered -= displayPeriod;

    bool show;
    if (buffered >= 0) {
        show = true;
    } else if (numBuffersTaken < numBuffers - 1) {
        show = false;
    } else {
        // With so few buffers left, waiting longer could starve the writer.
        show = true;
        if (periodicTraceDue(now))
            ZT_FULL_TRACE(JLOG_WARNING, "VideoLatencyAlgo::canDisplay %p - forcing display, all but one buffer taken",
                          static_cast<void*>(display));
    }

    if (buffered > acceptableAdvance) {
        if (++overCount >= 10) {
            overCount = 0;
            *cleanup = true;
            // The extra 1 makes the strict comparison in isObsolete include the frame one duration
            // after t.
            dropLimit = t + static_cast<std::uint64_t>(frameDuration) * 1000 + 1;
        }
    } else {
        overCount = 0;
    }
    *diff = static_cast<std::int64_t>(buffered) * 1000;
    if (show) currentTimestamp = t + (secondField ? static_cast<std::uint64_t>(displayPeriod) * 1000 : 0);
    return show;
}

void VideoLatencyAlgo::resynchronize(bool, std::uint64_t, std::uint64_t) {
    overCount = 0;
    dropLimit = 0;
}

bool VideoLatencyAlgo::isObsolete(std::uint64_t, std::uint64_t t) { return dropLimit != 0 && t < dropLimit; }
