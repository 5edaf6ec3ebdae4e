// The playout controller: a kt::MediaOutput that queues what the translator
// makes (kt::PlayoutQueue) and a playout thread of its own that hands it on
// to the OSD control at the times the timestamps call for, ten milliseconds
// at a time, with play, pause, single step and seek as queued actions. The
// queue's video-frame count throttles the source. Beside it
// kt::PlaybackRange, the display control's conversion between a clip
// position and a percentage.
//
// Timing. Pacing reads a kt::MonotonicClock (a change of the system time
// neither stalls nor rushes playout). Ticks come from a waitable object: the
// controller's own 10 ms kt::WaitableTimer, or one a test sets. At each tick
// every item that is due is played in queue order: untimed items, and timed
// items whose expected time has come (or comes within half a tick), up to
// the first one that must wait. A late audio frame moves the reference back only in a stream without
// pictures: audio muxed behind the pictures would otherwise hold them back
// further with every frame.
//
// Threads. The display control's window thread constructs, inits, resets,
// queues actions and reads the last playout time; the translator's thread
// feeds the kt::MediaOutput operations; the playout thread alone pops the
// queue and calls the output. reset waits for the thread's real end before
// it empties the queue, so two playout threads never run at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "Common.h"
#include "MediaOutput.h"
#include "MonotonicClock.h"

namespace kt {

class PlayoutController : public MediaOutput, public Thread, public TraceHelper {
public:
    enum State { Running = 0, Resetting = 1, Stopped = 2 };
    enum ActionType { Pause = 0, Play = 1, Seek = 2, Step = 3 };
    struct Action {
        ActionType type = Pause;
        std::uint64_t timestamp = 0;
    };
    static constexpr int kMaxActions = 20;
    static constexpr DWORD kTickMs = 10;

    // output: the OSD control (not owned). clock: null for the process's
    // performance counter. ticks: null for the controller's own 10 ms timer;
    // a test's auto-reset flag, set once per tick, otherwise.
    explicit PlayoutController(MediaOutput* output, MonotonicClock* clock = nullptr, WaitableObject* ticks = nullptr);
    ~PlayoutController() override;
    PlayoutController(const PlayoutController&) = delete;
    PlayoutController& operator=(const PlayoutController&) = delete;

    void setTraceLevel(int level);
    void setTraceId(int id);
    void setThrottleControl(PlayoutBufferThrottleControl* throttle, std::uint32_t lower, std::uint32_t upper);

    void init();
    void reset();
    bool isRunning() const { return state == Running; }
    State getState() const { return state; }

    void play();
    void pause();
    void step();
    void seek(std::uint64_t timestamp);

    std::uint64_t getLastPlayoutTime();
    std::uint32_t getVideoFrameDuration() const { return videoFrameDuration; }
    PlayoutQueue& getQueue() { return queue; }

    // kt::MediaOutput: each queues the object and answers 0.
    int takeVideoInfo(std::uint64_t timestamp, zt_ci::ZTVideoInfo* info) override;
    int takeVideoFrame(zt_ci::Bitstream* frame) override;
    int takeAudioInfo(std::uint64_t timestamp, zt_ci::ZTAudioInfo* info) override;
    int takeAudioFrame(zt_ci::Bitstream* frame) override;
    int takeChunkHeader(ChunkHeader* header) override;
    int takeMetaData(MetaData* metaData) override;
    // Legacy audio does not pass through playout.
    int takeLegacyAudio(const void*, unsigned) override { return 0; }

    static const char* actionTypeText(int type);

    // For tests: the oldest action, removed, or Pause when there is none.
    Action dequeueAction();
    // For tests: the playout thread's passes so far (one per wake-up).
    std::uint64_t getPassCount() const { return passes; }

protected:
    void run() override;

private:
    // The descriptions, chunk header and metadata met during a seek, played
    // once before the picture the seek rests on.
    class PlayoutContextHelper : public TraceHelper {
    public:
        explicit PlayoutContextHelper(PlayoutController* controller);
        ~PlayoutContextHelper() override;
        void takePayload(const PlayoutItem& item);
        void playContext();
        void deleteData();

    private:
        PlayoutController* controller;
        PlayoutItem slots[4];  // AudioInfo, ChunkHeader, MetaData, VideoInfo
    };

    enum class Sync { Play, Wait };

    void queueAction(const Action& action);
    void playFrame(PlayoutItem& item);
    // Plays (with its context) or releases an item already popped.
    void playPopped(PlayoutItem& item, const char* verb, PlayoutContextHelper& context);
    // The synchronisation of the front item on a play tick.
    Sync synchronise(const PlayoutItem& item);
    void startTicks();
    void stopTicks();
    void traceSync(const char* name, const PlayoutItem& item, std::uint64_t expected);
    std::uint64_t now() { return clock->nowMicroseconds(); }

    std::atomic<State> state{Stopped};
    Flag exitFlag{false, false};
    Mutex stateLock;
    Mutex playoutTimeLock;
    std::uint64_t syncReference = 0;
    std::uint64_t referenceClock = 0;
    // A picture has been synchronised since the reference was last set.
    bool picturesSinceReference = false;
    std::uint64_t lastPlayoutTime = 0;
    std::atomic<std::uint32_t> videoFrameDuration{0};
    std::deque<Action> actions;
    Semaphore actionSemaphore{0, kMaxActions};
    int pendingActionCount = 0;
    Mutex actionLock;
    MediaOutput* output;
    PlayoutQueue queue;
    MonotonicClock* clock;
    std::unique_ptr<WaitableTimer> ownTimer;
    WaitableObject* ticks;
    std::atomic<std::uint64_t> passes{0};
};

// A clip's range of seconds and the percentages of a position slider.
class PlaybackRange {
public:
    PlaybackRange(std::uint32_t start, std::uint32_t end) : start(start), end(end), length(end - start) {}

    bool isValid() const { return end > start; }
    std::uint32_t secondsFromPercent(std::uint32_t percent) const;
    // 0 for a time before the start.
    std::uint32_t percentFromSeconds(std::uint32_t seconds) const;
    std::uint32_t percentFromMicroseconds(std::uint64_t microseconds) const;

    std::uint32_t getStart() const { return start; }
    std::uint32_t getEnd() const { return end; }
    std::uint32_t getLength() const { return length; }

private:
    std::uint32_t start, end, length;
};

}  // namespace kt
