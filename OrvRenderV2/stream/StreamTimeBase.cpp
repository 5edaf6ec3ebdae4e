#include "StreamTimeBase.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdlib>

#include "ChunkHeader.h"
#include "Common.h"
#include "Timestamp.h"

namespace kt {

namespace {

constexpr std::uint64_t kBit32 = 1ull << 32;
constexpr std::uint64_t kBit33 = 1ull << 33;
// 2^32 ticks less one hour: a step back at least this large is the 33-bit
// PTS rolling over rather than an encoder restart.
const std::uint64_t kRollOverGap = kBit32 - MicrosecondsToPtsUnsigned(3600000000ull);

std::int64_t us(std::int64_t ticks) { return PtsToMicroseconds(ticks); }
std::uint64_t usU(std::uint64_t ticks) { return PtsToMicrosecondsUnsigned(ticks); }

const char* kind(bool isVideo) { return isVideo ? "Video" : "Audio"; }

}  // namespace

void StreamTimeBase::reset() {
    referenceTime = referencePts = lastFramePts = 0;
    referenceSet = false;
    previousHeaderTime = previousHeaderPts = lastFramePtsAtPreviousHeader = 0;
    resyncRequested = rolledOver = false;
}

void StreamTimeBase::tracef(int level, const char* format, ...) {
    if (owner == nullptr || level > owner->getTraceLevel()) return;
    va_list arguments;
    va_start(arguments, format);
    const std::string text = vformatString(format, arguments);
    va_end(arguments);
    owner->trace(level, text.c_str());
}

void StreamTimeBase::updateTimestampReference(const ChunkHeader* header, bool force) {
    if (header == nullptr) return;
    const std::uint64_t t = header->getTimestamp();
    const auto* orv = dynamic_cast<const OrvHeader*>(header);
    const std::uint64_t ph = orv != nullptr ? orv->getPTS() : 0;
    const std::uint64_t last = lastFramePts;

    if (force) {
        referenceTime = t;
        referenceSet = true;
        referencePts = ph;
        lastFramePts = 0;
        resyncRequested = false;
        rolledOver = false;
    } else {
        tracef(3,
               "CIMpeg4Translator::updateTimestampReference(): Timestamp = %" PRIu64 " (%s), PTS = %" PRIu64
               ", Last Frame PTS = %" PRIu64 "\n",
               t, TimestampToString(t).c_str(), ph, last);
        bool resync = resyncRequested || !referenceSet || (referencePts == 0 && ph != 0);
        std::uint64_t pc = ph != 0 ? ph : last;
        std::uint64_t pp = previousHeaderPts != 0 ? previousHeaderPts : lastFramePtsAtPreviousHeader;
        if (!resync && pp != 0 && pc != 0) {
            if ((referencePts & kBit32) != 0) {
                pc |= kBit32;
                pp |= kBit32;
            }
            const std::int64_t drift1 =
                static_cast<std::int64_t>(t - previousHeaderTime) - us(static_cast<std::int64_t>(pc - pp));
            const std::int64_t drift2 =
                static_cast<std::int64_t>(t - referenceTime) -
                (us(static_cast<std::int64_t>(pc)) - us(static_cast<std::int64_t>(referencePts)));
            if (std::llabs(drift1) > kHeaderDriftLimit || std::llabs(drift2) > kReferenceDriftLimit) {
                tracef(2,
                       "CIMpeg4Translator::updateTimestampReference(): Timestamp = %" PRIu64 " (%s), PTS = %" PRIu64
                       ", Last Frame PTS = %" PRIu64 ": Drift limits exceeded: %" PRId64 " / %" PRId64
                       ", resync time\n",
                       t, TimestampToString(t).c_str(), ph, last, drift1, drift2);
                resync = true;
            }
        }
        if (resync) {
            referenceTime = t;
            referenceSet = true;
            referencePts = ph;
            rolledOver = false;
            // The header carries the low 32 bits of a PTS that may lie just
            // before the 33-bit wrap while the frames seen already lie after
            // it: taken as it is, the next frames would be 2^32 ticks off.
            // The header's PTS is the one of its 32 low bits nearest the
            // last frame's, which is counted on past 2^33 after a wrap.
            if (ph != 0 && last >= kBit33) {
                const std::uint64_t below = (last & ~(kBit32 - 1)) - kBit32 + ph;
                if (last - below < kBit32 / 2) {
                    referencePts = below & (kBit33 - 1);
                    rolledOver = below < kBit33;
                }
            }
            lastFramePts = 0;
            if (ph != 0)
                tracef(2,
                       "CIMpeg4Translator::updateTimestampReference(): Time resync: Timestamp = %" PRIu64
                       " (%s) <-> PTS = %" PRIu64 "\n",
                       t, TimestampToString(t).c_str(), ph);
            resyncRequested = false;
        }
    }
    previousHeaderTime = t;
    previousHeaderPts = ph;
    lastFramePtsAtPreviousHeader = last;
}

std::uint64_t StreamTimeBase::getTimestamp(std::uint64_t pts, bool isVideo) {
    if (!referenceSet) return 0;
    std::uint64_t result = 0;
    if (referencePts == 0) {
        referencePts = pts;
        result = referenceTime;
        tracef(3,
               "CIMpeg4Translator::getTimestamp(%s): Time resync: Timestamp = %" PRIu64 " (%s) <-> PTS = %" PRIu64 "\n",
               kind(isVideo), result, TimestampToString(result).c_str(), referencePts);
        lastFramePts = pts;
        return result;
    }
    if (lastFramePts == 0 && (pts & kBit32) != 0 &&
        std::llabs(static_cast<std::int64_t>(referencePts - (pts & (kBit32 - 1)))) < 3000000) {
        const std::uint64_t before = referencePts;
        referencePts += kBit32;
        tracef(2,
               "CIMpeg4Translator::getTimestamp(%s): Reference PTS high-order bit adjusted from %" PRIu64 " to %" PRIu64
               " on frame PTS %" PRIu64 "\n",
               kind(isVideo), before, referencePts, pts);
    }
    if (pts < lastFramePts) {
        const std::uint64_t gap = lastFramePts - pts;
        if (usU(gap) < 1000000) {
            result = referenceTime + us(static_cast<std::int64_t>(pts - referencePts));
        } else if (gap >= kRollOverGap) {
            const std::uint64_t received = pts;
            pts += kBit33;
            rolledOver = true;
            result = referenceTime + us(static_cast<std::int64_t>(pts - referencePts));
            tracef(2,
                   "CIMpeg4Translator::getTimestamp(%s): PTS rolled over from %" PRIu64 " to %" PRIu64
                   ": adjusting to %" PRIu64 " -> %" PRIu64 " (%s) (resync)\n",
                   kind(isVideo), referencePts, received, pts, result, TimestampToString(result).c_str());
            resyncRequested = true;
        } else {
            const std::uint64_t pp = previousHeaderPts != 0 ? previousHeaderPts : lastFramePtsAtPreviousHeader;
            const std::uint64_t elapsed = lastFramePts > pp ? usU(lastFramePts - pp) : 0;
            referenceTime = previousHeaderTime + elapsed + usU(pts);
            referencePts = pts;
            result = referenceTime;
            tracef(2,
                   "CIMpeg4Translator::getTimestamp(%s): Encoder restart (%" PRIu64 " -> %" PRIu64
                   ", difference %" PRIu64 "): Time resync: Timestamp = %" PRIu64 " (%s) <-> PTS = %" PRIu64 "\n",
                   kind(isVideo), lastFramePts, pts, gap, referenceTime, TimestampToString(referenceTime).c_str(),
                   referencePts);
            resyncRequested = true;
        }
    } else if (pts > referencePts && pts - referencePts >= kRollOverGap) {
        // Audio and video interleave with an offset, so after a header has
        // moved the reference past the wrap, frames from before it still
        // arrive: such a frame lies 2^33 ticks earlier, and leaves the last
        // frame PTS to the frames after the wrap.
        return referenceTime + us(static_cast<std::int64_t>(pts - kBit33 - referencePts));
    } else {
        // After a roll-over only the frames from after the wrap gain 2^33: a
        // frame from before it (audio that trails the video) stays as it is.
        if (rolledOver && referencePts > pts && referencePts - pts >= kRollOverGap) pts += kBit33;
        result = referenceTime + us(static_cast<std::int64_t>(pts - referencePts));
    }
    lastFramePts = pts;
    return result;
}

}  // namespace kt
