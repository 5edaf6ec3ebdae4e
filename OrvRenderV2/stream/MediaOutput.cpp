/*
 * Keeps stream objects in arrival order between the side that pushes and the side that plays them
 * out. An item is a kind, a time stamp and an untyped pointer, and the kind alone decides how that
 * pointer is cast, described and deleted. Items travel by value and share the payload, so whoever
 * takes one from pop() must hand the payload on or call release(). The queue counts its video
 * frames under its lock and calls the throttle from inside push and pop, so the source is slowed
 * or restarted by queued frames, not by bytes or time.
 */
#include "MediaOutput.h"

#include "AudioInfo.h"
#include "Bitstream.h"
#include "CITranslator.h"
#include "ChunkHeader.h"
#include "MetaData.h"
#include "VideoInfo.h"

namespace kt {

// Audio and video payloads have the same C++ type, so the kind is checked here: a video item
// answers null.
zt_ci::Bitstream* PlayoutItem::getAudioBitstream() const {
    return kind == AudioBitstream ? static_cast<zt_ci::Bitstream*>(payload) : nullptr;
}
zt_ci::Bitstream* PlayoutItem::getVideoBitstream() const {
    return kind == VideoBitstream ? static_cast<zt_ci::Bitstream*>(payload) : nullptr;
}
// No kind check here or in the next three: a caller tests getKind() first, since another kind's
// payload would come back under the wrong type.
zt_ci::ZTAudioInfo* PlayoutItem::getAudioInfo() const { return static_cast<zt_ci::ZTAudioInfo*>(payload); }
kt::ChunkHeader* PlayoutItem::getChunkHeader() const { return static_cast<kt::ChunkHeader*>(payload); }
kt::MetaData* PlayoutItem::getMetaData() const { return static_cast<kt::MetaData*>(payload); }
zt_ci::ZTVideoInfo* PlayoutItem::getVideoInfo() const { return static_cast<zt_ci::ZTVideoInfo*>(payload); }

// Each case casts back to the concrete type because deleting a void pointer would run no
// destructor.
void PlayoutItem::release() {
    if (payload == nullptr) return;
    switch (kind) {
        case AudioBitstream:
        case VideoBitstream: delete static_cast<zt_ci::Bitstream*>(payload); break;
        case AudioInfo: delete static_cast<zt_ci::ZTAudioInfo*>(payload); break;
        case VideoInfo: delete static_cast<zt_ci::ZTVideoInfo*>(payload); break;
        case ChunkHeader: delete static_cast<kt::ChunkHeader*>(payload); break;
        case MetaData: delete static_cast<kt::MetaData*>(payload); break;
        case Empty: return;
    }
    // A second release() of this item does nothing. Copies still hold the old address, so one copy
    // at most may be released.
    payload = nullptr;
}

const char* PlayoutItem::getKindName() const {
    switch (kind) {
        case AudioBitstream: return "AudioBitstream";
        case AudioInfo: return "AudioInfo";
        case ChunkHeader: return "ChunkHeader";
        case Empty: return "Empty";
        case MetaData: return "MetaData";
        case VideoBitstream: return "VideoBitstream";
        case VideoInfo: return "VideoInfo";
    }
    return "UnknownType";
}

// Needs a payload still in place: after release() the kind stays but the pointer is null, and four
// of the kinds dereference it.
std::string PlayoutItem::toString() const {
    const std::string when = TimestampToString(timestamp);
    switch (kind) {
        case AudioBitstream: return "Audio Frame: " + describeFrame(*getAudioBitstream());
        case VideoBitstream: return "Video Frame: " + describeFrame(*getVideoBitstream()) + "\n";
        case AudioInfo:
            return formatString("AudioInfo: Timestamp = %" PRIu64 " (%s) ", timestamp, when.c_str()) +
                   describeAudioInfo(*getAudioInfo());
        case VideoInfo:
            return formatString("VideoInfo: Timestamp = %" PRIu64 " (%s) ", timestamp, when.c_str()) +
                   describeVideoInfo(*getVideoInfo());
        case ChunkHeader: return formatString("ChunkHeader: Timestamp = %" PRIu64 " (%s)", timestamp, when.c_str());
        case MetaData: return formatString("MetaData: Timestamp = %" PRIu64 " (%s)", timestamp, when.c_str());
        case Empty: break;
    }
    return std::string();
}

PlayoutQueue::PlayoutQueue() : lock(new Mutex) {}

PlayoutQueue::~PlayoutQueue() {
    throttle = nullptr;
    videoFrameCount = 0;
    delete lock;
}

void PlayoutQueue::push(const PlayoutItem& item) {
    AutoLock guard(lock);
    items.push_back(item);
    if (item.getKind() == PlayoutItem::VideoBitstream) ++videoFrameCount;
    // Tested after any push, not just a video one: with upperLimit 3 the third frame triggers the
    // call, and an audio item pushed next triggers it again.
    if (throttle != nullptr && videoFrameCount >= upperLimit) throttle->upperLimitReached(this);
}

PlayoutItem PlayoutQueue::pop() {
    AutoLock guard(lock);
    // The copy keeps the payload's address before the node goes; the node's destructor forgets the
    // payload without deleting it.
    PlayoutItem item = items.front();
    items.pop_front();
    if (item.getKind() == PlayoutItem::VideoBitstream) --videoFrameCount;
    // With lowerLimit 1, the pop that takes the count from 2 to 1 makes the call.
    if (throttle != nullptr && videoFrameCount <= lowerLimit) throttle->lowerLimitReached(this);
    return item;
}

PlayoutItem PlayoutQueue::peek() {
    AutoLock guard(lock);
    return items.empty() ? PlayoutItem() : items.front();
}

bool PlayoutQueue::isEmpty() {
    AutoLock guard(lock);
    return items.empty();
}

void PlayoutQueue::clear() {
    AutoLock guard(lock);
    while (!items.empty()) {
        items.front().release();
        items.pop_front();
    }
    videoFrameCount = 0;
}

// A null control switches both calls off. Limits already passed take effect at the next push or
// pop, not here.
void PlayoutQueue::setThrottleControl(PlayoutBufferThrottleControl* control, std::uint32_t lower, std::uint32_t upper) {
    AutoLock guard(lock);
    throttle = control;
    lowerLimit = lower;
    upperLimit = upper;
}

std::uint32_t PlayoutQueue::getVideoFrameCount() {
    AutoLock guard(lock);
    return videoFrameCount;
}

std::size_t PlayoutQueue::size() {
    AutoLock guard(lock);
    return items.size();
}

}  // namespace kt
