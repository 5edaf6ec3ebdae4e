// The sink the translators push into, and the playout queue that one of its
// implementations (the playout controller) keeps.
//
// Ownership: what the first six operations of kt::MediaOutput receive
// belongs to the sink from the call on; the sink deletes it through its
// virtual destructor when done. The legacy-audio buffer stays the caller's.
// Timestamps are microseconds since 1960-01-01 (kt::Timestamp).
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "Common.h"

namespace zt_ci {
class Bitstream;
class ZTAudioInfo;
class ZTVideoInfo;
}  // namespace zt_ci

namespace kt {

class ChunkHeader;
class MetaData;

// Owners delete the concrete class: there is no virtual destructor.
class MediaOutput {
public:
    virtual int takeVideoInfo(std::uint64_t timestamp, zt_ci::ZTVideoInfo* info) = 0;
    virtual int takeVideoFrame(zt_ci::Bitstream* frame) = 0;
    virtual int takeAudioInfo(std::uint64_t timestamp, zt_ci::ZTAudioInfo* info) = 0;
    virtual int takeAudioFrame(zt_ci::Bitstream* frame) = 0;
    virtual int takeChunkHeader(ChunkHeader* header) = 0;
    virtual int takeMetaData(MetaData* metaData) = 0;
    // 8 kHz 16-bit mono samples; copied by a sink that keeps them.
    virtual int takeLegacyAudio(const void* samples, unsigned byteLength) = 0;

protected:
    ~MediaOutput() = default;
};

// One queued object. Copies share the payload; only release() deletes it.
class PlayoutItem {
public:
    enum Kind {
        AudioBitstream = 0,
        AudioInfo = 1,
        ChunkHeader = 2,
        Empty = 3,
        MetaData = 4,
        VideoBitstream = 5,
        VideoInfo = 6
    };

    PlayoutItem() = default;
    explicit PlayoutItem(std::uint64_t timestamp) : timestamp(timestamp) {}
    // kind: AudioBitstream or VideoBitstream.
    PlayoutItem(std::uint64_t timestamp, zt_ci::Bitstream* bitstream, Kind kind)
        : timestamp(timestamp), kind(kind), payload(bitstream) {}
    PlayoutItem(std::uint64_t timestamp, zt_ci::ZTAudioInfo* info)
        : timestamp(timestamp), kind(AudioInfo), payload(info) {}
    PlayoutItem(std::uint64_t timestamp, zt_ci::ZTVideoInfo* info)
        : timestamp(timestamp), kind(VideoInfo), payload(info) {}
    PlayoutItem(std::uint64_t timestamp, kt::ChunkHeader* header)
        : timestamp(timestamp), kind(ChunkHeader), payload(header) {}
    PlayoutItem(std::uint64_t timestamp, kt::MetaData* metaData)
        : timestamp(timestamp), kind(MetaData), payload(metaData) {}
    PlayoutItem(const PlayoutItem&) = default;
    PlayoutItem& operator=(const PlayoutItem&) = default;
    // Forgets the payload without deleting it.
    ~PlayoutItem() { clear(); }

    void clear() {
        timestamp = 0;
        kind = Empty;
        payload = nullptr;
    }

    std::uint64_t getTimestamp() const { return timestamp; }
    Kind getKind() const { return kind; }

    // Null unless the kind matches.
    zt_ci::Bitstream* getAudioBitstream() const;
    zt_ci::Bitstream* getVideoBitstream() const;
    // The payload as that type, whatever the kind.
    zt_ci::ZTAudioInfo* getAudioInfo() const;
    kt::ChunkHeader* getChunkHeader() const;
    kt::MetaData* getMetaData() const;
    zt_ci::ZTVideoInfo* getVideoInfo() const;

    // Deletes the payload (every kind but Empty); the item keeps its kind.
    void release();

    const char* getKindName() const;
    std::string toString() const;

private:
    std::uint64_t timestamp = 0;
    Kind kind = Empty;
    void* payload = nullptr;
};

class PlayoutQueue;

// How the queue asks the stream's source to pause and resume. Called with
// the queue's lock held: it must neither block nor call back into the queue.
class PlayoutBufferThrottleControl {
public:
    virtual ~PlayoutBufferThrottleControl() = default;
    virtual void upperLimitReached(PlayoutQueue* queue) = 0;
    virtual void lowerLimitReached(PlayoutQueue* queue) = 0;
};

// Items oldest first, each operation atomic under one recursive lock, with
// the number of queued video frames and the throttle calls that count makes:
// upperLimitReached on every push while at least upperLimit video frames
// are queued, lowerLimitReached on every pop while at most lowerLimit remain.
class PlayoutQueue : public TraceHelper {
public:
    PlayoutQueue();
    ~PlayoutQueue() override;
    PlayoutQueue(const PlayoutQueue&) = delete;
    PlayoutQueue& operator=(const PlayoutQueue&) = delete;

    void push(const PlayoutItem& item);
    // Not on an empty queue: ask isEmpty() first.
    PlayoutItem pop();
    // An Empty item when the queue is empty.
    PlayoutItem peek();
    bool isEmpty();
    // Releases every item's payload, front first; no throttle call.
    void clear();
    void setThrottleControl(PlayoutBufferThrottleControl* control, std::uint32_t lower, std::uint32_t upper);

    std::uint32_t getVideoFrameCount();
    std::size_t size();
    // The queue's lock, for an owner that must hold it across several calls.
    Mutex& getLock() { return *lock; }

private:
    Mutex* lock;
    std::list<PlayoutItem> items;
    PlayoutBufferThrottleControl* throttle = nullptr;
    std::uint32_t videoFrameCount = 0;
    std::uint32_t lowerLimit = 0;
    std::uint32_t upperLimit = 0;
};

}  // namespace kt
