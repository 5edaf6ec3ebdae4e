/*
 * Cuts PCM input into buffers of one size and plays them through a ring of prepared wave headers.
 * openLocked opens the streams and prepares the ring, writeBuffer fills and queues the header at
 * m_nextHeader, and doneCallback counts finished ones down. m_queued links the two sides: it tells
 * the writer whether the next header is free. The parameters given to open outlive a close, which
 * lets writeBuffer reopen the device by itself.
 */
#include "ztaudioout.h"

#include <cstring>
#include <new>

#include "JLog.h"
#include "jthread.h"

using zt_renderer::RankedLock;

namespace {

// The derived fields must agree with each other for PCM: 2 channels of 16 bits give a block of 2 *
// 16 / 8 = 4 bytes, and at 44100 Hz 176400 bytes per second.
WAVEFORMATEX pcmFormat(int channels, int sampleRate, int bitsPerSample) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = static_cast<std::uint16_t>(channels);
    f.nSamplesPerSec = static_cast<std::uint32_t>(sampleRate);
    f.nBlockAlign = static_cast<std::uint16_t>(channels * bitsPerSample / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    f.wBitsPerSample = static_cast<std::uint16_t>(bitsPerSample);
    f.cbSize = 0;
    return f;
}

}  // namespace

// At least one buffer, since the ring index is taken modulo this count.
ZTAudioOut::ZTAudioOut(int bufferCount)
    : m_bufferCount(bufferCount < 1 ? 1 : bufferCount), m_format(pcmFormat(2, 44100, 16)) {}

ZTAudioOut::~ZTAudioOut() {
    RankedLock main(m_mainLock);
    if (m_open) closeLocked();
}

bool ZTAudioOut::isOpen() {
    RankedLock main(m_mainLock);
    return m_open;
}

int ZTAudioOut::open(UINT deviceId, int bufferSize, int channels, int sampleRate, int bitsPerSample,
                     JSemaphore* doneSemaphore) {
    RankedLock main(m_mainLock);
    if (m_open) return kAlreadyOpen;
    // Stored before the device is tried, so a later writeBuffer can retry with them even when this
    // open fails.
    m_deviceId = deviceId;
    m_bufferSize = bufferSize;
    m_channels = channels;
    m_sampleRate = sampleRate;
    m_bitsPerSample = bitsPerSample;
    m_doneSemaphore = doneSemaphore;
    return openLocked();
}

