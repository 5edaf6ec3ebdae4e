/*
 * Decides when a frame is due by comparing its timestamp plus the delay Dd with a clock scaled by
 * the play rate. initializeValues must run first; until then canDisplay shows everything and
 * onTick does nothing. After that Dd is the shared control value: canDisplay moves it when frames
 * are late, onTick moves it according to how full the queue is, and requestMasterPlayWait adds
 * delay on request. When the error grows too large, canDisplay asks for a resynchronization, and
 * resynchronize sets Dd afresh.
 */
#include "video_regulation_algo.h"

#include <algorithm>
#include <cinttypes>

#include "debug_switches.h"

// Every amount computed from the play rate is computed in double and
// truncated toward zero; comparisons of times against scaled amounts are
// made in double after converting the 64-bit times.
namespace {
std::int64_t truncated(double x) { return static_cast<std::int64_t>(x); }
}  // namespace

VideoRegulationAlgo::VideoRegulationAlgo(IDisplay* display, int displayPeriod, bool fieldDisplay, int gdrPeriod)
    : IVideoBaseAlgo(display, displayPeriod, fieldDisplay), frameDuration(frameDurationMs()), gdrPeriod(gdrPeriod) {}

int VideoRegulationAlgo::getNumBufferToAllocate(bool isApplicationMaster) {
    // Buffers for the synchronization delay are added only for the application master.
    int n = defaultBuffers + (isApplicationMaster ? calculateNumBuffersForSynchro(frameDuration) : 0);
    return clampBuffers(n, "VideoRegulationAlgo");
}

void VideoRegulationAlgo::initializeValues(int numBuffers, bool secondField, std::uint64_t now, int timerPeriodMs,
                                           std::uint64_t t, double rate) {
    nextTraceTime = 0;
    resyncCount = 0;
    bufferDelaySynchro = 0;
    // At most 10 buffers take part in the regulation. Of 14, 10 are usable and 4 are extra, kept
    // for the delay that requestMasterPlayWait adds.
    if (numBuffers < 10) {
        usableBuffers = numBuffers;
        extraBuffers = 0;
    } else {
        usableBuffers = 10;
        extraBuffers = numBuffers - 10;
    }
    playRate = rate;
    // In microseconds: a timer period of 20 ms with 10 usable buffers gives 500000.
    errorThreshold = truncated(static_cast<double>(timerPeriodMs) * usableBuffers * 2000 * 1.25);
    Wt = timerPeriodMs * 1000;
    if (Wt <= 0) {
        Wt = 10000;
        ZT_LOG(JLOG_ERROR, "VideoRegulationAlgo::initializeValues %p - timer period was 0, is now 10000",
               static_cast<void*>(display));
    }
    // For a 20 ms timer, Wt is 20000, so D_max is 30000, DD_inc 2000 and DD_dec 8000.
    D_max = static_cast<int>(Wt * 1.5);
    DD_inc = static_cast<int>(Wt * 0.1);
    DD_dec = static_cast<int>(Wt * 0.4);
    if (D_max <= 0) {
        D_max = 1;
        ZT_LOG(JLOG_ERROR, "VideoRegulationAlgo::initializeValues %p - D_max was 0, is now 1",
               static_cast<void*>(display));
    }
    if (DD_inc <= 0) {
        DD_inc = 1;
        ZT_LOG(JLOG_ERROR, "VideoRegulationAlgo::initializeValues %p - DD_inc was 0, is now 1",
               static_cast<void*>(display));
    }
    if (DD_dec <= 0) {
        DD_dec = 1;
        ZT_LOG(JLOG_ERROR, "VideoRegulationAlgo::initializeValues %p - DD_dec was 0, is now 1",
               static_cast<void*>(display));
    }
    int half = static_cast<int>(usableBuffers * 0.5);
    // With 10 usable buffers half is 5: a gdrPeriod of 3 gives 3, while 8 or 0 gives 5.
    Bd_max = (gdrPeriod == 0 || (0 < half && half < gdrPeriod)) ? half : gdrPeriod;
    // A single usable buffer with gdrPeriod 0 makes half 0, so 1 is used.
    if (Bd_max <= 0) {
        Bd_max = 1;
        ZT_LOG(JLOG_ERROR, "VideoRegulationAlgo::initializeValues %p - Bd_max was 0, is now 1",
               static_cast<void*>(display));
    }
    std::uint64_t due = t + (secondField ? static_cast<std::uint64_t>(displayPeriod) * 1000 : 0);
    // Makes this frame due exactly now. The subtraction is unsigned, and the cast turns a frame
    // that lies ahead into a negative delay.
    Dd = static_cast<std::int64_t>(now - due);
    tickCount = 0;
    ZT_FULL_TRACE(
        JLOG_DEBUG,
        "VideoRegulationAlgo::initializeValues %p - done;  Dd=%" PRIu64
        ",  Wt=%d us,  Db_margin=%d,  D_max=%d,  DD_inc=%d,  DD_dec=%d,  Bd_max=%d,  DD error detection=%" PRIu64
        ",   playRate=%f",
        static_cast<void*>(display), static_cast<std::uint64_t>(Dd), Wt, 0, D_max, DD_inc, DD_dec, Bd_max,
        static_cast<std::uint64_t>(errorThreshold), playRate);
    referenceTime = now;
    totalDelay = 0;
    initialized = true;
}

