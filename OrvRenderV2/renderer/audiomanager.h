// AudioManager: decodes the stream's compressed audio frames with a
// codec-interface audio decoder (made by MIME type through the codec host)
// straight into frames the audio player hands out, switches the player
// between real and synthetic playing, and reports a missing decoder once
// per stream description.
//
// Threads: the entry points run under the renderer's audio lock, except
// unlockPendingFrame (under the renderer's own locks). Locks: state, then
// output, then recipient.
#pragma once

#include <cstdint>
#include <memory>

#include "RawAudioFrame.h"
#include "frame_descriptor.h"
#include "ranked_mutex.h"
#include "ztrenderer.h"

class IPlayAudio;
class JParams;

namespace zt_ci {
class AudioDecoder;
class ConstBitstream;
class ZTAudioInfo;
}  // namespace zt_ci

class AudioManager {
public:
    explicit AudioManager(ZTRenderer::INotificationRecipient* recipient);
    virtual ~AudioManager();
    AudioManager(const AudioManager&) = delete;
    AudioManager& operator=(const AudioManager&) = delete;

    int takeAudioInfo(const zt_ci::ZTAudioInfo& info);
    // 2 when a real frame produced no samples, else 0.
    int takeAudioFrame(const zt_ci::ConstBitstream& frame);
    void setPlayAudio(IPlayAudio* output);
    void unlockPendingFrame();
    void processParameters(const JParams& request, JParams& result);

    // The format the decoder announced (for tests).
    zt_ci::RawAudioFrameFormat frameFormat();

private:
    bool checkAudioDecoder();
    void processAudioFrame(const zt_ci::ConstBitstream& frame, bool& samplesDone);
    void processSyntheticFrame(const zt_ci::ConstBitstream& frame);
    // Under the output lock.
    void unlockFrame(bool play);
    void notifyDecoderNotFound();

    zt_renderer::RankedMutex m_recipientLock{zt_renderer::LockRank::ManagerRecipient, "audio manager recipient"};
    ZTRenderer::INotificationRecipient* m_recipient;
    zt_renderer::RankedMutex m_outputLock{zt_renderer::LockRank::ManagerOutput, "audio manager output"};
    IPlayAudio* m_audioOutput = nullptr;
    zt_renderer::RankedMutex m_stateLock{zt_renderer::LockRank::ManagerState, "audio manager state"};
    std::unique_ptr<zt_ci::ZTAudioInfo> m_inputAudioInfo;
    bool m_decoderChecked = false;
    std::unique_ptr<zt_ci::AudioDecoder> m_pAudioDecoder;
    zt_ci::RawAudioFrameFormat m_frameFormat;
    zt_ci::RawAudioFrame* m_lockedFrame = nullptr;  // under the output lock
    FrameDescriptor m_frameInfo;
    std::uint64_t m_lastIndex = 0;
};
