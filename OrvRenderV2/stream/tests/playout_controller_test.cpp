// The playout controller on a manual clock with ticks the test gives: the
// synchronisation of each item, every due item played at one tick, step,
// seek, pause, the action queue, reset in every state; the playback range;
// and ffmpeg's chunked stream through the MPEG-4 translator and the
// controller's own thread into a recording output, with the throttle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioInfo.h"
#include "Bitstream.h"
#include "CIMpeg4Translator.h"
#include "ChunkHeader.h"
#include "MetaData.h"
#include "PlayoutController.h"
#include "VideoInfo.h"
#include "ZTCodecInterface.h"
#include "chunk_feed.h"
#include "media_bytes.h"
#include "playout_driver.h"
#include "tests/media/program_stream_units.h"
#include "trace_capture.h"

namespace {

using stream_test::TraceCapture;

constexpr std::uint64_t kStart = 2113207200ull * 1000000;  // a stream time
constexpr std::uint64_t kMs = 1000;

// What reaches the output, in order, with the manual clock's time then;
// optionally holding the first picture until released.
class PlayedLog : public kt::MediaOutput {
public:
    // The timestamp is the item's stream time and clock the manual time at which it arrived; the
    // two have different origins, so only their differences can be compared.
    struct Entry {
        std::string kind;
        std::uint64_t timestamp;
        std::uint64_t clock;
    };
    explicit PlayedLog(kt::MonotonicClock* c) : clock(c) {}

    // The output owns what it is given, so this method and those below delete the item. Where the
    // time comes from the item, it is read before the delete.
    int takeVideoInfo(std::uint64_t ts, zt_ci::ZTVideoInfo* info) override {
        delete info;
        return note("VideoInfo", ts);
    }
    int takeVideoFrame(zt_ci::Bitstream* frame) override {
        const std::uint64_t ts = frame->getTimestamp();
        delete frame;
        // The flag is atomic because this first look is made without the lock. The block must end
        // before note is called: note takes the same mutex, which is not recursive.
        if (holdPictures) {
            std::unique_lock<std::mutex> g(lock);
            // Tells waitInside that the controller's thread is now in the output; both sides touch
            // the flag only under the lock.
            inside = true;
            changed.notify_all();
            changed.wait(g, [&] { return !holdPictures; });
            inside = false;
        }
        return note("Video", ts);
    }
    int takeAudioInfo(std::uint64_t ts, zt_ci::ZTAudioInfo* info) override {
        delete info;
        return note("AudioInfo", ts);
    }
    int takeAudioFrame(zt_ci::Bitstream* frame) override {
        const std::uint64_t ts = frame->getTimestamp();
        delete frame;
        return note("Audio", ts);
    }
    int takeChunkHeader(kt::ChunkHeader* header) override {
        const std::uint64_t ts = header->getTimestamp();
        delete header;
        return note("ChunkHeader", ts);
    }
    int takeMetaData(kt::MetaData* metaData) override {
        const std::uint64_t ts = metaData->getTimestamp();
        delete metaData;
        return note("MetaData", ts);
    }
    // Accepted but not recorded, so a call here would not show in the log.
    int takeLegacyAudio(const void*, unsigned) override { return 0; }

    // Returns a copy made under the lock, as the controller's thread may be adding entries while
    // the test looks.
    std::vector<Entry> entries() {
        std::lock_guard<std::mutex> g(lock);
        return log;
    }
    // "Kind@ms" from the stream's start, in order.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        // The subtraction is unsigned, so times must not lie before kStart. A picture at kStart +
        // 40000 becomes "Video@40".
        for (const Entry& e : entries()) out.push_back(e.kind + "@" + std::to_string((e.timestamp - kStart) / kMs));
        return out;
    }
    // The flag changes under the lock so that the waiting thread cannot test it, miss the change
    // and then sleep through the notification.
    void release() {
        std::lock_guard<std::mutex> g(lock);
        holdPictures = false;
        changed.notify_all();
    }
    // False when no picture has come within five seconds, so a controller that plays nothing fails
    // the test and does not hang it.
    bool waitInside() {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(5), [&] { return inside; });
    }

    // Has to be set before Play: a picture that is already past the check in takeVideoFrame is not
    // held.
    std::atomic<bool> holdPictures{false};