// Extends the real clock by the rate since referenceTime. One second after it, rate 2 gives now
// plus one second and rate -1 gives now minus two seconds, so time runs backwards. Rate 1 returns
// early and avoids the conversion to double.
std::int64_t VideoRegulationAlgo::scaledNow(std::uint64_t now) const {
    std::int64_t n = static_cast<std::int64_t>(now);
    if (playRate == 1.0) return n;
    std::int64_t elapsed = static_cast<std::int64_t>(now - referenceTime);
    return n + truncated(static_cast<double>(elapsed) * (playRate - 1.0));
}

// Reports on the third error and starts again. Good frames in between do not clear the count, so
// the errors need not follow one another.
bool VideoRegulationAlgo::countError() {
    if (++resyncCount >= 3) {
        resyncCount = 0;
        return true;
    }
    return false;
}

bool VideoRegulationAlgo::canDisplay(bool secondField, std::uint64_t now, std::uint64_t t, int numBuffersTaken,
                                     bool* cleanup, int* framesToKeep, bool* resynchronize, std::int64_t* diff) {
    *cleanup = false;
    *framesToKeep = 2;
    *resynchronize = false;
    if (!initialized) {
        *diff = 0;
        if (periodicTraceDue(now))
            ZT_FULL_TRACE(JLOG_DEBUG, "VideoRegulationAlgo::canDisplay %p - not initialized",
                          static_cast<void*>(display));
        currentTimestamp = t;
        return true;
    }
    const double period = static_cast<double>(displayPeriod) * 1000.0;
    std::int64_t tp = static_cast<std::int64_t>(t);
    std::uint64_t shownTs = t;
    if (secondField) {
        // The due time is scaled because the clock it is compared with is scaled too; the reported
        // timestamp is not. At rate 2 and period 20 the field is due 40000 later but is reported
        // as 20000 later.
        tp += truncated(period * playRate);
        shownTs = t + static_cast<std::uint64_t>(displayPeriod) * 1000;
    }
    const std::int64_t T = tp + Dd;
    const std::int64_t N = scaledNow(now);
    // In forward play a positive d means that the frame is late.
    const std::int64_t d = N - T;
    *diff = d;
    const double Td = static_cast<double>(T);
    const double Nd = static_cast<double>(N);
    const double delayUs = static_cast<double>(totalDelay) * 1000.0;
    // Takes the sign of the rate, which is why the backward branch below compares with -threshold.
    const double threshold = static_cast<double>(errorThreshold) * playRate;

    bool show = false;
    if (playRate > 0) {
        if (T <= N) {
            // T is already fixed, so the larger delay affects the next decision, not this one.
            // With period 20 and D_max 30000, a frame 25000 late asks for a clean-up only; at
            // 32000 Dd grows as well.
            if (Nd >= Td + D_max * playRate) Dd += truncated(DD_inc * playRate);
            if (Nd >= Td + period * playRate) {
                *cleanup = true;
                // The delay granted on request is subtracted first, so that it is not taken for an
                // error. countError runs only beyond the threshold, here and for frames that are
                // far too early.
                if (static_cast<double>(d) - delayUs >= threshold && countError()) *resynchronize = true;
            }
            show = true;
        } else if (static_cast<double>(T - N) - delayUs >= threshold && countError()) {
            *resynchronize = true;
        }
    } else {
        // The mirror image for backward play: the clock falls, so a frame is due once N has come
        // down to T, and the scaled margins and steps are negative.
        if (T >= N) {
            if (Nd <= Td + D_max * playRate) Dd += truncated(DD_inc * playRate);
            if (Nd <= Td + period * playRate) {
                *cleanup = true;
                if (static_cast<double>(-d) - delayUs >= -threshold && countError()) *resynchronize = true;
            }
            show = true;
        } else if (static_cast<double>(d) - delayUs >= -threshold && countError()) {
            *resynchronize = true;
        }
    }
    // A frame that has to wait leaves the current timestamp untouched.
    if (show) currentTimestamp = shownTs;
    if (periodicTraceDue(now))
        ZT_FULL_TRACE(JLOG_TRACE,
                      "VideoRegulationAlgo::canDisplay %p - diff_frame_ideal:%" PRId64
                      "\tbuffers:%d\tbuffers_delay_synchro:%d",
                      static_cast<void*>(display), d, numBuffersTaken, bufferDelaySynchro);
    return show;
}

