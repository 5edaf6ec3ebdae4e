/*
 * Turns compressed audio frames into samples inside buffers lent by the audio output.
 * takeAudioInfo just stores the stream description; checkAudioDecoder builds the decoder from it
 * when the next real frame arrives. processAudioFrame then borrows an output frame, decodes into
 * it and gives it back, marked to be played or not. Empty frames take another path, which stops
 * real playing and passes a synthetic frame's descriptor to the output. m_decoderChecked ties
 * these steps together: clearing it, as a new description or setPlayAudio does, requests a fresh
 * decoder.
 */
#include "audiomanager.h"

#include <cinttypes>
#include <string>

#include "AudioDecoder.h"
#include "AudioInfo.h"
#include "Bitstream.h"
#include "CodecInterfaceLoader.h"
#include "codec_host.h"
#include "debug_switches.h"
#include "iplayaudio.h"
#include "jdiag.h"
#include "jparams.h"
#include "renderer_clock.h"
#include "stream_frame.h"

using zt_renderer::descriptorOf;
using zt_renderer::isEmptyFrame;
using zt_renderer::isSyntheticKind;
using zt_renderer::RankedLock;

namespace {

std::string lastErrorOf(zt_ci::AudioDecoder& decoder) {
    std::string text;
    decoder.getLastError(text);
    return text;
}

}  // namespace

AudioManager::AudioManager(ZTRenderer::INotificationRecipient* recipient) : m_recipient(recipient) {
    m_frameFormat.clear();
}

AudioManager::~AudioManager() {
    // The borrowed frame goes back while the output pointer is still usable. Each lock is released
    // before the next is taken, because taking state while holding recipient would reverse the
    // lock order.
    unlockPendingFrame();
    {
        RankedLock recipient(m_recipientLock);
        m_recipient = nullptr;
    }
    RankedLock state(m_stateLock);
    // The decoder goes before the description it was initialised from.
    m_pAudioDecoder.reset();
    m_inputAudioInfo.reset();
}

int AudioManager::takeAudioInfo(const zt_ci::ZTAudioInfo& info) {
    RankedLock state(m_stateLock);
    m_inputAudioInfo = std::make_unique<zt_ci::ZTAudioInfo>(info);
    // The old decoder stays in place until the next real frame, when checkAudioDecoder replaces
    // it. A description that no decoder accepts therefore shows up there, not in the 0 returned
    // here.
    m_decoderChecked = false;
    return 0;
}

int AudioManager::takeAudioFrame(const zt_ci::ConstBitstream& frame) {
    if (isEmptyFrame(frame)) {
        {
            // The lock is held for this step alone. In the same way, the real-frame branch below
            // must let go of it before processAudioFrame, which takes the state lock first and the
            // output lock second.
            RankedLock output(m_outputLock);
            if (m_audioOutput && m_audioOutput->isRendering()) m_audioOutput->stopRendering();
        }
        processSyntheticFrame(frame);
        return 0;
    }
    {
        RankedLock output(m_outputLock);
        if (m_audioOutput && m_audioOutput->isRenderingSynthetic()) m_audioOutput->stopRenderingSynthetic();
    }
    bool samplesDone = false;
    processAudioFrame(frame, samplesDone);
    return samplesDone ? 0 : 2;
}

void AudioManager::setPlayAudio(IPlayAudio* output) {
    {
        RankedLock state(m_stateLock);
        // Cleared even when the same output is passed again, so any call makes the next real frame
        // rebuild the decoder.
        m_decoderChecked = false;
    }
    RankedLock lock(m_outputLock);
    if (output != m_audioOutput) {
        // A frame still borrowed belongs to the old output, so it has to be returned, unplayed,
        // before the pointer changes.
        unlockFrame(false);
        m_audioOutput = output;
    }
}

void AudioManager::unlockPendingFrame() {
    RankedLock output(m_outputLock);
    unlockFrame(false);
}

void AudioManager::processParameters(const JParams&, JParams& result) {
    RankedLock state(m_stateLock);
    // The request is not looked at. Before the first description arrives the key is simply left
    // out of the result.
    if (m_inputAudioInfo) result.setString("audioMIMEType", m_inputAudioInfo->getMIMEType());
}

zt_ci::RawAudioFrameFormat AudioManager::frameFormat() {
    RankedLock state(m_stateLock);
    return m_frameFormat;
}

void AudioManager::notifyDecoderNotFound() {
    // checkAudioDecoder calls this with the state lock held, which the order state before
    // recipient permits. The callback therefore runs under both locks. The destructor clears the
    // pointer under this same lock, so it cannot change in the middle of a callback.
    RankedLock recipient(m_recipientLock);
    if (m_recipient) m_recipient->onDecoderNotFound(2);
}

