// The time base of the MPEG-4 translator: chunk headers carry the
// recorder's wall-clock time and (full form) the low 32 bits of a 90 kHz
// PTS; frames carry 33-bit PTS. Every chunk header may move the reference
// pair (time, PTS); every frame gets reference time + (PTS - reference PTS)
// in microseconds. It restores the header's missing bit 32, follows the
// 33-bit roll-over, survives encoder restarts that set the PTS back, and
// resynchronises when header time and PTS drift apart by more than 3 s
// since the previous header or 5 s since the reference.
#pragma once

#include <cstdint>

namespace kt {

class ChunkHeader;
class TraceHelper;

class StreamTimeBase {
public:
    static constexpr std::int64_t kHeaderDriftLimit = 3000000;     // microseconds
    static constexpr std::int64_t kReferenceDriftLimit = 5000000;  // microseconds

    // Traces go through owner (may be null) under the translator's names.
    explicit StreamTimeBase(TraceHelper* owner = nullptr) : owner(owner) {}

    void reset();
    // Called for every chunk header before anything else is done with it;
    // force for the header of a complete frame.
    void updateTimestampReference(const ChunkHeader* header, bool force);
    // Microseconds since 1960; 0 as well before any chunk header (ask
    // hasReference): the frame cannot be timestamped then.
    std::uint64_t getTimestamp(std::uint64_t pts, bool isVideo);
    // A chunk header has set the reference time, which may be 0 itself (a
    // recorder whose clock stands at the epoch).
    bool hasReference() const { return referenceSet; }

    std::uint64_t getReferenceTime() const { return referenceTime; }
    std::uint64_t getReferencePts() const { return referencePts; }
    std::uint64_t getLastFramePts() const { return lastFramePts; }
    bool isResyncRequested() const { return resyncRequested; }
    bool hasRolledOver() const { return rolledOver; }

private:
    void tracef(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    TraceHelper* owner;
    std::uint64_t referenceTime = 0;
    bool referenceSet = false;
    std::uint64_t referencePts = 0;
    std::uint64_t lastFramePts = 0;
    std::uint64_t previousHeaderTime = 0;
    std::uint64_t previousHeaderPts = 0;
    std::uint64_t lastFramePtsAtPreviousHeader = 0;
    bool resyncRequested = false;
    bool rolledOver = false;
};

}  // namespace kt