void VideoRegulationAlgo::onTick(int numBuffersTaken, bool displayed) {
    if (!initialized) return;
    // Buffers held for the requested delay are not counted as filling, or the regulation would
    // work against that delay.
    int b = numBuffersTaken - bufferDelaySynchro;
    // A nearly empty queue must not be drained further, so Dd stays and the count restarts. With
    // field display two buffers still count as nearly empty.
    if (b <= 1 || (fieldDisplay && b == 2)) {
        tickCount = 0;
        return;
    }
    ++tickCount;
    // Normally Dd changes only after more than Bd_max ticks. A tick that showed nothing while the
    // queue is at least 60 percent full acts at once: with 10 usable buffers that is from 6 on.
    if (tickCount <= Bd_max && (displayed || b < usableBuffers * 60 / 100)) return;
    const int level = b * 100;
    // The fuller the queue, the more Dd drops, which makes frames due sooner. With 10 usable
    // buffers, DD_dec 8000 and rate 1, 8 buffers take off 40000, or 96000 if nothing was shown; 6
    // take off 16000, 4 take off 10000 and fewer 8000.
    if (level >= usableBuffers * 80)
        Dd += truncated(DD_dec * (displayed ? -5.0 : -12.0) * playRate);
    else if (level >= usableBuffers * 60)
        Dd += truncated(DD_dec * -2.0 * playRate);
    else if (level >= usableBuffers * 40)
        Dd += truncated(DD_dec * playRate * -1.25);
    else
        Dd -= truncated(DD_dec * playRate);
    tickCount = 0;
}

// Makes the given frame due now and restarts the scaled clock, so drift gathered so far is
// forgotten. The granted totalDelay and its buffers stay as they are.
void VideoRegulationAlgo::resynchronize(bool secondField, std::uint64_t now, std::uint64_t t) {
    std::uint64_t due = t + (secondField ? static_cast<std::uint64_t>(displayPeriod) * 1000 : 0);
    Dd = static_cast<std::int64_t>(now - due);
    referenceTime = now;
}

bool VideoRegulationAlgo::isObsolete(std::uint64_t now, std::uint64_t t) {
    if (!initialized) return false;
    const double T = static_cast<double>(static_cast<std::int64_t>(t) + Dd);
    const double N = static_cast<double>(scaledNow(now));
    // With field display a frame stays useful until its second field is due: period 20 at rate 1
    // adds 20000. At a negative rate the margin is negative, to suit the reversed comparison.
    const double fieldMargin = fieldDisplay ? static_cast<double>(displayPeriod) * 1000.0 * playRate : 0.0;
    if (playRate > 0) return N >= T + fieldMargin;
    return N <= T + fieldMargin;
}

bool VideoRegulationAlgo::requestMasterPlayWait(int requestedMs) {
    // The total is capped over all requests, and once the cap is reached further ones are refused.
    if (totalDelay >= acceptableDiff15) {
        ZT_FULL_TRACE(JLOG_DEBUG,
                      "VideoRegulationAlgo::requestMasterPlayWait %p - delay is already max (%d), cannot delay of %d",
                      static_cast<void*>(display), totalDelay, requestedMs);
        return false;
    }
    int added = requestedMs;
    if (totalDelay + requestedMs > acceptableDiff15) {
        // A request is granted in part: with a cap of 100 and 80 already given, 30 adds only 20,
        // and the result is still true.
        added = acceptableDiff15 - totalDelay;
        totalDelay = acceptableDiff15;
    } else {
        totalDelay += requestedMs;
    }
    // Whole frames of delay, limited to the extra buffers: 80 ms at 40 ms a frame is 2 buffers if
    // there are that many. An unknown frame duration gives 0 instead of a division by zero.
    bufferDelaySynchro = std::min(extraBuffers, frameDuration > 0 ? totalDelay / frameDuration : 0);
    ZT_FULL_TRACE(JLOG_DEBUG,
                  "VideoRegulationAlgo::requestMasterPlayWait %p - delay requested:%d, delay added:%d, total delay:%d",
                  static_cast<void*>(display), requestedMs, added, totalDelay);
    // Adds what was really granted, turned from milliseconds into the microseconds of Dd.
    Dd += static_cast<std::int64_t>(added) * 1000;
    return true;
}