bool AudioManager::checkAudioDecoder() {
    RankedLock state(m_stateLock);
    if (m_decoderChecked) return true;
    ZT_FULL_TRACE(JLOG_DEBUG, "AudioManager::checkAudioDecoder - init");
    // Set before the attempt, so a failure is not retried for every frame. The first call returns
    // false; later calls return true with no decoder, and processAudioFrame stops at its own null
    // test. This is also what limits the decoder-not-found notification to one per request for a
    // new decoder.
    m_decoderChecked = true;
    ZT_FULL_TRACE(JLOG_WARNING, "AudioManager::checkAudioDecoder - Creating new m_pAudioDecoder 0x%p",
                  static_cast<void*>(m_pAudioDecoder.get()));
    m_pAudioDecoder.reset();
    m_frameFormat.clear();
    // Having no description yet is not an error here: the answer is true, but there is no decoder.
    if (!m_inputAudioInfo) return true;
    const std::string mime = m_inputAudioInfo->getMIMEType();
    m_pAudioDecoder = zt_renderer::codecHost().createAudioDecoder(mime);
    if (!m_pAudioDecoder) {
        ZT_LOG(JLOG_ERROR, "AudioManager::checkAudioDecoder - audioDecoderFactory failed (MIMEType: '%s')",
               mime.c_str());
        notifyDecoderNotFound();
        return false;
    }
    zt_ci::AudioDecoder& decoder = *m_pAudioDecoder;
    bool ok = true;
    int r = decoder.init(*m_inputAudioInfo);
    if (r < 0) {
        ZT_LOG(JLOG_ERROR, "AudioManager::checkAudioDecoder - m_pAudioDecoder->init failed: %s",
               lastErrorOf(decoder).c_str());
        ok = false;
    }
    // From here on each step runs only if the earlier ones succeeded, so the first failure is the
    // one that gets logged.
    if (ok && (r = decoder.setup("")) < 0) {
        ZT_LOG(JLOG_ERROR, "AudioManager::checkAudioDecoder - m_pAudioDecoder->setup failed: %s",
               lastErrorOf(decoder).c_str());
        ok = false;
    }
    unsigned decoderState = 0;
    if (ok && (r = decoder.getState(&decoderState)) < 0) {
        ZT_LOG(JLOG_ERROR, "AudioManager::checkAudioDecoder - Could not retrieve decoder status (eReturn = %d)", r);
        ok = false;
    }
    if (ok) {
        // A ready decoder is started and one that already runs is accepted as it is. Any other
        // state counts as a failure.
        if (decoderState == ZTCI_ST_READY) {
            ZT_FULL_TRACE(JLOG_DEBUG, "AudioManager::checkAudioDecoder - starting decoder");
            if ((r = decoder.start()) < 0) {
                ZT_LOG(JLOG_ERROR, "AudioManager::checkAudioDecoder - Could not start decoder (eReturn = %d)", r);
                ok = false;
            }
        } else if (decoderState == ZTCI_ST_RUNNING) {
            ZT_FULL_TRACE(JLOG_DEBUG, "AudioManager::checkAudioDecoder - Decoder already running");
        } else {
            ZT_LOG(JLOG_ERROR, "AudioManager::checkAudioDecoder - Decoder is in bad state (eState = %d)",
                   static_cast<int>(decoderState));
            ok = false;
        }
    }
    if (ok) {
        // The player divides by the frame's samples and the rate: a format
        // that could not be read, or one with a size of 0, cannot be played.
        r = decoder.getFrameFormat(m_frameFormat);
        if (r < 0 || m_frameFormat.dwSamplesPerFrame == 0 || m_frameFormat.dwChannels == 0 ||
            m_frameFormat.dwBytesPerSample == 0) {
            ZT_LOG(JLOG_ERROR,
                   "AudioManager::checkAudioDecoder - Could not retrieve a usable frame format (eReturn = %d, %u "
                   "samples, %u channels, %u bytes per sample)",
                   r, m_frameFormat.dwSamplesPerFrame, m_frameFormat.dwChannels, m_frameFormat.dwBytesPerSample);
            ok = false;
        }
    }
    // A decoder that failed halfway is discarded, so a non-null m_pAudioDecoder always means one
    // that is started and has a usable format.
    if (!ok) {
        m_pAudioDecoder.reset();
        m_frameFormat.clear();
    }
    return ok;
}

