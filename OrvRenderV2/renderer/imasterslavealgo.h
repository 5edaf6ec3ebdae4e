// The synchronisation model: the interfaces every jitter algorithm
// implements, the data every algorithm constructor sets up, the adapter that
// serves another renderer's display clock as a master, and the rules that
// turn the jitter settings into an algorithm.
//
// Units: `now` and frame timestamps are unsigned microseconds (`now` from
// the performance counter, timestamps from the stream); durations through
// the interfaces (display period, timer and poll periods, delays) are int
// milliseconds; the signed differences reported are microseconds.
//
// Ownership: the owner creates its algorithm with new and deletes it
// through the virtual destructor; a master handed to a follower is never
// owned by the follower.
//
// Threads: the decision operations run on the owner's thread under the
// owner's algorithm lock. getCurrentTimestamp and requestMasterPlayWait are
// called by a follower from its own thread; a follower calls its master
// while holding its own locks and a master never calls its follower.
#pragma once

#include <cstdint>

#include "ranked_mutex.h"

class IDisplay;

// Base of every algorithm: a clock (the timestamp of the last frame let
// through) that a follower can read and ask to slow down.
class IMasterAlgo {
public:
    // Told of the master to follow (the display, by the audio player).
    class INotificationRecipient {
    public:
        // master may be null: no master from now on. Not owned.
        virtual void setExternalMasterAlgorithmObject(IMasterAlgo* master) = 0;

    protected:
        ~INotificationRecipient() = default;
    };

    // Reads SyncAcceptableDiff from the debug key.
    IMasterAlgo();
    virtual ~IMasterAlgo() = default;
    IMasterAlgo(const IMasterAlgo&) = delete;
    IMasterAlgo& operator=(const IMasterAlgo&) = delete;

    // Any thread. 0 means the clock has not started.
    virtual std::uint64_t getCurrentTimestamp() = 0;
    // Any thread: asks the master to delay its play by delayMs; true when it
    // took the delay.
    virtual bool requestMasterPlayWait(int delayMs) = 0;

    // Acceptable timestamp difference for synchronisation (ms) and its 1.5
    // and 2 multiples (computed in double, truncated).
    int acceptableDiff = 500;
    int acceptableDiff15 = 750;
    int acceptableDiff2 = 1000;
};

// A follower of a master clock.
class ISlaveAlgo {
public:
    virtual ~ISlaveAlgo() = default;
    // Any thread; master may be null and is not owned.
    virtual void setMasterAlgo(IMasterAlgo* master) = 0;
};

// A display's video algorithm. The display's side of the contract: it asks
// getTimerPeriod and getNumBufferToAllocate when it starts, calls
// initializeAlgo once three frames have arrived, canDisplay on every tick
// that has a frame (then cleans up, resynchronises and calls resynchronize
// as the outputs say), isObsolete during a cleanup and onTick after every
// tick.
class IVideoBaseAlgo : public IMasterAlgo {
public:
    // display identifies the algorithm in traces only.
    IVideoBaseAlgo(IDisplay* display, int displayPeriod, bool fieldDisplay);

    std::uint64_t getCurrentTimestamp() override { return currentTimestamp; }
    // Period of the display timer (ms).
    virtual int getTimerPeriod() = 0;
    virtual int getNumBufferToAllocate(bool isApplicationMaster) = 0;
    virtual void initializeAlgo(int numBuffers, bool secondField, std::uint64_t now, int timerPeriodMs,
                                std::uint64_t frameTimestamp, double playRate) = 0;
    // Whether the frame at the head of the queue is shown now. Writes all
    // four outputs: cleanup asks the display to remove obsolete frames down
    // to framesToKeep, resynchronize to empty the queue and show this frame,
    // diff is the algorithm's difference for statistics (µs).
    virtual bool canDisplay(bool secondField, std::uint64_t now, std::uint64_t frameTimestamp, int numBuffersTaken,
                            bool* cleanup, int* framesToKeep, bool* resynchronize, std::int64_t* diff) = 0;
    virtual void resynchronize(bool secondField, std::uint64_t now, std::uint64_t frameTimestamp) = 0;
    virtual bool isObsolete(std::uint64_t now, std::uint64_t frameTimestamp) = 0;
    virtual void onTick(int numBuffersTaken, bool displayed) = 0;

