// The playout queue: its video-frame count, the throttle calls at the
// limits (made with the lock held, never re-entered), the release of every
// payload kind, and one producer and one consumer thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "MediaOutput.h"
#include "recording_output.h"
#include "tests/media/stream_writer.h"
#include "ZTCodecInterface.h"

namespace {

// The bitstream is heap-allocated and has no owner until an item carries it; after that, release()
// on the popped item or clear() on the queue frees it. Its own timestamp repeats the item's, so a
// test can tell which payload it holds.
zt_ci::Bitstream* newFrame(std::uint64_t ts) {
    auto* b = new zt_ci::Bitstream(64, ZTCI_FMT_PADDEDLINEAR, 0);
    b->setTimestamp(ts);
    return b;
}

kt::PlayoutItem videoItem(std::uint64_t ts) {
    return kt::PlayoutItem(ts, newFrame(ts), kt::PlayoutItem::VideoBitstream);
}
// Audio items carry the same payload type as video items, so the kind argument alone decides
// whether the queue counts them.
kt::PlayoutItem audioItem(std::uint64_t ts) {
    return kt::PlayoutItem(ts, newFrame(ts), kt::PlayoutItem::AudioBitstream);
}

// Counts the calls, checks it is never re-entered and that the queue's lock
// is held by the caller (another thread cannot take it).
class CheckingThrottle : public kt::PlayoutBufferThrottleControl {
public:
    void upperLimitReached(kt::PlayoutQueue* queue) override { called(queue, upper); }
    void lowerLimitReached(kt::PlayoutQueue* queue) override { called(queue, lower); }