void AudioManager::processAudioFrame(const zt_ci::ConstBitstream& frame, bool& samplesDone) {
    samplesDone = false;
    if (!checkAudioDecoder()) {
        ZT_LOG(JLOG_ERROR, "AudioManager::processAudioFrame - Audio decoder check/instanciation error");
        return;
    }
    // The decoder and the description stay as they are while the frame is
    // decoded (state before output).
    RankedLock state(m_stateLock);
    // Null when there is no description, or when an earlier attempt to build the decoder failed.
    if (!m_pAudioDecoder) {
        ZT_LOG(JLOG_ERROR, "AudioManager::processAudioFrame - No audio decoder");
        return;
    }
    zt_ci::AudioDecoder& decoder = *m_pAudioDecoder;
    RankedLock output(m_outputLock);
    if (!m_audioOutput) {
        ZT_LOG(JLOG_ERROR, "AudioManager::processAudioFrame - No playAudio manager");
        return;
    }
    if (!frame.getConstZTCIBitstreamPtr()) {
        ZT_LOG(JLOG_ERROR, "ASSERTION FAILED (%s)",
               "pBitstreamToDecode && pBitstreamToDecode->getConstZTCIBitstreamPtr()");
        return;
    }
    // At most one frame is borrowed at a time, so any leftover is returned unplayed before a new
    // one is requested.
    unlockFrame(false);
    // The description can be dereferenced without a test: a decoder is created only when one
    // exists, and takeAudioInfo replaces it but never empties it.
    if (!m_audioOutput->setFormat(m_frameFormat, *m_inputAudioInfo)) return;
    if (!m_audioOutput->lockFields(m_lockedFrame)) {
        ZT_LOG(JLOG_ERROR, "AudioManager::processAudioFrame - the audio output has no frame");
        // Cleared so that a later unlockFrame does not return a frame that was never lent.
        m_lockedFrame = nullptr;
        return;
    }
    const std::uint64_t index = frame.getSequenceNumber();
    // A gap is traced and decoding goes on: after 7, frame 9 gives a warning and is still decoded.
    // The value 0 doubles as "no frame yet", so nothing is compared right after it.
    if (m_lastIndex != 0 && index != m_lastIndex + 1)
        ZT_FULL_TRACE(JLOG_WARNING,
                      "AudioManager::processAudioFrame - current stream index = %" PRId64 ", last = %" PRId64,
                      static_cast<std::int64_t>(index), static_cast<std::int64_t>(m_lastIndex));
    m_lastIndex = index;
    int r = decoder.setOutputRawFrame(m_lockedFrame);
    if (r < 0) {
        ZT_LOG(JLOG_ERROR, "AudioManager::processAudioFrame - Could not set output decoder buffers (error = %d)", r);
        unlockFrame(false);
        return;
    }
    m_frameInfo = descriptorOf(frame);
    const std::uint64_t started = zt_renderer::preciseNow();
    r = decoder.decodeFrame(frame);
    // The decoder is stopped and started, and the same frame is tried once more. r keeps the
    // result of the last step that ran, so a failed stop, start or second decode ends with the
    // frame returned unplayed.
    if (r == ZTCI_ERROR_WRONG_PICTURE) {
        ZT_FULL_TRACE(JLOG_TRACE, "AudioManager::processAudioFrame -  got ZTCI_ERROR_WRONG_PICTURE");
        if ((r = decoder.stop()) < 0) {
            ZT_LOG(JLOG_ERROR, "AudioManager::processAudioFrame - Could not stop decoder (error = %d)", r);
        } else if ((r = decoder.start()) < 0) {
            ZT_LOG(JLOG_ERROR, "AudioManager::processAudioFrame - Could not start decoder (error = %d)", r);
        } else if ((r = decoder.decodeFrame(frame)) < 0) {
            ZT_LOG(JLOG_ERROR, "AudioManager::processAudioFrame - Could not decode the bitstream (error = %d)", r);
        } else {
            ZT_FULL_TRACE(JLOG_TRACE, "AudioManager::processAudioFrame -  second call to decodePicture successful");
        }
    } else if (r < 0) {
        ZT_LOG(JLOG_ERROR, "AudioManager::processAudioFrame - Could not decode the bitstream (error = %d, %s)", r,
               lastErrorOf(decoder).c_str());
    }
    m_frameInfo.setDecodeDuration((zt_renderer::preciseNow() - started) / 1000);
    // Success alone is not enough: any other result, even one that is not negative, returns the
    // frame unplayed and makes takeAudioFrame answer 2.
    samplesDone = r == ZTCI_RET_PICTURE;
    unlockFrame(samplesDone);
}

void AudioManager::unlockFrame(bool play) {
    bool unlocked = false;
    if (m_audioOutput && m_lockedFrame) {
        if (m_audioOutput->unlockFields(m_frameInfo, play))
            unlocked = true;
        else
            ZT_LOG(JLOG_ERROR, "AudioManager::UnlockFrame - unlockFields failed");
    }
    // Forgotten even when unlockFields fails, so the same frame is not handed back twice.
    m_lockedFrame = nullptr;
    if (!unlocked) ZT_FULL_TRACE(JLOG_DEBUG, "AudioManager::unlockFrame - no unlock");
}

void AudioManager::processSyntheticFrame(const zt_ci::ConstBitstream& frame) {
    // Flags are read only if a bitstream stands behind the frame; otherwise 0 is used. A frame
    // that is not of a synthetic kind is just traced, although takeAudioFrame has by then stopped
    // real playing.
    const std::uint16_t flags = frame.getConstZTCIBitstreamPtr() ? frame.getSystemFlags() : 0;
    if (!isSyntheticKind(flags)) {
        ZT_FULL_TRACE(
            JLOG_WARNING,
            "AudioManager::processSyntheticFrame - Received non-synthetic frame with no data (oSystemFlags = %d)",
            static_cast<int>(flags));
        return;
    }
    RankedLock output(m_outputLock);
    if (m_audioOutput) m_audioOutput->writerSetFrameSynthetic(descriptorOf(frame));
}