private:
    // The clock is read at the moment of delivery, under the lock, so the entries keep the order
    // in which items went out.
    int note(const char* kind, std::uint64_t ts) {
        std::lock_guard<std::mutex> g(lock);
        log.push_back({kind, ts, clock->nowMicroseconds()});
        return 0;
    }
    // Not owned; the clock has to outlive the log.
    kt::MonotonicClock* clock;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Entry> log;
    bool inside = false;
};

// A picture or audio frame with nothing set but its time and key flag, the two things the tests
// steer the controller by. The caller passes it on to the controller, and the log deletes it at
// the end of its way.
zt_ci::Bitstream* frameAt(std::uint64_t ts, bool key) {
    auto* b = new zt_ci::Bitstream(64, ZTCI_FMT_PADDEDLINEAR, 0);
    b->setTimestamp(ts);
    b->setFlags(key ? ZTCI_PICFLAG_KEY : 0);
    return b;
}

// The rate is a fraction: 30000 over 1001 gives 29.97 pictures a second. A numerator of 0 is used
// on purpose by one of the cases.
zt_ci::ZTVideoInfo* describedAt(unsigned num, unsigned den) {
    auto* info = new zt_ci::ZTVideoInfo();
    info->setPictureRate(num, den);
    return info;
}

kt::MetaData* metaAt(std::uint64_t ts) {
    auto* m = new kt::MetaData();
    m->setTimestamp(ts);
    return m;
}

kt::ChunkHeader* headerAt(std::uint64_t ts) {
    auto* h = new kt::OrvHeader();
    h->setTimestamp(ts);
    return h;
}

// The controller over the log, the manual clock and ticks the test gives.
struct Playout {
    // The cases look for synchronisation traces, so the trace level is raised before init starts
    // the controller's thread.
    Playout() {
        controller.setTraceLevel(3);
        controller.init();
    }
    // The log lets go first: reset waits for the controller's thread, and a test that ended early
    // could have left that thread held inside takeVideoFrame.
    ~Playout() {
        log.release();
        controller.reset();
    }
    // Queues as the translator would: times in ms from the start.
    void video(std::uint64_t ms, bool key = false) { controller.takeVideoFrame(frameAt(kStart + ms * kMs, key)); }
    void audio(std::uint64_t ms) {
        auto* b = frameAt(kStart + ms * kMs, false);
        controller.takeAudioFrame(b);
    }
    // The default of 25 pictures a second gives a frame duration of 40 ms, on which the limits in
    // the cases are reckoned.
    void described(std::uint64_t ms, unsigned num = 25, unsigned den = 1) {
        controller.takeVideoInfo(kStart + ms * kMs, describedAt(num, den));
    }
    void audioDescribed(std::uint64_t ms) { controller.takeAudioInfo(kStart + ms * kMs, new zt_ci::ZTAudioInfo()); }
    void header(std::uint64_t ms) { controller.takeChunkHeader(headerAt(kStart + ms * kMs)); }
    void meta(std::uint64_t ms) { controller.takeMetaData(metaAt(kStart + ms * kMs)); }

    // The result is false when the controller did not get through the action, so tests assert it
    // before they look at the log.
    bool act(void (kt::PlayoutController::*action)()) { return stream_test::actOnPlayout(controller, action); }
    // Moves the manual clock on and then gives one tick; the default of 10 ms is the tick that the
    // half-tick rule refers to.
    bool tick(std::uint64_t advanceMs = 10) { return stream_test::tickPlayout(controller, clock, ticks, advanceMs); }
    // Waits for the controller to get past the given pass count. The count has to be read before
    // the call that sets off the work, or a quick pass would be missed.
    bool settle(std::uint64_t before) { return stream_test::settlePlayout(controller, before); }