int ZTAudioOut::openLocked() {
    // Fewer than 8 bits would make a mono block 0 bytes long, and writeBuffer divides by the
    // buffer size.
    if (m_bufferSize < 1 || m_channels < 1 || m_sampleRate < 1 || m_bitsPerSample < 8) return kWaveOutFailed;
    const auto callback = reinterpret_cast<DWORD_PTR>(&ZTAudioOut::doneCallback);
    const auto self = reinterpret_cast<DWORD_PTR>(this);
    // The second stream first: it holds the device while playback streams
    // come and go.
    m_secondFormat = pcmFormat(m_channels, 32000, 16);
    if (waveOutOpen(&m_secondStream, m_deviceId, &m_secondFormat, callback, self, CALLBACK_FUNCTION) !=
        MMSYSERR_NOERROR) {
        // Null marks a stream as not open, which releaseLocked relies on.
        m_secondStream = nullptr;
        return kWaveOutFailed;
    }
    m_format = pcmFormat(m_channels, m_sampleRate, m_bitsPerSample);
    if (waveOutOpen(&m_stream, m_deviceId, &m_format, callback, self, CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        m_stream = nullptr;
        releaseLocked();
        return kWaveOutFailed;
    }
    // Sized once, up front: the device keeps the address of each header, so the vector must not
    // reallocate while the stream is open.
    m_headers.assign(static_cast<std::size_t>(m_bufferCount), WAVEHDR{});
    m_prepared.assign(static_cast<std::size_t>(m_bufferCount), false);
    m_buffers.clear();
    for (int i = 0; i < m_bufferCount; ++i) {
        m_buffers.emplace_back(new (std::nothrow) char[static_cast<std::size_t>(m_bufferSize)]);
        if (!m_buffers.back()) {
            releaseLocked();
            return kNoMemory;
        }
        WAVEHDR& h = m_headers[static_cast<std::size_t>(i)];
        h.lpData = m_buffers.back().get();
        h.dwBufferLength = static_cast<DWORD>(m_bufferSize);
        if (waveOutPrepareHeader(m_stream, &h, sizeof h) != MMSYSERR_NOERROR) {
            releaseLocked();
            return kWaveOutFailed;
        }
        // Tells the clean-up which headers to unprepare: if preparing number 2 fails, only 0 and 1
        // are undone.
        m_prepared[static_cast<std::size_t>(i)] = true;
    }
    // One buffer's size is enough, as writeBuffer keeps back less than a whole buffer.
    m_carry.reset(new (std::nothrow) char[static_cast<std::size_t>(m_bufferSize)]);
    if (!m_carry) {
        releaseLocked();
        return kNoMemory;
    }
    m_usedHeaders = 0;
    m_nextHeader = 0;
    m_carryLength = 0;
    {
        RankedLock queue(m_queueLock);
        m_queued = 0;
    }
    m_open = true;
    return kOk;
}

// Copes with an openLocked that stopped at any step. The order matters: a queued header cannot be
// unprepared, nor a stream closed with buffers queued, so the reset comes first and the memory
// goes last.
void ZTAudioOut::releaseLocked() {
    if (m_stream) {
        waveOutReset(m_stream);
        for (std::size_t i = 0; i < m_headers.size(); ++i)
            if (m_prepared[i]) waveOutUnprepareHeader(m_stream, &m_headers[i], sizeof(WAVEHDR));
        waveOutClose(m_stream);
        m_stream = nullptr;
    }
    if (m_secondStream) {
        waveOutClose(m_secondStream);
        m_secondStream = nullptr;
    }
    m_headers.clear();
    m_prepared.clear();
    m_buffers.clear();
    m_carry.reset();
    m_carryLength = 0;
}

int ZTAudioOut::close() {
    RankedLock main(m_mainLock);
    if (!m_open) return kNotOpen;
    return closeLocked();
}

// A failing step is remembered in the result but does not stop the later ones, so the object
// always ends up closed.
int ZTAudioOut::closeLocked() {
    int result = kOk;
    // The reset hands every queued buffer back (its callback has returned
    // when it does), so the buffers can go.
    if (waveOutReset(m_stream) != MMSYSERR_NOERROR) result = kWaveOutFailed;
    for (std::size_t i = 0; i < m_headers.size(); ++i)
        if (m_prepared[i] && waveOutUnprepareHeader(m_stream, &m_headers[i], sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
            result = kWaveOutFailed;
    m_headers.clear();
    m_prepared.clear();
    m_buffers.clear();
    if (waveOutClose(m_stream) != MMSYSERR_NOERROR) result = kWaveOutFailed;
    m_stream = nullptr;
    // A failing close of the playback stream still closes the second one.
    if (waveOutClose(m_secondStream) != MMSYSERR_NOERROR) result = kWaveOutFailed;
    m_secondStream = nullptr;
    m_carry.reset();
    m_carryLength = 0;
    // Not owned: once the streams are closed no callback needs it, and the pointer is not kept
    // beyond that.
    m_doneSemaphore = nullptr;
    m_open = false;
    {
        RankedLock queue(m_queueLock);
        m_queued = 0;
    }
    return result;
}

int ZTAudioOut::writeBuffer(const void* data, int length) {
    RankedLock main(m_mainLock);
    if (!m_open) {
        // Zeros mean that no usable parameters were ever stored; otherwise the device is reopened
        // with those of the last open.
        if (m_bufferSize == 0 || m_channels == 0 || m_sampleRate == 0 || m_bitsPerSample == 0) return kNotOpen;
        m_doneSemaphore = nullptr;
        if (openLocked() != kOk) return kNotOpen;
    }
    // A full buffer of input guarantees at least one chunk, so bytes carried over are used up
    // before new ones are kept.
    if (!data || length < m_bufferSize) return kTooShort;
    const auto* in = static_cast<const char*>(data);
    // With buffers of 1000, 2500 bytes of input and 600 carried: 2 whole buffers, plus one because
    // 500 + 600 >= 1000, makes 3. They take the 600 and 2400 of the input; 100 are carried on.
    const int chunks = length / m_bufferSize + (length % m_bufferSize + m_carryLength >= m_bufferSize ? 1 : 0);
    int result = kOk;
    int used = 0;  // input bytes consumed
    for (int c = 0; c < chunks; ++c) {
        int queuedBefore;
        {
            RankedLock queue(m_queueLock);
            // The callback can only lower the count in the meantime, so a stale value errs towards
            // "busy".
            queuedBefore = m_queued;
        }
        // Headers finish in order: below the count, the next one is done.
        if (queuedBefore >= m_bufferCount) return kOverflow;
        WAVEHDR& h = m_headers[static_cast<std::size_t>(m_nextHeader)];
        // Only the first chunk can get here: it joins the old bytes to the start of the input.
        if (m_carryLength > 0) {
            std::memcpy(h.lpData, m_carry.get(), static_cast<std::size_t>(m_carryLength));
            const int rest = m_bufferSize - m_carryLength;
            std::memcpy(h.lpData + m_carryLength, in + used, static_cast<std::size_t>(rest));
            used += rest;
            m_carryLength = 0;
        } else {
            std::memcpy(h.lpData, in + used, static_cast<std::size_t>(m_bufferSize));
            used += m_bufferSize;
        }
        h.dwBufferLength = static_cast<DWORD>(m_bufferSize);
        {
            // Counted before the device can finish it.
            RankedLock queue(m_queueLock);
            ++m_queued;
        }
        // Called without the queue lock, which the callback needs on the sound layer's thread.
        const MMRESULT r = waveOutWrite(m_stream, &h, sizeof h);
        if (r != MMSYSERR_NOERROR) {
            {
                RankedLock queue(m_queueLock);
                // A refused buffer gets no callback, so its count is taken back here.
                --m_queued;
            }
            ZT_LOG(JLOG_ERROR, "ZTAudioOut::writeBuffer - waveOutWrite: %i", static_cast<int>(r));
            // Starts over with an empty ring and drops the rest of the input. h points into the
            // cleared headers from here on. If reopening fails, the next write tries again.
            closeLocked();
            openLocked();
            return kWaveOutFailed;
        }
        // Also reported for the first write after an open, when nothing was queued yet.
        if (queuedBefore == 0) result = kStarving;
        m_nextHeader = (m_nextHeader + 1) % m_bufferCount;
        if (m_usedHeaders < m_bufferCount) ++m_usedHeaders;
    }
    const int rest = length - used;
    if (rest > 0) {
        std::memcpy(m_carry.get() + m_carryLength, in + used, static_cast<std::size_t>(rest));
        m_carryLength += rest;
    }
    return result;
}

// Takes only the queue lock, so it need not wait for a write or close in progress.
int ZTAudioOut::getQueuedBufferCount() {
    RankedLock queue(m_queueLock);
    return m_queued;
}

void ZTAudioOut::doneCallback(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
    // Opening and closing a stream call back too, and the second stream shares this function.
    if (message != WOM_DONE) return;
    auto* self = reinterpret_cast<ZTAudioOut*>(instance);
    if (self->m_doneSemaphore) self->m_doneSemaphore->release(1);
    // Must not take the main lock: closeLocked holds it while waveOutReset waits for these
    // callbacks.
    RankedLock queue(self->m_queueLock);
    if (self->m_queued > 0) --self->m_queued;
}
