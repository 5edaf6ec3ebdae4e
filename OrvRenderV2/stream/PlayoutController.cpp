/*
 * Plays a stream's items at the pace of their timestamps. The take methods only push into a queue;
 * a thread of the controller's own wakes on a tick, an action or the exit flag, pops what is due
 * and passes it to the output, which then owns it. Play, pause, step and seek are queued as well
 * and carried out by that thread alone. init has to start the thread before anything plays, and
 * reset or the destructor ends it; the queue is cleared only after the thread has ended.
 */
#include "PlayoutController.h"

#include <cinttypes>
#include <cmath>

#include "Bitstream.h"
#include "ChunkHeader.h"
#include "MetaData.h"
#include "Timestamp.h"
#include "VideoInfo.h"
#include "platform/win_schedule.h"

namespace kt {

namespace {

int slotOf(PlayoutItem::Kind kind) {
    switch (kind) {
        case PlayoutItem::AudioInfo: return 0;
        case PlayoutItem::ChunkHeader: return 1;
        case PlayoutItem::MetaData: return 2;
        case PlayoutItem::VideoInfo: return 3;
        default: return -1;
    }
}

const char* const kSlotNames[4] = {"AudioInfo", "ChunkHeader", "MetaData", "VideoInfo"};

// Only audio and pictures are held to the clock; descriptions, headers and metadata play as soon
// as they reach the head of the queue.
bool isTimed(PlayoutItem::Kind kind) {
    return kind == PlayoutItem::AudioBitstream || kind == PlayoutItem::VideoBitstream;
}

}  // namespace

// ---- the context helper ---------------------------------------------------------

PlayoutController::PlayoutContextHelper::PlayoutContextHelper(PlayoutController* c) : controller(c) {
    setTraceLevel(c->getTraceLevel());
    setTraceId(c->getTraceId());
}

PlayoutController::PlayoutContextHelper::~PlayoutContextHelper() {
    deleteData();
    trace(3, "PlayoutContextHelper::~PlayoutContextHelper(): DESTROYED.\n");
}

// Keeps just the newest item of each descriptive kind while a seek skips over the stream. The slot
// takes the payload over, so the caller must not release the item afterwards; other kinds are
// ignored and stay the caller's.
void PlayoutController::PlayoutContextHelper::takePayload(const PlayoutItem& item) {
    const int slot = slotOf(item.getKind());
    if (slot < 0) return;
    if (tracesAt(3))
        trace(3, formatString("PlayoutContextHelper::takePayload(): %s.\n", item.toString().c_str()).c_str());
    if (slots[slot].getKind() != PlayoutItem::Empty) slots[slot].release();
    slots[slot] = item;
}

void PlayoutController::PlayoutContextHelper::playContext() {
    for (int i = 0; i < 4; ++i) {
        PlayoutItem& held = slots[i];
        if (held.getKind() == PlayoutItem::Empty) {
            if (tracesAt(3))
                trace(3, formatString("PlayoutContextHelper::playContext(): Frame:'%s' not available\n", kSlotNames[i])
                             .c_str());
            continue;
        }
        const std::uint64_t timestamp = held.getTimestamp();
        controller->playFrame(held);
        if (tracesAt(3))
            trace(3,
                  formatString("PlayoutContextHelper::playContext(): Frame:'%s' Timestamp:%" PRIu64 " (%s) played.\n",
                               kSlotNames[i], timestamp, TimestampToString(timestamp).c_str())
                      .c_str());
        // Cleared, not released: the output has taken the payload, and releasing it here would
        // free it a second time.
        held.clear();
    }
}

void PlayoutController::PlayoutContextHelper::deleteData() {
    bool any = false;
    for (PlayoutItem& held : slots) {
        if (held.getKind() == PlayoutItem::Empty) continue;
        held.release();
        held.clear();
        any = true;
    }
    if (any) trace(3, "PlayoutContextHelper::deleteData(): Last data deleted\n");
}

// ---- construction and control -----------------------------------------------------

PlayoutController::PlayoutController(MediaOutput* o, MonotonicClock* c, WaitableObject* t)
    : output(o), clock(c ? c : &systemMonotonicClock()), ticks(t) {
    // Without ticks from the caller the controller makes a timer of its own. Only its period is
    // set here; startTicks arms it when a play or seek action arrives.
    if (!ticks) {
        ownTimer = std::make_unique<WaitableTimer>(false);
        ownTimer->setPeriod(static_cast<LONG>(kTickMs));
        ticks = ownTimer.get();
    }
    queue.setTraceLevel(4);
    queue.setTraceId(getTraceId());
}

PlayoutController::~PlayoutController() {
    if (state != Stopped) reset();
    // A thread that ended by itself (a failed start) is waited for too.
    joinUntilEnded();
    output = nullptr;
    trace(3, "PlayoutController::~PlayoutController(): DESTROYED.\n");
}

void PlayoutController::setTraceLevel(int level) {
    TraceHelper::setTraceLevel(level);
    queue.setTraceLevel(level);
}

void PlayoutController::setTraceId(int id) {
    TraceHelper::setTraceId(id);
    queue.setTraceId(id);
}

void PlayoutController::setThrottleControl(PlayoutBufferThrottleControl* throttle, std::uint32_t lower,
                                           std::uint32_t upper) {
    queue.setThrottleControl(throttle, lower, upper);
    if (tracesAt(3))
        trace(3, formatString("PlayoutController::setThrottleControl(): LowerLimit=%i and UpperLimit=%i\n",
                              static_cast<int>(lower), static_cast<int>(upper))
                     .c_str());
}

void PlayoutController::init() {
    AutoLock g(&stateLock);
    if (state != Stopped) {
        trace(1, "PlayoutController::init(): MULTIPLE INIT ATTEMPT.\n");
        return;
    }
    // Set before the thread starts, since run leaves its loop as soon as it sees any other state.
    state = Running;
    syncReference = 0;
    // A wake-up of a reset that came after the last thread's end is not
    // this thread's.
    exitFlag.reset();
    if (!start(THREAD_PRIORITY_LOWEST)) {
        state = Stopped;
        trace(1, "PlayoutController::init(): the playout thread could not start.\n");
        return;
    }
    trace(3, "PlayoutController::init(): INITIALIZED.\n");
}

// Ends the thread, then drops what is queued and the remembered times. Must not be called from the
// playout thread, thus not from within the output's take methods: it would wait for its own end.
// stateLock is held during the wait, so run must not take that lock.
void PlayoutController::reset() {
    if (tracesAt(3))
        trace(3, formatString("PlayoutController::reset(): STARTED with ExitFlag=%i\n", static_cast<int>(state.load()))
                     .c_str());
    if (state == Stopped) {
        trace(2, "PlayoutController::reset(): NOT NEEDED RESET ATTEMPT - ABORTED.\n");
        return;
    }
    if (state == Resetting) {
        trace(1, "PlayoutController::reset(): MULTIPLE CONCURRENT RESET ATTEMPT - ABORTED.\n");
        return;
    }
    AutoLock g(&stateLock);
    // Asked again under the lock: of two callers that both saw Running, the second gets here after
    // the first has finished, finds Stopped and only clears once more.
    if (state == Running) {
        state = Resetting;
        // The state changes before the flag is set, so the woken thread finds it no longer Running
        // and leaves.
        exitFlag.set();
        if (waitFor(kJoinMilliseconds) != WAIT_OBJECT_0)
            trace(1, "PlayoutController::reset(): the playout thread did not end within 2000 ms.\n");
        // The queue and the output are the thread's until its real end.
        joinUntilEnded();
        state = Stopped;
    }
    queue.clear();
    syncReference = 0;
    {
        AutoLock t(&playoutTimeLock);
        lastPlayoutTime = 0;
    }
    {
        AutoLock a(&actionLock);
        actions.clear();
        pendingActionCount = 0;
    }
    trace(3, "PlayoutController::reset(): FINISHED.\n");
}

std::uint64_t PlayoutController::getLastPlayoutTime() {
    AutoLock g(&playoutTimeLock);
    return lastPlayoutTime;
}

// ---- actions ------------------------------------------------------------------------

const char* PlayoutController::actionTypeText(int type) {
    switch (type) {
        case Pause: return "Pause";
        case Play: return "Play";
        case Seek: return "Seek";
        case Step: return "Step";
        default: return "UnknownType";
    }
}

void PlayoutController::play() {
    AutoLock g(&actionLock);
    queueAction({Play, 0});
}

void PlayoutController::pause() {
    AutoLock g(&actionLock);
    queueAction({Pause, 0});
}

void PlayoutController::step() {
    AutoLock g(&actionLock);
    queueAction({Step, 0});
}

void PlayoutController::seek(std::uint64_t timestamp) {
    AutoLock g(&actionLock);
    queueAction({Seek, timestamp});
}

// The public actions call this with actionLock already held, so the lock has to let its own thread
// in again. Once kMaxActions are pending, a further action is dropped and the caller is not told.
void PlayoutController::queueAction(const Action& action) {
    AutoLock g(&actionLock);
    if (pendingActionCount >= kMaxActions) {
        trace(2, "PlayoutController::queueAction(): Maximum action count reached.\n");
        return;
    }
    ++pendingActionCount;
    actions.push_back(action);
    if (tracesAt(3))
        trace(3,
              formatString("PlayoutController::queueAction(): Action:'%s' Timestamp=%" PRIu64 " (%s)\n",
                           actionTypeText(action.type), action.timestamp, TimestampToString(action.timestamp).c_str())
                  .c_str());
    actionSemaphore.release();
}

PlayoutController::Action PlayoutController::dequeueAction() {
    AutoLock g(&actionLock);
    if (actions.empty()) {
        // A count left over from actions a reset discarded.
        trace(3, "dequeueAction failed\n");
        return {Pause, 0};
    }
    const Action a = actions.front();
    actions.pop_front();
    --pendingActionCount;
    if (tracesAt(3))
        trace(3, formatString("PlayoutController::dequeueAction(): Action:'%s' Timestamp=%" PRIu64 " (%s)\n",
                              actionTypeText(a.type), a.timestamp, TimestampToString(a.timestamp).c_str())
                     .c_str());
    return a;
}

// ---- the media output -----------------------------------------------------------------

int PlayoutController::takeVideoInfo(std::uint64_t timestamp, zt_ci::ZTVideoInfo* info) {
    queue.push(PlayoutItem(timestamp, info));
    return 0;
}

// The frame must not be null, as its timestamp is read here. Ownership goes into the queue with
// the item, and the frame is played later on the playout thread.
int PlayoutController::takeVideoFrame(zt_ci::Bitstream* frame) {
    queue.push(PlayoutItem(frame->getTimestamp(), frame, PlayoutItem::VideoBitstream));
    return 0;
}

int PlayoutController::takeAudioInfo(std::uint64_t timestamp, zt_ci::ZTAudioInfo* info) {
    queue.push(PlayoutItem(timestamp, info));
    return 0;
}

int PlayoutController::takeAudioFrame(zt_ci::Bitstream* frame) {
    queue.push(PlayoutItem(frame->getTimestamp(), frame, PlayoutItem::AudioBitstream));
    return 0;
}

int PlayoutController::takeChunkHeader(ChunkHeader* header) {
    queue.push(PlayoutItem(header->getTimestamp(), header));
    return 0;
}

int PlayoutController::takeMetaData(MetaData* metaData) {
    queue.push(PlayoutItem(metaData->getTimestamp(), metaData));
    return 0;
}

// ---- the playout thread ------------------------------------------------------------------

void PlayoutController::startTicks() {
    if (ownTimer) ownTimer->set(0);
}

void PlayoutController::stopTicks() {
    if (ownTimer) ownTimer->cancelAndClear();
}

// Hands the payload to the output by kind; the output deletes it, so the item must not be released
// afterwards. Without an output nothing is taken over, which is why playPopped deals with that
// case first and releases the item itself.
void PlayoutController::playFrame(PlayoutItem& item) {
    if (!output) {
        trace(1, "PlayoutController::playFrame(): Needed MediaOutput object is not present.\n");
        return;
    }
    if (tracesAt(4)) trace(4, formatString("PlayoutController::playFrame(): %s\n", item.toString().c_str()).c_str());
    switch (item.getKind()) {
        case PlayoutItem::AudioBitstream: output->takeAudioFrame(item.getAudioBitstream()); break;
        case PlayoutItem::AudioInfo: output->takeAudioInfo(item.getTimestamp(), item.getAudioInfo()); break;
        case PlayoutItem::ChunkHeader: output->takeChunkHeader(item.getChunkHeader()); break;
        case PlayoutItem::MetaData: output->takeMetaData(item.getMetaData()); break;
        case PlayoutItem::VideoBitstream: {
            output->takeVideoFrame(item.getVideoBitstream());
            AutoLock g(&playoutTimeLock);
            lastPlayoutTime = item.getTimestamp();
            break;
        }
        case PlayoutItem::VideoInfo: output->takeVideoInfo(item.getTimestamp(), item.getVideoInfo()); break;
        case PlayoutItem::Empty: break;
    }
}

void PlayoutController::playPopped(PlayoutItem& item, const char* verb, PlayoutContextHelper& context) {
    if (!output) {
        item.release();
        return;
    }
    if (tracesAt(3)) trace(3, formatString("PlayoutController::run(): %s %s\n", verb, item.toString().c_str()).c_str());
    // What a seek has put aside must reach the output before this item, because a picture needs
    // the description in force for it. When nothing was put aside, this plays nothing.
    context.playContext();
    playFrame(item);
}

void PlayoutController::traceSync(const char* name, const PlayoutItem& item, std::uint64_t expected) {
    if (!tracesAt(3)) return;
    trace(3, formatString("PlayoutController::run(): Synchronization:%s %s Expected:%" PRIu64 " (%s)\n", name,
                          item.toString().c_str(), expected, TimestampToString(expected).c_str())
                 .c_str());
}

// Decides whether the item at the head of the queue is due. Its expected moment is the reference
// timestamp plus the clock time passed since the reference was taken, in microseconds. At 25
// pictures a second the threshold is 10 x 40 = 400 ms: an item 300 ms early waits, one 500 ms
// early plays at once and becomes the new reference, and a picture 500 ms late does the same. The
// item is only looked at, not taken from the queue.
PlayoutController::Sync PlayoutController::synchronise(const PlayoutItem& item) {
    const PlayoutItem::Kind kind = item.getKind();
    if (!isTimed(kind)) {
        if (kind == PlayoutItem::VideoInfo) {
            const zt_ci::ZTVideoInfo* info = item.getVideoInfo();
            const unsigned num = info ? info->getPictureRateNum() : 0, den = info ? info->getPictureRateDen() : 0;
            // 30000/1001 gives 29.97 pictures a second and, cut to whole milliseconds below, a
            // duration of 33 ms, hence a threshold of 330 ms.
            const double fps = den ? static_cast<double>(num) / den : 0.0;
            // A description without a picture rate leaves the duration as
            // it was.
            if (num != 0 && den != 0) videoFrameDuration = static_cast<std::uint32_t>(std::trunc(1000.0 / fps));
            if (tracesAt(3))
                trace(3, formatString("PlayoutController::run(): Synchronization:SKIP %s Expected:N.A. (N.A.) FPS:%f "
                                      "VFD:%ums\n",
                                      item.toString().c_str(), fps, videoFrameDuration.load())
                             .c_str());
        } else if (tracesAt(3)) {
            trace(3, formatString("PlayoutController::run(): Synchronization:SKIP %s Expected:N.A. (N.A.)\n",
                                  item.toString().c_str())
                         .c_str());
        }
        return Sync::Play;
    }
    const std::uint64_t ts = item.getTimestamp();
    const std::uint64_t n = now();
    const bool picture = item.getKind() == PlayoutItem::VideoBitstream;
    // 0 means that there is no reference: at the start, after a play action and after a reset. The
    // first timed item then plays at once and sets both halves of it, stream time and clock time.
    if (syncReference == 0) {
        syncReference = ts;
        referenceClock = n;
        picturesSinceReference = picture;
        traceSync("START", item, syncReference);
        return Sync::Play;
    }
    // Remembers for later audio that pictures are being shown; from then on late audio cannot move
    // the reference back, until audio itself sets a new reference by being far ahead.
    picturesSinceReference = picturesSinceReference || picture;
    const std::uint64_t expected = syncReference + (n - referenceClock);
    const std::int64_t threshold = 10 * static_cast<std::int64_t>(videoFrameDuration.load());
    // An item due less than half a tick from now plays at this tick: the
    // reference was read a moment after a tick woke the thread, and stream
    // times stray by a millisecond, so an item due just after a tick would
    // otherwise wait for the next one, and pictures 40 ms apart would go
    // out 30 and 50 ms apart.
    if (expected >= ts || ts - expected < kTickMs * 1000 / 2) {
        const std::uint64_t late = expected >= ts ? expected - ts : 0;
        // Audio muxed behind the pictures by more than the threshold is
        // late by the muxing: were the clock set back to it, the pictures
        // behind it would wait, and the playout would fall further behind
        // with every such frame. Only a picture, or audio of a stream that
        // shows none, moves the reference back.
        if (static_cast<std::int64_t>(static_cast<double>(late) / 1000.0) <= threshold ||
            (!picture && picturesSinceReference)) {
            traceSync("SYNC", item, expected);
        } else {
            traceSync("RESYNC_D", item, expected);
            syncReference = ts;
            referenceClock = n;
            picturesSinceReference = picture;
        }
        return Sync::Play;
    }
    if (static_cast<std::int64_t>(static_cast<double>(ts - expected) / 1000.0) <= threshold) {
        traceSync("WAIT", item, expected);
        return Sync::Wait;
    }
    // An item this far ahead is taken as a gap in the timestamps: after a jump of an hour the
    // playout goes on at once instead of standing still for an hour.
    traceSync("RESYNC_U", item, expected);
    syncReference = ts;
    referenceClock = n;
    picturesSinceReference = picture;
    return Sync::Play;
}

// Each pass waits for one event, turns it into at most one job (search for a seek target, play
// what is due, or step one picture) and works on the queue. paused, seekTarget and the context
// belong to this thread alone, so they need no lock.
void PlayoutController::run() {
    trace(3, "PlayoutController::run(): STARTED.\n");
    PlayoutContextHelper context(this);
    bool paused = false;
    std::uint64_t seekTarget = 0;
    syncReference = 0;
    {
        AutoLock g(&playoutTimeLock);
        lastPlayoutTime = 0;
    }
    // The position of each object here is its offset from WAIT_OBJECT_0 below. When several are
    // signalled the lowest wins, so an action goes before a tick.
    WaitForMultipleObjectsClass waiter(&actionSemaphore, ticks, &exitFlag, false);
    for (;; ++passes) {
        if (state != Running) break;
        bool playTick = false, stepRequested = false;
        const DWORD w = waiter.wait();
        if (w == WAIT_OBJECT_0) {
            trace(3, "PlayoutController::run(): WaitableObject:SEMAPHORE\n");
            const Action a = dequeueAction();
            switch (a.type) {
                case Pause:
                    stopTicks();
                    paused = true;
                    seekTarget = 0;
                    break;
                case Play:
                    startTicks();
                    paused = false;
                    // Time spent paused must not count as playing time: with the old reference, a
                    // pause of ten seconds would make the next item about ten seconds late.
                    syncReference = 0;
                    seekTarget = 0;
                    playTick = true;
                    break;
                case Seek:
                    // A seek needs ticks although it leaves playback paused: when the queue runs
                    // out before the target is found, the next tick takes the search up again.
                    startTicks();
                    paused = true;
                    seekTarget = a.timestamp;
                    break;
                case Step:
                    stopTicks();
                    paused = true;
                    seekTarget = 0;
                    stepRequested = true;
                    break;
            }
        } else if (w == WAIT_OBJECT_0 + 1) {
            trace(4, "PlayoutController::run(): WaitableObject:TIMER\n");
            playTick = !paused;
        } else if (w == WAIT_OBJECT_0 + 2) {
            trace(3, "PlayoutController::run(): WaitableObject:EXIT FLAG\n");
        }
        // Asked after every kind of wake-up, so the thread leaves without playing more even when
        // an action or a tick was what woke it.
        if (state != Running) {
            trace(3, "PlayoutController::run(): EXIT\n");
            break;
        }
        if (queue.isEmpty()) {
            trace(4, "PlayoutController::run(): EMPTY BUFFER\n");
            continue;
        }
        if (seekTarget != 0) {
            while (seekTarget != 0 && !queue.isEmpty()) {
                PlayoutItem item = queue.pop();
                switch (item.getKind()) {
                    case PlayoutItem::AudioInfo:
                    case PlayoutItem::ChunkHeader:
                    case PlayoutItem::MetaData:
                    case PlayoutItem::VideoInfo: context.takePayload(item); break;
                    case PlayoutItem::VideoBitstream:
                        // Decoding can only begin at a key picture. With key pictures at 9.6 s and
                        // 10.4 s, a seek to 10 s drops the first and shows the second, after which
                        // playback stays paused there.
                        if (item.getTimestamp() >= seekTarget && item.getVideoBitstream()->isKeyPicture()) {
                            playPopped(item, "SEEK", context);
                            seekTarget = 0;
                            stopTicks();
                        } else {
                            item.release();
                        }
                        break;
                    default: item.release(); break;
                }
            }
            continue;
        }
        if (playTick) {
            // Every item that is due now, in order, up to the first that
            // must wait for a later tick.
            while (!queue.isEmpty()) {
                if (synchronise(queue.peek()) == Sync::Wait) break;
                PlayoutItem item = queue.pop();
                playPopped(item, "PLAY", context);
            }
        } else if (stepRequested) {
            // Plays up to and including the next picture, with no regard to the clock; audio and
            // descriptions in front of it go out on the way.
            while (!queue.isEmpty()) {
                PlayoutItem item = queue.pop();
                const bool picture = item.getKind() == PlayoutItem::VideoBitstream;
                playPopped(item, "STEP", context);
                if (picture) break;
            }
        }
    }
    context.deleteData();
}

// ---- the playback range ------------------------------------------------------------------

std::uint32_t PlaybackRange::secondsFromPercent(std::uint32_t percent) const {
    // With start 1000 and length 200, 50 percent gives 1000 + 100 = 1100. 0 percent gives 0 rather
    // than start, and a percentage over 100 runs past the end, as nothing is clamped.
    if (!isValid() || percent == 0) return 0;
    return start + static_cast<std::uint32_t>(std::trunc(length * (percent * 0.01)));
}

std::uint32_t PlaybackRange::percentFromSeconds(std::uint32_t seconds) const {
    // The inverse: 1100 in that range gives 100 / 200, so 50, with any fraction cut off. The test
    // against start also keeps the unsigned difference from wrapping; seconds beyond the end give
    // more than 100.
    if (!isValid() || seconds <= start) return 0;
    return static_cast<std::uint32_t>(std::trunc(static_cast<double>(seconds - start) / length * 100.0));
}

std::uint32_t PlaybackRange::percentFromMicroseconds(std::uint64_t microseconds) const {
    return percentFromSeconds(static_cast<std::uint32_t>(microseconds / 1000000));
}

}  // namespace kt