    // The order of these members matters: the controller holds pointers to the log, the clock and
    // the ticks, so it comes last and is destroyed first. The capture comes first, so it covers
    // the controller's whole life.
    TraceCapture traces;
    // Starts at five seconds, far from kStart, so stream time and clock time cannot be mixed up
    // without a test noticing.
    kt::ManualClock clock{5000000};
    kt::Flag ticks{false, false};
    PlayedLog log{&clock};
    kt::PlayoutController controller{&log, &clock, &ticks};
};

using Names = std::vector<std::string>;

// ---- synchronisation ---------------------------------------------------------------

struct SyncCase {
    // Also becomes part of the test's name, where googletest allows only letters and digits.
    const char* name;
    std::function<void(Playout&)> queue;
    std::uint64_t advanceMs;  // before one tick after Play (0: no tick)
    // The whole log in order, so an item played too early fails the case just as a missing one
    // does.
    Names played;
    // A piece of text that must have been traced at some point of the case, not necessarily last.
    const char* trace;
};

// Found by googletest through the type's namespace; failures then show the case's name and not its
// raw bytes.
void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

class Synchronisation : public ::testing::TestWithParam<SyncCase> {};

// The items are queued before Play, so the first pass sees them all. With advanceMs 0 the clock
// never moves, and whatever is played went out in the pass that Play set off.
TEST_P(Synchronisation, PlaysWhatIsDueAndKeepsWhatIsEarly) {
    const SyncCase& c = GetParam();
    Playout p;
    c.queue(p);
    ASSERT_TRUE(p.act(&kt::PlayoutController::play));
    if (c.advanceMs) {
        ASSERT_TRUE(p.tick(c.advanceMs));
    }
    EXPECT_EQ(p.log.names(), c.played);
    EXPECT_TRUE(p.traces.contains(c.trace)) << c.trace;
}

