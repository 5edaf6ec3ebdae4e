// ZTAudioOut: a PCM writer over wave-out with a fixed ring of device
// buffers. Input of any length is cut into buffers of one size; the bytes
// after the last whole buffer are kept and lead the next write.
//
// Beside the playback stream a second stream (16 bits at 32 kHz, the same
// channels) is opened first and kept open, silent, until close: the device
// stays in use between playback streams.
//
// Threads: open, close and writeBuffer are serialised by the main lock;
// the device's callback runs on the sound layer's thread and touches only
// the count of queued buffers (under its own lock) and the semaphore.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sound/win_waveout.h"
#include "ranked_mutex.h"

class JSemaphore;

class ZTAudioOut {
public:
    // The answers of open, close and writeBuffer.
    enum Result : int {
        kOk = 0,
        kOverflow = 1,  // every device buffer busy: the rest of the input was dropped
        kStarving = 2,  // written, and the device had run dry
        kNotOpen = 3,   // not open and cannot be reopened
        kAlreadyOpen = 4,
        kWaveOutFailed = 6,
        kTooShort = 7,  // less than one buffer
        kNoMemory = 8,
    };

    explicit ZTAudioOut(int bufferCount);
    ~ZTAudioOut();
    ZTAudioOut(const ZTAudioOut&) = delete;
    ZTAudioOut& operator=(const ZTAudioOut&) = delete;

    // doneSemaphore (may be null, not owned) is released once per buffer
    // the device finished.
    int open(UINT deviceId, int bufferSize, int channels, int sampleRate, int bitsPerSample, JSemaphore* doneSemaphore);
    int close();
    int writeBuffer(const void* data, int length);
    // Buffers handed to the device and not yet played.
    int getQueuedBufferCount();

    int bufferCount() const { return m_bufferCount; }
    bool isOpen();
    // The playback format of the last open.
    const WAVEFORMATEX& format() const { return m_format; }

private:
    static void doneCallback(HWAVEOUT stream, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR);
    // Under the main lock.
    int openLocked();
    int closeLocked();
    // Releases what open acquired (streams, buffers).
    void releaseLocked();

    const int m_bufferCount;
    WAVEFORMATEX m_format{};
    WAVEFORMATEX m_secondFormat{};
    HWAVEOUT m_stream = nullptr;
    HWAVEOUT m_secondStream = nullptr;
    std::vector<WAVEHDR> m_headers;
    std::vector<std::unique_ptr<char[]>> m_buffers;
    std::vector<bool> m_prepared;
    JSemaphore* m_doneSemaphore = nullptr;
    int m_bufferSize = 0;
    int m_nextHeader = 0;
    bool m_open = false;
    int m_usedHeaders = 0;
    UINT m_deviceId = 0;
    int m_channels = 0;
    int m_sampleRate = 0;
    int m_bitsPerSample = 0;
    std::unique_ptr<char[]> m_carry;
    int m_carryLength = 0;
    zt_renderer::RankedMutex m_mainLock{zt_renderer::LockRank::AudioOutMain, "audio out"};
    zt_renderer::RankedMutex m_queueLock{zt_renderer::LockRank::AudioOutQueue, "audio out queue"};
    int m_queued = 0;
};