    int upper = 0;
    int lower = 0;
    bool reentered = false;
    bool lockFree = false;
    // Off by default, because the check starts and joins a thread on every throttle call, too slow
    // for the test with 100000 items.
    bool checkLock = false;

private:
    // The counter comes in by reference, so both limits share one set of checks. exchange returns
    // the old value: true means an earlier call had not yet reached the reset at the end.
    void called(kt::PlayoutQueue* queue, int& counter) {
        if (inside.exchange(true)) reentered = true;
        ++counter;
        if (checkLock) {
            bool taken = false;
            // The attempt has to come from another thread: the lock lets its holder take it again,
            // so trying here would prove nothing. It must be tryLock, since this thread waits in
            // join while the lock is held and a blocking lock would deadlock.
            std::thread other([&] {
                taken = queue->getLock().tryLock();
                // The thread that took the lock must also give it back, before it ends.
                if (taken) queue->getLock().unlock();
            });
            other.join();
            if (taken) lockFree = true;
        }
        inside = false;
    }
    std::atomic<bool> inside{false};
};

TEST(StreamPlayoutQueue, LimitsFiftyAndHundred) {
    kt::PlayoutQueue queue;
    CheckingThrottle throttle;
    throttle.checkLock = true;
    queue.setThrottleControl(&throttle, 50, 100);
    // Video frames 1 to 99 stay below the upper limit. The 100th reaches it, and each push after
    // that calls again, not just the one that crosses.
    for (int i = 1; i <= 99; ++i) queue.push(videoItem(i));
    EXPECT_EQ(throttle.upper, 0);
    queue.push(videoItem(100));
    EXPECT_EQ(throttle.upper, 1);
    queue.push(videoItem(101));
    EXPECT_EQ(throttle.upper, 2);
    // Other kinds neither count nor spare the call while at the limit.
    queue.push(audioItem(102));
    // The audio item leaves the count at 101, but 101 is still at or over 100, so its push makes
    // the third call.
    EXPECT_EQ(throttle.upper, 3);
    EXPECT_EQ(queue.getVideoFrameCount(), 101u);

    int pops = 0;
    auto popOne = [&] {
        // pop hands the payload over to the caller, so each popped item needs its own release().
        kt::PlayoutItem item = queue.pop();
        item.release();
        ++pops;
    };
    while (queue.getVideoFrameCount() > 51) popOne();
    // The 101 video frames lie ahead of the audio item, so each pop here lowers the count by one.
    // At 51 there is no call yet; the lower limit is inclusive and starts at 50.
    EXPECT_EQ(throttle.lower, 0);
    popOne();  // down to 50
    EXPECT_EQ(queue.getVideoFrameCount(), 50u);
    EXPECT_EQ(throttle.lower, 1);
    popOne();  // 49
    EXPECT_EQ(throttle.lower, 2);
    EXPECT_FALSE(throttle.reentered);
    EXPECT_FALSE(throttle.lockFree);
    queue.clear();
    EXPECT_EQ(queue.getVideoFrameCount(), 0u);
    // clear took the count from 49 to 0, under the lower limit, and still added no call.
    EXPECT_EQ(throttle.lower, 2);
}

TEST(StreamPlayoutQueue, NothingNotifiedBeforeAThrottleAndAnEmptyPeek) {
    kt::PlayoutQueue queue;
    EXPECT_TRUE(queue.isEmpty());
    // Peeking at an empty queue neither waits nor throws; it answers an item of kind Empty with
    // timestamp 0 and a null payload.
    const kt::PlayoutItem empty = queue.peek();
    EXPECT_EQ(empty.getKind(), kt::PlayoutItem::Empty);
    EXPECT_EQ(empty.getTimestamp(), 0u);
    EXPECT_EQ(empty.getVideoBitstream(), nullptr);
    CheckingThrottle throttle;
    // 150 frames go past both limits used below, on the way up and down, while the queue knows no
    // throttle.
    for (int i = 0; i < 150; ++i) queue.push(videoItem(i));
    while (!queue.isEmpty()) queue.pop().release();
    EXPECT_EQ(throttle.upper + throttle.lower, 0);
    // The limits mean nothing until the throttle is set.
    queue.setThrottleControl(&throttle, 50, 100);
    queue.push(videoItem(1));
    EXPECT_EQ(throttle.upper, 0);
    queue.pop().release();
    // Going from 1 to 0 is at or under 50, so the lower call comes although the upper limit was
    // never reached.
    EXPECT_EQ(throttle.lower, 1);
}

TEST(StreamPlayoutQueue, ItemsAndClearReleaseEveryKind) {
    kt::PlayoutQueue queue;
    CheckingThrottle throttle;
    // With a lower limit of 0, the count that clear leaves would be at the limit, so a notifying
    // clear would show up in the last check.
    queue.setThrottleControl(&throttle, 0, 1000);
    const zt_media::Bytes header = zt_media::chunkHeader({});
    const zt_media::Bytes sector = zt_media::textSector(84, 1, 0, "t");
    queue.push(videoItem(1));
    queue.push(audioItem(2));
    queue.push(kt::PlayoutItem(3, new zt_ci::ZTVideoInfo));
    queue.push(kt::PlayoutItem(4, new zt_ci::ZTAudioInfo));
    queue.push(kt::PlayoutItem(5, new kt::OrvHeader(header.data(), false, false)));
    queue.push(kt::PlayoutItem(6, new kt::OrvMetaSector(sector.data(), sector.size())));
    queue.push(kt::PlayoutItem(7));

    // A copy shares the payload; destroying or clearing it deletes nothing.
    kt::PlayoutItem front = queue.peek();
    EXPECT_EQ(front.getKind(), kt::PlayoutItem::VideoBitstream);
    EXPECT_NE(front.getVideoBitstream(), nullptr);
    EXPECT_EQ(front.getAudioBitstream(), nullptr);
    EXPECT_EQ(std::string(front.getKindName()), "VideoBitstream");
    // Only the first 19 characters are compared; the rest of the text is left open.
    EXPECT_EQ(front.toString().substr(0, 19), "Video Frame:   P Fr");
    front.clear();
    EXPECT_EQ(front.getKind(), kt::PlayoutItem::Empty);
    // Clearing the copy emptied only that copy: the queued item still reaches its payload, with
    // timestamp 1.
    EXPECT_EQ(queue.peek().getVideoBitstream()->getTimestamp(), 1u);
    EXPECT_EQ(queue.size(), 7u);
    EXPECT_EQ(queue.getVideoFrameCount(), 1u);

    struct Name {
        kt::PlayoutItem item;
        const char* name;
    };
    // The kind comes from the constructor chosen, not from the payload, so null pointers are
    // enough and nothing needs releasing. The casts pick the overload.
    const Name kinds[] = {
        {kt::PlayoutItem(0, static_cast<zt_ci::Bitstream*>(nullptr), kt::PlayoutItem::AudioBitstream),
         "AudioBitstream"},
        {kt::PlayoutItem(0, static_cast<zt_ci::ZTAudioInfo*>(nullptr)), "AudioInfo"},
        {kt::PlayoutItem(0, static_cast<kt::ChunkHeader*>(nullptr)), "ChunkHeader"},
        {kt::PlayoutItem(9), "Empty"},
        {kt::PlayoutItem(0, static_cast<kt::MetaData*>(nullptr)), "MetaData"},
        {kt::PlayoutItem(0, static_cast<zt_ci::ZTVideoInfo*>(nullptr)), "VideoInfo"},
    };
    for (const Name& n : kinds) EXPECT_EQ(std::string(n.item.getKindName()), n.name);

    // clear releases every payload (the sanitizer reports a leak
    // otherwise) and makes no throttle call.
    queue.clear();
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_EQ(queue.getVideoFrameCount(), 0u);
    EXPECT_EQ(throttle.upper + throttle.lower, 0);
}

TEST(StreamPlayoutQueue, OneProducerOneConsumer) {
    kt::PlayoutQueue queue;
    CheckingThrottle throttle;
    queue.setThrottleControl(&throttle, 50, 100);
    constexpr int kItems = 100000;
    std::atomic<bool> broken{false};
    std::thread producer([&] {
        for (int i = 0; i < kItems; ++i) {
            // The timestamp is the push index, which lets the consumer check the order. Remainder
            // 0 gives an item without payload, 1 a video frame, 2 an audio frame.
            if (i % 3 == 0)
                queue.push(kt::PlayoutItem(i));
            else
                queue.push(i % 3 == 1 ? videoItem(i) : audioItem(i));
        }
    });
    int popped = 0;
    int videos = 0;
    std::uint64_t lastTimestamp = 0;
    // Bounds the consumer loop if items stop arriving; the popped count then falls short and the
    // test fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (popped < kItems && std::chrono::steady_clock::now() < deadline) {
        if (queue.isEmpty()) {
            std::this_thread::yield();
            continue;
        }
        // As the only consumer, this thread knows that nobody else can empty the queue between
        // isEmpty and pop.
        kt::PlayoutItem item = queue.pop();
        if (popped > 0 && item.getTimestamp() != lastTimestamp + 1) broken = true;
        lastTimestamp = item.getTimestamp();
        if (item.getKind() == kt::PlayoutItem::VideoBitstream) ++videos;
        item.release();
        ++popped;
        // The count equals the queued video frames at every moment: check it
        // under the lock, where no push can come between.
        if (popped % 997 == 0) {
            // pop and push take place with the lock already held by this thread. The producer
            // stays shut out until the block ends, so the recount and the queue's own count
            // describe the same moment.
            kt::AutoLock hold(&queue.getLock());
            std::uint32_t n = 0;
            std::size_t total = queue.size();
            std::vector<kt::PlayoutItem> drained;
            // The size was read before the loop because every pop shrinks it.
            for (std::size_t i = 0; i < total; ++i) {
                kt::PlayoutItem it = queue.pop();
                if (it.getKind() == kt::PlayoutItem::VideoBitstream) ++n;
                drained.push_back(it);
            }
            if (queue.getVideoFrameCount() != 0) broken = true;
            // Pushing back in the drained order keeps the timestamps consecutive for the check
            // above. The copies share their payloads, so dropping the vector frees nothing.
            for (const kt::PlayoutItem& it : drained) queue.push(it);
            if (queue.getVideoFrameCount() != n) broken = true;
        }
    }
    producer.join();
    EXPECT_EQ(popped, kItems);
    // Video frames are 1, 4, ... 99997, which makes 33333, the same as 100000 / 3 in integer
    // division.
    EXPECT_EQ(videos, kItems / 3);
    EXPECT_FALSE(broken);
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_EQ(queue.getVideoFrameCount(), 0u);
    EXPECT_FALSE(throttle.reentered);
}

}  // namespace