INSTANTIATE_TEST_SUITE_P(PlayoutController, Synchronisation,
                         ::testing::Values(SyncCase{"StartAnchorsOnTheFirstTimedItem",
                                                    [](Playout& p) {
                                                        // The header and the description go out first but do
                                                        // not start the clock; the trace names the picture
                                                        // as the anchor. The picture at 40 is not due yet
                                                        // and stays queued.
                                                        p.header(0);
                                                        p.described(0);
                                                        p.video(0, true);
                                                        p.video(40);
                                                    },
                                                    0,
                                                    {"ChunkHeader@0", "VideoInfo@0", "Video@0"},
                                                    "Synchronization:START Video Frame"},
                                           SyncCase{"SkipTracesTheRateAndDuration",
                                                    [](Playout& p) {
                                                        // 1001 / 30000 of a second is 33.37 ms, traced as
                                                        // whole milliseconds: 33.
                                                        p.described(0, 30000, 1001);
                                                        p.video(0, true);
                                                    },
                                                    0,
                                                    {"VideoInfo@0", "Video@0"},
                                                    "FPS:29.970030 VFD:33ms"},
                                           SyncCase{"TenFrameDurationsLateIsStillSync",
                                                    [](Playout& p) {
                                                        // Ten durations of 40 ms are 400 ms. At 440 ms the
                                                        // picture for 40 is exactly 400 ms late, which still
                                                        // counts as in time.
                                                        p.described(0);
                                                        p.video(0, true);
                                                        p.video(40);
                                                    },
                                                    440,
                                                    {"VideoInfo@0", "Video@0", "Video@40"},
                                                    "Synchronization:SYNC Video Frame"},
                                           SyncCase{"MoreThanTenLateResynchronises",
                                                    [](Playout& p) {
                                                        // One millisecond more: 441 - 40 = 401 ms late. The
                                                        // picture is played all the same, but the clock is
                                                        // set back to it.
                                                        p.described(0);
                                                        p.video(0, true);
                                                        p.video(40);
                                                    },
                                                    441,
                                                    {"VideoInfo@0", "Video@0", "Video@40"},
                                                    "Synchronization:RESYNC_D Video Frame"},
                                           SyncCase{"TenFrameDurationsEarlyWaits",
                                                    [](Playout& p) {
                                                        // The picture is 400 ms ahead, just at the limit, so
                                                        // it is waited for.
                                                        p.described(0);
                                                        p.video(0, true);
                                                        p.video(400);
                                                    },
                                                    0,
                                                    {"VideoInfo@0", "Video@0"},
                                                    "Synchronization:WAIT Video Frame"},
                                           SyncCase{"MoreThanTenEarlyResynchronises",
                                                    [](Playout& p) {
                                                        // 401 ms ahead is taken as a jump in the stream: the
                                                        // clock is moved on to the picture, which plays at
                                                        // once without a tick.
                                                        p.described(0);
                                                        p.video(0, true);
                                                        p.video(401);
                                                    },
                                                    0,
                                                    {"VideoInfo@0", "Video@0", "Video@401"},
                                                    "Synchronization:RESYNC_U Video Frame"},
                                           // Beyond the half tick that plays at once.
                                           SyncCase{"WithoutADurationEveryDifferenceResynchronises",
                                                    [](Playout& p) {
                                                        // No description is queued, so there is no frame
                                                        // duration and the limit is zero. The first picture
                                                        // at 6 ms lies beyond the 5 ms of half a tick and
                                                        // moves the clock; the second one is then due at
                                                        // once.
                                                        p.video(0, true);
                                                        p.video(6);
                                                        p.video(6);
                                                    },
                                                    0,
                                                    {"Video@0", "Video@6", "Video@6"},
                                                    "Synchronization:RESYNC_U Video Frame"},
                                           SyncCase{"EveryDueItemPlaysAtOneTick",
                                                    [](Playout& p) {
                                                        // One tick to 45 ms has to play everything up to and
                                                        // including the audio at 45. The picture at 80 is 35
                                                        // ms early and waits.
                                                        p.described(0);
                                                        p.video(0, true);
                                                        p.audio(10);
                                                        p.audio(20);
                                                        p.meta(30);
                                                        p.video(40);
                                                        p.audio(45);
                                                        p.video(80);
                                                    },
                                                    45,
                                                    {"VideoInfo@0", "Video@0", "Audio@10", "Audio@20", "MetaData@30",
                                                     "Video@40", "Audio@45"},
                                                    "Synchronization:WAIT Video Frame"},
                                           SyncCase{"DueWithinHalfATickPlaysNow",
                                                    [](Playout& p) {
                                                        // At 40 ms the picture for 44 is 4 ms early, less
                                                        // than half of a 10 ms tick, and is played now,
                                                        // since the next tick would be later still. The one
                                                        // at 85 waits.
                                                        p.described(0);
                                                        p.video(0, true);
                                                        p.video(44);
                                                        p.video(85);
                                                    },
                                                    40,
                                                    {"VideoInfo@0", "Video@0", "Video@44"},
                                                    "Synchronization:WAIT Video Frame"},
                                           // Audio muxed 420 ms behind the pictures plays
                                           // late without setting the clock back.
                                           SyncCase{"LateAudioBehindPicturesKeepsTheClock",
                                                    [](Playout& p) {
                                                        // At 460 ms the audio for 40 is 420 ms late, past
                                                        // the limit of 400. Had it set the clock back to 40,
                                                        // the picture at 480 would be 440 ms early, count as
                                                        // a jump and play too; its absence from the list
                                                        // shows that the clock was kept.
                                                        p.described(0);
                                                        p.video(0, true);
                                                        p.video(400);
                                                        p.audio(40);
                                                        p.video(480);
                                                    },
                                                    460,
                                                    {"VideoInfo@0", "Video@0", "Video@400", "Audio@40"},
                                                    "Synchronization:SYNC Audio Frame"},
                                           SyncCase{"LateAudioWithoutPicturesResynchronises",
                                                    [](Playout& p) {
                                                        // With no pictures to follow, audio may set the
                                                        // clock back. At 500 ms the frame for 20 is 480 ms
                                                        // late and becomes the new anchor, so the one for 44
                                                        // is 24 ms early and waits. On the old clock it
                                                        // would have been overdue and played.
                                                        p.described(0);
                                                        p.audio(0);
                                                        p.audio(20);
                                                        p.audio(44);
                                                    },
                                                    500,
                                                    {"VideoInfo@0", "Audio@0", "Audio@20"},
                                                    "Synchronization:RESYNC_D Audio Frame"},
                                           SyncCase{"ARateOfZeroKeepsTheDuration",
                                                    [](Playout& p) {
                                                        // The second description has a rate of 0, from which
                                                        // no duration can be made, so the 40 ms of the first
                                                        // stay. The picture at 400 shows it: it is exactly
                                                        // ten durations early and waits, where with no
                                                        // duration it would have played.
                                                        p.described(0);
                                                        p.described(0, 0, 1);
                                                        p.video(0, true);
                                                        p.video(400);
                                                    },
                                                    0,
                                                    {"VideoInfo@0", "VideoInfo@0", "Video@0"},
                                                    "FPS:0.000000 VFD:40ms"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlayoutControllerTiming, ItemsGoOutWithinOneTickOfTheirTime) {
    Playout p;
    p.described(0);
    // The last picture is at 49 * 40 = 1960 ms, and the 220 ticks of 10 ms below reach 2200 ms, so
    // all of them fall due.
    for (int i = 0; i < 50; ++i) p.video(static_cast<std::uint64_t>(i) * 40, i % 12 == 0);
    ASSERT_TRUE(p.act(&kt::PlayoutController::play));
    for (int t = 0; t < 220; ++t) ASSERT_TRUE(p.tick());
    const auto played = p.log.entries();
    ASSERT_EQ(played.size(), 51u);
    // Entry 0 is the description. The first picture is the anchor, and the due time of each later
    // one is counted from the clock at which it went out.
    const std::uint64_t anchor = played[1].clock;
    for (std::size_t i = 1; i < played.size(); ++i) {
        const std::uint64_t due = anchor + (played[i].timestamp - kStart);
        // Not early either: the pictures lie on whole ticks, so the half-tick allowance has
        // nothing to bring forward.
        EXPECT_GE(played[i].clock, due) << i;
        EXPECT_LT(played[i].clock - due, 10 * kMs) << i;
    }
    // The last playout time is a stream time, not a clock time.
    EXPECT_EQ(p.controller.getLastPlayoutTime(), kStart + 49 * 40 * kMs);
}

// ---- step, seek, pause, actions -----------------------------------------------------------

TEST(PlayoutControllerStep, PlaysUpToAndWithTheNextPicture) {
    Playout p;
    p.described(0);
    p.audio(0);
    p.header(0);
    p.video(40, true);
    p.audio(50);
    p.video(80);
    // The clock is never moved, so the picture at 40 goes out because of the step and not because
    // it is due.
    ASSERT_TRUE(p.act(&kt::PlayoutController::step));
    EXPECT_EQ(p.log.names(), (Names{"VideoInfo@0", "Audio@0", "ChunkHeader@0", "Video@40"}));
    ASSERT_TRUE(p.act(&kt::PlayoutController::step));
    // Four entries before, and now the audio at 50 and the picture at 80.
    EXPECT_EQ(p.log.names().size(), 6u);
    // Only audio and headers: all of them, then the queue is empty.
    p.audio(90);
    p.header(100);
    p.audio(110);
    ASSERT_TRUE(p.act(&kt::PlayoutController::step));
    EXPECT_EQ(p.log.names().size(), 9u);
    EXPECT_TRUE(p.controller.getQueue().isEmpty());
    // Stepping pauses: ticks play nothing.
    p.video(120);
    // 500 ms is far beyond the picture at 120, so only the pause can keep it back.
    ASSERT_TRUE(p.tick(500));
    EXPECT_EQ(p.log.names().size(), 9u);
}

// With a target of 400, the key picture at 0 is too early and the one at 440 is no key picture, so
// the seek ends at 480. On the way the latest item of each describing kind is kept and older ones
// are dropped, like the header at 0; ordinary audio is skipped.
TEST(PlayoutControllerSeek, PlaysTheLatestContextThenTheKeyPictureAtTheTarget) {
    Playout p;
    p.audioDescribed(0);
    p.header(0);
    p.meta(0);
    p.described(0);
    p.video(0, true);
    p.audio(10);
    p.header(100);
    p.video(440, false);
    p.meta(450);
    p.video(480, true);
    p.video(520);
    // Read before the seek, as settle waits for a pass after this one.
    const std::uint64_t before = p.controller.getPassCount();
    p.controller.seek(kStart + 400 * kMs);
    ASSERT_TRUE(p.settle(before));
    // The kept items come in a fixed order of kinds and not by time: metadata of 450 goes out
    // before the description of 0. That metadata is later than the target but still precedes the
    // picture.
    EXPECT_EQ(p.log.names(), (Names{"AudioInfo@0", "ChunkHeader@100", "MetaData@450", "VideoInfo@0", "Video@480"}));
    // It rests paused on that picture.
    ASSERT_TRUE(p.tick(1000));
    EXPECT_EQ(p.log.names().size(), 5u);
    // What is left is the picture at 520; the seek takes nothing beyond the one it stops at.
    EXPECT_EQ(p.controller.getQueue().size(), 1u);
}

TEST(PlayoutControllerSeek, ATargetNotYetQueuedTakesDataAsItComes) {
    Playout p;
    p.described(0);
    p.video(0, true);
    const std::uint64_t before = p.controller.getPassCount();
    p.controller.seek(kStart + 1000 * kMs);
    ASSERT_TRUE(p.settle(before));
    EXPECT_TRUE(p.log.names().empty());
    // The queue is emptied although nothing was played, so the description at 0 now exists only in
    // what the seek has kept.
    EXPECT_TRUE(p.controller.getQueue().isEmpty()) << "consumed on the way";
    p.header(900);
    p.video(960, true);
    // Exactly at the target, but not a key picture, so the seek goes on.
    p.video(1000, false);
    ASSERT_TRUE(p.tick());
    EXPECT_TRUE(p.log.names().empty());
    p.video(1040, true);
    ASSERT_TRUE(p.tick());
    // The description taken before the first settle and the header that came later both go out
    // with the picture: the kept items last over several passes.
    EXPECT_EQ(p.log.names(), (Names{"ChunkHeader@900", "VideoInfo@0", "Video@1040"}));
}

TEST(PlayoutControllerPause, StopsPlayingAtOnce) {
    Playout p;
    p.described(0);
    p.video(0, true);
    p.video(40);
    ASSERT_TRUE(p.act(&kt::PlayoutController::play));
    ASSERT_TRUE(p.act(&kt::PlayoutController::pause));
    // The picture at 40 would be due after 100 ms if the clock were still running for it.
    ASSERT_TRUE(p.tick(100));
    EXPECT_EQ(p.log.names(), (Names{"VideoInfo@0", "Video@0"}));
    // Play again: the next timed item anchors the clock anew.
    ASSERT_TRUE(p.act(&kt::PlayoutController::play));
    // The third entry is the picture at 40, kept in the queue through the pause.
    EXPECT_EQ(p.log.names().size(), 3u);
}

TEST(PlayoutControllerActions, TheTwentyFirstIsDroppedAndNoneGivesPause) {
    TraceCapture traces;
    kt::ManualClock clock;
    PlayedLog log(&clock);
    // This controller is never started with init, so no thread takes actions out and the 21 calls
    // pile up. The queue holds 20.
    kt::PlayoutController c(&log, &clock);
    c.setTraceLevel(3);
    for (int i = 0; i < 21; ++i) c.play();
    EXPECT_TRUE(traces.contains("Maximum action count reached."));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(c.dequeueAction().type, kt::PlayoutController::Play);
    // An empty queue answers with an action and no error: Pause at time 0, under which nothing is
    // played.
    const auto none = c.dequeueAction();
    EXPECT_EQ(none.type, kt::PlayoutController::Pause);
    EXPECT_EQ(none.timestamp, 0u);
    EXPECT_TRUE(traces.contains("dequeueAction failed"));
    // A number outside the known action types still gives a text, so it can be traced.
    EXPECT_STREQ(kt::PlayoutController::actionTypeText(7), "UnknownType");
}

// ---- reset ------------------------------------------------------------------------------

TEST(PlayoutControllerReset, WhileStoppedChangesNothing) {
    TraceCapture traces;
    kt::ManualClock clock;
    PlayedLog log(&clock);
    kt::PlayoutController c(&log, &clock);
    c.setTraceLevel(2);
    // Without init there is no thread to wait for; reset only traces and returns.
    c.reset();
    EXPECT_TRUE(traces.contains("NOT NEEDED RESET ATTEMPT - ABORTED."));
    EXPECT_EQ(c.getState(), kt::PlayoutController::Stopped);
}

TEST(PlayoutControllerReset, WaitsForTheThreadInsideTheOutput) {
    Playout p;
    // Set before Play, so that the first picture is sure to be held.
    p.log.holdPictures = true;
    p.described(0);
    p.video(0, true);
    p.video(40);
    // Play is called directly and waitInside does the waiting, because the pass cannot finish
    // while the picture is held.
    p.controller.play();
    ASSERT_TRUE(p.log.waitInside());
    std::atomic<bool> returned{false};
    // Reset runs on a thread of its own as it blocks until the controller's thread has left the
    // output; called from the test's thread it would never reach the release below.
    std::thread resetter([&] {
        p.controller.reset();
        returned = true;
    });
    // Gives reset the time to get to its wait; only then do the state and the queue size mean
    // anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned) << "the thread is still in the output";
    EXPECT_EQ(p.controller.getState(), kt::PlayoutController::Resetting);
    // The one item is the picture at 40.
    EXPECT_EQ(p.controller.getQueue().size(), 1u) << "nothing cleared under the thread";
    // Has to come before the join, which waits for reset, which in turn waits for this release.
    p.log.release();
    resetter.join();
    EXPECT_EQ(p.controller.getState(), kt::PlayoutController::Stopped);
    EXPECT_TRUE(p.controller.getQueue().isEmpty());
}

TEST(PlayoutControllerReset, InitAgainStartsAFreshThread) {
    Playout p;
    p.described(0);
    p.video(0, true);
    ASSERT_TRUE(p.act(&kt::PlayoutController::play));
    p.controller.reset();
    // Reset also forgets the last playout time, so 0 stands for nothing played yet.
    EXPECT_EQ(p.controller.getLastPlayoutTime(), 0u);
    p.controller.init();
    EXPECT_TRUE(p.controller.isRunning());
    // Init on a running controller only leaves a trace; the thread stays as it is, as the items
    // played below show.
    p.controller.init();
    EXPECT_TRUE(p.traces.contains("MULTIPLE INIT ATTEMPT."));
    p.described(1000);
    p.video(1000, true);
    ASSERT_TRUE(p.act(&kt::PlayoutController::play));
    // The log belongs to the test and not to the controller, so the entries from before the reset
    // are still in it.
    EXPECT_EQ(p.log.names(), (Names{"VideoInfo@0", "Video@0", "VideoInfo@1000", "Video@1000"}));
}

// ---- the playback range -----------------------------------------------------------------

TEST(PlaybackRange, PercentsAndSeconds) {
    // The range is 100 seconds long, so each percent is one second, counted from 10: 50 percent is
    // 10 + 50 = 60.
    const kt::PlaybackRange r(10, 110);
    EXPECT_EQ(r.secondsFromPercent(50), 60u);
    // Zero percent gives 0 and not the start of 10 seconds, so callers cannot take it for a time
    // inside the range.
    EXPECT_EQ(r.secondsFromPercent(0), 0u);
    EXPECT_EQ(r.percentFromSeconds(60), 50u);
    EXPECT_EQ(r.percentFromSeconds(5), 0u) << "before the start";
    // 85 seconds are 75 after the start, out of 100.
    EXPECT_EQ(r.percentFromMicroseconds(85000000), 75u);
    // The end lies before the start. Both conversions then give 0, which avoids dividing by a
    // length that makes no sense.
    const kt::PlaybackRange invalid(110, 10);
    EXPECT_FALSE(invalid.isValid());
    EXPECT_EQ(invalid.secondsFromPercent(50), 0u);
    EXPECT_EQ(invalid.percentFromSeconds(60), 0u);
}

// ---- end to end -----------------------------------------------------------------------------

TEST(PlayoutControllerEndToEnd, TheChunkedStreamPlaysInOrderOnTime) {
    // Six seconds, 150 pictures (whose clock rolls over on the way).
    const stream_test::Bytes vob = stream_test::readFile(ZT_MEDIA_DIR "/ps/rollover_pal_mpeg4.vob");
    zt_media::ChunkOptions o;
    // The chunks start at kStart, the same origin the other tests use for their times.
    o.startTime = kStart;
    o.bitRate = 4000000;
    const auto chunks = zt_media::chunkStream(vob, o);
    Playout p;
    // Lowered from the 3 set by the constructor, as this test looks at no traces.
    p.controller.setTraceLevel(0);
    stream_test::CountingThrottle throttle;
    // Set before the stream is fed, so the throttle sees the queue grow past the upper mark of 100
    // and later shrink to the lower mark of 50.
    p.controller.setThrottleControl(&throttle, 50, 100);
    kt::CIMpeg4Translator translator(&p.controller);
    translator.enableAudio(true);
    stream_test::feedChunks(translator, chunks);
    translator.finish();
    // Read after finish, so whatever the translator still hands on there is counted. Nothing has
    // been played yet, so this is the full number of items.
    const std::size_t queued = p.controller.getQueue().size();
    EXPECT_GE(throttle.upperAt.load(), 100u);
    ASSERT_TRUE(p.act(&kt::PlayoutController::play));
    // 3000 ticks of 10 ms are 30 seconds, five times the stream's length. The bound makes a
    // controller that stalls fail on the count below and not run for ever.
    for (int t = 0; t < 3000 && !p.controller.getQueue().isEmpty(); ++t) ASSERT_TRUE(p.tick());
    EXPECT_EQ(throttle.lowerAt.load(), 50u);
    const auto played = p.log.entries();
    // Nothing may be lost or added between the queue and the output.
    ASSERT_EQ(played.size(), queued);
    // Pictures and audio frames each in the order of their times (the
    // timing of each is the test above's).
    std::uint64_t lastPicture = 0, lastAudio = 0;
    std::size_t pictures = 0, audio = 0;
    for (const auto& e : played) {
        // Descriptions and headers are counted above but have no part in the order checked here.
        if (e.kind != "Video" && e.kind != "Audio") continue;
        // Pictures and audio each have their own last time, because muxed audio may lie behind the
        // pictures around it and one common order would not hold.
        std::uint64_t& last = e.kind == "Video" ? lastPicture : lastAudio;
        ++(e.kind == "Video" ? pictures : audio);
        // Equal times are allowed; only a step back is an error.
        EXPECT_GE(e.timestamp, last) << e.kind;
        last = e.timestamp;
    }
    EXPECT_EQ(pictures, 150u);
    EXPECT_GT(audio, 100u);
}

}  // namespace