    // The frames that cover twice the acceptable difference, to the nearest
    // whole frame, at least 1.
    int calculateNumBuffersForSynchro(int frameDuration);
    // Clamps a buffer count to minBuffers..maxBuffers with the WARNING line
    // "<className>::getNumBufferToAllocate %p - calculated %d, setting it to %d".
    int clampBuffers(int count, const char* className);
    // Frame duration (ms): two display periods with field display.
    int frameDurationMs() const { return fieldDisplay ? displayPeriod * 2 : displayPeriod; }
    // The periodic-trace gate: true at most once per tracePeriod of now.
    bool periodicTraceDue(std::uint64_t now);

    int tracePeriod = 5000000;
    int defaultBuffers = 10;
    int maxBuffers = 42;
    int minBuffers = 6;
    bool initialized = false;
    IDisplay* display;
    int displayPeriod;
    bool fieldDisplay;
    std::uint64_t nextTraceTime = 0;
    std::uint64_t currentTimestamp = 0;
};

// The audio player's algorithm. The player calls initializeAlgo on the first
// frame it queues and canPlayAudio once per poll for its oldest frame;
// resynchronize, isObsolete and onTick are never called by it and do
// nothing here.
class IAudioBaseAlgo : public IMasterAlgo {
public:
    // frameDurationMs below 1 counts as 1: the algorithms divide by it.
    explicit IAudioBaseAlgo(int frameDurationMs);

    // Poll period (ms).
    virtual int getPollPeriod() = 0;
    virtual int getNumBufferToAllocate() = 0;
    virtual void initializeAlgo(int numBuffers, std::uint64_t now, int pollPeriodMs, std::uint64_t frameTimestamp,
                                double playRate) = 0;
    // True: play the oldest frame. False with drop: drop oldest frames until
    // framesToKeep remain. False without: wait. resynchronize and diff are
    // always false and 0; the samples are not touched.
    virtual bool canPlayAudio(std::uint64_t now, std::uint64_t frameTimestamp, int queuedFrames, bool* drop,
                              int* framesToKeep, bool* resynchronize, std::int64_t* diff, const void* data, int* size,
                              int capacity) = 0;
    virtual void resynchronize(std::uint64_t, std::uint64_t) {}
    virtual bool isObsolete(std::uint64_t, std::uint64_t) { return false; }
    virtual void onTick(int, bool) {}

    // The timestamp of the frame of the last decision, whatever its outcome,
    // less the audio still waiting in the device ahead of it (what plays
    // now: the backlog drains as the device plays on), never below the
    // first decided frame's.
    std::uint64_t getCurrentTimestamp() override;
    // The player, before each decision: the audio waiting in the device
    // (µs) at now (preciseNow).
    void setDeviceBacklog(std::uint64_t microseconds, std::uint64_t now);
    bool periodicTraceDue(std::uint64_t now);

    int tracePeriod = 5000000;
    int defaultBuffers = 10;
    bool initialized = false;
    int frameDuration;
    std::uint64_t nextTraceTime = 0;

protected:
    // Called with the decision lock held.
    void setCurrentTimestamp(std::uint64_t t) {
        if (m_firstTimestamp == 0) m_firstTimestamp = t;
        m_currentTimestamp = t;
    }

    // Guards the timestamp and what requestMasterPlayWait changes: the
    // follower reads and asks from the display thread while the playback
    // thread decides. A leaf, held only for the few statements of a decision.
    zt_renderer::RankedMutex m_decisionLock{zt_renderer::LockRank::AudioAlgorithm, "audio algorithm"};

private:
    std::uint64_t m_currentTimestamp = 0;
    std::uint64_t m_firstTimestamp = 0;
    std::uint64_t m_deviceBacklog = 0;
    std::uint64_t m_backlogSince = 0;
};

