// IPlayAudio: the renderer's audio player. The audio manager decodes each
// frame straight into a buffer the player hands out (lockFields) and
// commits it (unlockFields); the player queues committed frames in a ring,
// and its playback thread asks the audio jitter algorithm once per poll
// whether to play, keep or drop the oldest one. Played frames go to
// ZTAudioOut on wave-out device 0.
//
// Frames without data (synthetic frames) play a beep pattern instead, one
// to four tones telling the kind of frame that arrives. Normal and synthetic
// playback share one thread: at most one of them runs.
//
// The player's algorithm is the master clock of a display that follows the
// audio (setMasterAlgorithmRecipient): the follower is told the algorithm
// when playback starts and null before it ends.
//
// Threads: the decoding thread calls setFormat, lockFields, unlockFields and
// writerSetFrameSynthetic; the renderer core starts, stops, pauses and sets
// the follower; the playback thread runs the loops. Locks: the algorithm
// lock before the recipient lock and before the ring lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "RawAudioFrame.h"
#include "frame_descriptor.h"
#include "imasterslavealgo.h"
#include "jthread.h"
#include "ranked_mutex.h"
#include "ztrenderer.h"

class JParams;
class ZTAudioOut;

namespace zt_ci {
class ZTAudioInfo;
}

class IPlayAudio : public JThread {
public:
    // One queued frame: the description handed over at commit and the
    // samples, in the player's format at the frame's creation.
    class AudioFrame {
    public:
        explicit AudioFrame(const zt_ci::RawAudioFrameFormat& format) : raw(format, true) {}
        virtual ~AudioFrame() = default;
        FrameDescriptor descriptor;
        zt_ci::RawAudioFrame raw;
    };

    // The synthetic pattern: 16-bit mono at 8000 Hz, tone and gap blocks of
    // 1250 samples, a tail of 3750.
    static constexpr int kSyntheticBufferBytes = 30000;
    static constexpr int kSyntheticRate = 8000;
    static constexpr int kSyntheticBlockSamples = 1250;
    static constexpr int kSyntheticTailSamples = 3750;
    static constexpr int kSyntheticToneHz = 1088;
    static constexpr int kSyntheticPeak = 32270;
    static constexpr int kSyntheticChunkBytes = 320;  // 20 ms
    static constexpr int kSyntheticBuffers = 10;

    static IPlayAudio* create(ZTRenderer::INotificationRecipient* recipient, double playRate);
    IPlayAudio(ZTRenderer::INotificationRecipient* recipient, double playRate);
    ~IPlayAudio() override;

    virtual void processParameters(const JParams& request, JParams& result);

    // The decoded format and the stream's sampling rate: starts normal
    // playback when it is not running; a format other than the one playing
    // restarts it in the new one (the frames queued in the old are
    // released). A rate of 0, a format with a zero word or frames shorter
    // than 1 ms are refused (logged, no playback). False when refused.
    bool setFormat(const zt_ci::RawAudioFrameFormat& format, const zt_ci::ZTAudioInfo& info);
    // A new frame in the current format to decode into. False without an
    // accepted format or memory.
    bool lockFields(zt_ci::RawAudioFrame*& frame);
    // Commits the frame lockFields handed out: queued when play is true and
    // playback runs, else released. The part the decoder did not write
    // becomes silence first.
    bool unlockFields(const FrameDescriptor& descriptor, bool play);
    // Plays the beep pattern of the frame's kind.
    void writerSetFrameSynthetic(const FrameDescriptor& descriptor);

    // Returns once the playback thread's algorithm exists: a frame
    // committed right after it is queued.
    void startRendering();
    void stopRendering();
    void startRenderingSynthetic();
    void stopRenderingSynthetic();
    bool isRendering() const { return m_bRendering.load(); }
    bool isRenderingSynthetic() const { return m_bSynthetic.load(); }
    // Answers whether normal playback runs.
    bool setPause(bool paused);

    int getJitterAlgorithm();
    void setMasterAlgorithmRecipient(IMasterAlgo::INotificationRecipient* follower);
    bool requestMasterPlayWait(int delayMs);

    // The beep count of a frame's kind: C 1, N 2, F 3, D 4, any other 0.
    static int syntheticKindOf(std::uint16_t systemFlags);
    // The pattern of a kind into buffer (at least 30000 bytes); answers its
    // length in bytes (0 for a shorter buffer).
    static int fillSyntheticPattern(int kind, std::uint8_t* buffer, int size);

    // For tests: what the playback loop worked out.
    int frameDuration() const { return m_frameDuration.load(); }
    int pollPeriod() const { return m_pollPeriod.load(); }
    int ringCapacity();
    int deviceBufferCount() const { return m_deviceBuffers.load(); }
    // The timestamps of the queued frames, oldest first.
    std::vector<std::uint64_t> queuedTimestamps();

protected:
    void run() override;

private:
    void runNormal();
    void runSynthetic();
    void createJitterAlgorithmObject(int frameDuration);
    void destroyJitterAlgorithmObject();
    // Under the ring lock.
    void clearRing();
    AudioFrame* oldest() {
        return m_ring[static_cast<std::size_t>((m_capacity + m_writeIndex - m_count) % m_capacity)];
    }
    void dropOldest();
    void profilePlayed(const AudioFrame& frame, int waitingMs);
    bool sameFormat(const zt_ci::RawAudioFrameFormat& format, int sampleRate) const;

    zt_renderer::RankedMutex m_algorithmLock{zt_renderer::LockRank::PlayerAlgorithm, "player algorithm"};
    zt_renderer::RankedMutex m_recipientLock{zt_renderer::LockRank::PlayerRecipient, "player recipient"};
    zt_renderer::RankedMutex m_ringLock{zt_renderer::LockRank::PlayerRing, "player ring"};

    // Under the ring lock.
    std::vector<AudioFrame*> m_ring;
    int m_capacity = 0;
    int m_writeIndex = 0;
    int m_count = 0;

    ZTRenderer::INotificationRecipient* m_notificationRecipient;
    IMasterAlgo::INotificationRecipient* m_follower = nullptr;  // under the recipient lock

    // The format frames are made in (decoding thread; read by the playback
    // thread while it runs, which setFormat stops before changing it).
    zt_ci::RawAudioFrameFormat m_format;
    bool m_formatAccepted = false;
    int m_sampleRate = 0;
    double m_playRate;

    std::atomic<bool> m_bRendering{false};
    std::atomic<bool> m_bSynthetic{false};
    std::atomic<bool> m_bStopped{true};
    std::atomic<bool> m_bPaused{false};
    // Set by the normal loop once its algorithm exists (or it failed), so
    // that the frames handed over next are not released for want of one.
    JFlag m_algorithmReady{true, false};
    AudioFrame* m_writerFrame = nullptr;
    ZTAudioOut* m_output = nullptr;  // the playback thread's

    std::atomic<int> m_frameDuration{0};
    std::atomic<int> m_pollPeriod{0};
    std::atomic<int> m_deviceBuffers{0};

    bool m_bProfiling = false;
    std::uint64_t m_examinedFrames = 0;
    std::uint64_t m_lastProfileMs = 0;
    int m_jitterAlgorithm = AJA_MIN_LATENCY;
    bool m_bJitterForced = false;
    IAudioBaseAlgo* m_algorithm = nullptr;  // under the algorithm lock

    std::unique_ptr<std::uint8_t[]> m_syntheticBuffer;
    int m_syntheticLength = 0;
    int m_syntheticIndex = 0;
    std::atomic<int> m_syntheticKind{0};
};
