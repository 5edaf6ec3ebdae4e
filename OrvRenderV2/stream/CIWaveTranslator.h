// The translator of wavelet clip files and legacy recordings. Each frame
// comes whole with a kt::WaveHeader naming its codec (1 wavelet, 2 JPEG
// 2000), camera, video standard and time. The translator describes the
// stream for the codec and the standard (sent before the first frame and
// again whenever the codec or the coded height changes), wraps each frame in
// a codec-interface bitstream, and expands G.711 mu-law audio to 16-bit
// samples for the media output's legacy audio.
//
// Wavelet frames go out as 42 substreams, one per subband, over the frame
// bytes that follow the substream list; JPEG 2000 frames padded linear
// (length, bytes, 8 zero bytes). Stream bytes (takeData) are refused.
#pragma once

#include <cstdint>
#include <memory>

#include "CITranslator.h"

namespace zt_ci {
class ZTVideoInfo;
}

namespace kt {

class CIWaveTranslator : public CITranslator {
public:
    static constexpr int kSubbands = 42;
    enum Codec { NoCodec = 0, Wavelet = 1, Jpeg2000 = 2 };

    explicit CIWaveTranslator(MediaOutput* output = nullptr);
    ~CIWaveTranslator() override;

    // Frame counter 0, the description dropped (sent again before the next
    // frame); the pause flag stays.
    int reset() override;
    int finish() override { return 0; }
    // header: a kt::WaveHeader, which goes on to the media output after the
    // frame's description is brought up to date; any other header is
    // destroyed and the frame goes out with time 0 and no codec (dropped).
    int takeCompleteFrame(ChunkHeader* header, const std::uint8_t* frame, unsigned size) override;
    // Not supported: -1.
    int takeData(const std::uint8_t*, unsigned) override { return -1; }
    int takeChunkHeader(ChunkHeader* header) override;
    int takeMetaData(MetaData* metaData) override;
    // length bytes of mu-law, as 2 x length bytes of 16-bit little-endian
    // samples to the media output's takeLegacyAudio.
    int takeAudioData(const std::uint8_t* bytes, unsigned length) override;
    // The flag is kept and reported only: audio is always expanded.
    bool isAudioEnabled() const override { return audioEnabled; }
    void enableAudio(bool enable) override { audioEnabled = enable; }

    // The G.711 expansion of one byte.
    std::int16_t expandMuLaw(std::uint8_t byte) const { return muLaw[byte]; }

    // The subbands of a wavelet frame, read as whole 32-bit little-endian
    // words: a subband starts at a word 0xFFFFFFFF followed by a word whose
    // top byte is 0x81 to 0x84 or 0x8F, or, the first only, by 0x40000000 or
    // 0x41000000. Each reaches to the next one's start, the 42nd to the end
    // of the frame (a tail of fewer than 4 bytes with it). Answers how many
    // were found, at most 42; offsets and sizes of those are written.
    static int findSubbands(const std::uint8_t* bytes, unsigned size, unsigned offsets[kSubbands],
                            unsigned sizes[kSubbands]);

private:
    void updateVideoInfo(const ChunkHeader& header);
    void sendVideoInfo(std::uint64_t timestamp);
    void onVideoBitstream(int codec, std::uint64_t timestamp, const std::uint8_t* bytes, unsigned size);

    std::int16_t muLaw[256];
    bool audioEnabled = false;
    std::uint64_t videoFrameCounter = 0;
    bool descriptionSent = false;
    std::unique_ptr<zt_ci::ZTVideoInfo> video;
};

}  // namespace kt