// Serves the display clock of another renderer as a master. The adapter
// stands between the follower and the master renderer, whose renderer core
// implements IRenderer.
class MasterRendererAlgo : public IMasterAlgo {
public:
    class IRenderer {
    public:
        // The current timestamp of the renderer's display algorithm; 0 when
        // that renderer itself follows a master.
        virtual std::uint64_t getTimestamp() = 0;
        // Offered to the renderer's audio player, then to its display
        // algorithm; false when the renderer itself follows a master.
        virtual bool requestMasterPlayWait(int delayMs) = 0;

    protected:
        ~IRenderer() = default;
    };

    explicit MasterRendererAlgo(IRenderer* renderer);

    std::uint64_t getCurrentTimestamp() override;
    bool requestMasterPlayWait(int delayMs) override;
    // Null detaches the master renderer (answers 0 and false from then on).
    void setRenderer(IRenderer* renderer);

private:
    zt_renderer::RankedMutex m_mutex{zt_renderer::LockRank::MasterRendererAlgorithm, "master renderer algorithm"};
    IRenderer* m_renderer;
};

// ---- the kind rules ----

// Video jitter algorithm kinds.
enum VideoJitterKind : int {
    kVideoKindRegulation = 0,
    kVideoKindLatency = 1,
    kVideoKindBestEffort = 2,
    kVideoKindSynchronization = 3,
};

// The renderer's settings: video jitter control modes and algorithms.
enum VideoJitterControl : int { VJC_JITTER_ALGO = 0, VJC_SYNCHRO_AUDIO = 1, VJC_SYNCHRO_EXT = 2 };
enum VideoJitterAlgo : int { VJA_ZTALGO = 0, VJA_LATENCY = 1, VJA_BESTEFFORT = 2 };
// Audio jitter algorithms.
enum AudioJitterAlgo : int { AJA_MIN_LATENCY = 0, AJA_BESTEFFORT = 1, AJA_TESTDRIFT = 2 };

// "zt_regulation", "min_latency", "best_effort", "synchronization" or "unknown".
const char* videoJitterKindName(int kind);

// The kind the renderer's settings select: the jitter algorithm unchanged in
// VJC_JITTER_ALGO, else kind 3 (the master is the caller's business).
int videoJitterKindForSettings(int controlMode, int jitterAlgorithm);

// The display's kind with the registry's forcing: VideoJitterAlgorithm 1 or
// 2 forces kind 1 or 2; 0, a missing value or anything above 2 forces
// nothing. While forced, every request to change the kind is ignored.
class VideoJitterKindChoice {
public:
    // Reads VideoJitterAlgorithm from the debug key.
    VideoJitterKindChoice();
    // With the registry value given (0 = none).
    explicit VideoJitterKindChoice(std::uint32_t forcedValue);

    int kind() const { return m_kind; }
    bool forced() const { return m_forced; }
    // Ignored while forced.
    void request(int kind);
    // After an unknown kind produced best effort.
    void fellBackToBestEffort() { m_kind = kVideoKindBestEffort; }

private:
    int m_kind = kVideoKindRegulation;
    bool m_forced = false;
};

// What a display hands to the algorithm it creates.
struct VideoAlgoArgs {
    IDisplay* display = nullptr;
    int displayPeriod = 40;
    bool fieldDisplay = false;
    int latencyMs = 100;            // VideoJitterLatency (latency kind)
    int gdrPeriod = 0;              // the stream's GDR period (regulation kind)
    IMasterAlgo* master = nullptr;  // the external master (synchronisation kind)
};

// The algorithm of the kind. An unknown kind gives best effort, logs the
// error "IDisplay::createJitterAlgorithmObject - unknown mode, using best
// effort" and sets kind to 2.
IVideoBaseAlgo* createVideoJitterAlgorithm(int& kind, const VideoAlgoArgs& args);

// The audio player's algorithm: AJA_MIN_LATENCY unless the registry value
// AudioJitterAlgorithm is 1 or 2.
int audioJitterAlgorithmFromRegistry();
// Minimum latency for any value other than 1 and 2.
IAudioBaseAlgo* createAudioJitterAlgorithm(int algorithm, int frameDurationMs);
