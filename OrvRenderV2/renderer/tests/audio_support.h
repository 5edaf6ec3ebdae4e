// What the sound tests of the decoding program share: descriptions and
// frame formats of PCM, waiting for the playback thread, and what the
// virtual device recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "AudioInfo.h"
#include "RawAudioFrame.h"
#include "platform/sound/win_waveout.h"

namespace decoding_test {

inline zt_ci::RawAudioFrameFormat pcmFrameFormat(unsigned samples, unsigned channels, unsigned bytesPerSample) {
    zt_ci::RawAudioFrameFormat f;
    f.dwSamplesPerFrame = samples;
    f.dwChannels = channels;
    f.dwBytesPerSample = bytesPerSample;
    return f;
}

inline zt_ci::ZTAudioInfo audioInfo(unsigned rate, unsigned channels, unsigned bits, unsigned samplesPerFrame,
                                    const char* mime = "audio/x-ztpcm-internal") {
    zt_ci::ZTAudioInfo info;
    info.setSamplingRate(rate);
    info.setNumberOfChannels(static_cast<std::uint16_t>(channels));
    info.setBitsPerSample(static_cast<std::uint16_t>(bits));
    info.setSamplingsPerFrame(samplesPerFrame);
    info.setMIMEType(mime);
    return info;
}

// Polls every 5 ms; false when the condition still fails after the time.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The last stream the virtual device played at a rate (empty if none).
inline zt_platform::RecordedStream lastStream(unsigned rate) {
    zt_platform::RecordedStream found{};
    for (const auto& s : zt_platform::virtualAudioRecording())
        if (s.format.nSamplesPerSec == rate) found = s;
    return found;
}
inline std::size_t playedBytes(unsigned rate) { return lastStream(rate).data.size(); }

}  // namespace decoding_test
