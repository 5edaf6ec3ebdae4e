// The translator of everything the recorder streams live or records into
// stream clip files: MPEG-4 Part 2 video with MPEG-1 audio in a program
// stream, or the Brantisk camera format with G.726 audio (stream format
// non-zero). It lets one of its two parsers cut the bytes into frames,
// builds and keeps the
// video and audio descriptions, stamps every frame on the recorder's clock
// through its time base and delivers descriptions, frames, chunk headers and
// metadata to its kt::MediaOutput in order.
//
// Video frames go out padded linear (length, bytes, 8 zero bytes), audio
// frames as one substream. A description is sent before the first frame it
// describes and again whenever it changes; video waits for an I frame after
// every change of its description and after resume.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "BrantiskParser.h"
#include "CITranslator.h"
#include "StreamTimeBase.h"
#include "VwebParser.h"

namespace kt {

class OrvHeader;

class CIMpeg4Translator : public CITranslator, public VwebParser, public BrantiskParser {
public:
    // Picture rate as a fraction, before reduction.
    struct PictureRate {
        unsigned num;
        unsigned den;
    };

    explicit CIMpeg4Translator(MediaOutput* output = nullptr);
    ~CIMpeg4Translator() override;

    int reset() override;
    int finish() override;
    int takeCompleteFrame(ChunkHeader* header, const std::uint8_t* frame, unsigned size) override;
    int takeData(const std::uint8_t* bytes, unsigned length) override;
    int takeChunkHeader(ChunkHeader* header) override;
    int takeMetaData(MetaData* metaData) override;
    int takeAudioData(const std::uint8_t* bytes, unsigned length) override;
    void resume() override;
    bool isAudioEnabled() const override { return audioEnabled; }
    void enableAudio(bool enable) override;

    void onVideoBitstream(const std::uint8_t* bytes, std::size_t size, std::uint64_t pts, bool isIFrame) override;
    void onAudioBitstream(const std::uint8_t* bytes, std::size_t size, std::uint64_t pts) override;

    // All three bases trace through the translator's level and id.
    void trace(int level, const char16_t* text) override { TraceHelper::trace(level, text); }
    void trace(int level, const char* text) override { TraceHelper::trace(level, text); }

    // Code 0 full, 1 half height, 2 half width and height, 3 quarter of
    // 704 x 576 (PAL) or 704 x 480; any other 0 x 0.
    static void sizeFromResolution(bool pal, unsigned resolution, unsigned* width, unsigned* height);
    // NTSC 30000 / (1001 m), PAL 2500 / (100 m), m by record speed; an
    // unknown speed keeps m = 1 and says so on the debugger output.
    static PictureRate convertSpeedToPPS(bool pal, unsigned resolution, unsigned speed);

    const StreamTimeBase& timeBase() const { return times; }
    // The current descriptions, or null.
    const zt_ci::ZTVideoInfo* videoInfo() const { return video.get(); }
    const zt_ci::ZTAudioInfo* audioInfo() const { return audio.get(); }

private:
    struct VideoParameters {
        bool pal = false;
        unsigned width = 0;
        unsigned height = 0;
        unsigned recordSpeed = 0;
        std::uint32_t bitRate = 0;
    };
    struct AudioParameters {
        int layer = 0;
        int channels = 0;
        std::uint32_t bitRate = 0;
        std::uint32_t samplingRate = 0;
        std::uint32_t samplesPerFrame = 0;
    };

    void clearState();
    bool updateVideoInfo(const ChunkHeader* header, bool iframeMode);
    bool updateVideoInfo(const std::uint8_t* bytes, std::size_t size);
    void updateAudioInfo(const ChunkHeader* header);
    bool updateAudioInfo(const std::uint8_t* bytes, std::size_t size);
    void setFrameSize(unsigned width, unsigned height);
    void setBandwidth(std::uint32_t bitRate, bool pal);
    void sendVideoInfo(std::uint64_t ts);
    void sendAudioInfo(std::uint64_t ts);
    void sendAudio(std::uint64_t ts, const std::uint8_t* bytes, std::size_t size);

    bool audioEnabled = false;
    bool chunkAudioOn = false;
    std::unique_ptr<zt_ci::ZTVideoInfo> video;
    bool videoDirty = true;
    std::unique_ptr<zt_ci::ZTAudioInfo> audio;
    bool audioDirty = true;
    std::unique_ptr<VideoParameters> videoParameters;
    std::unique_ptr<AudioParameters> audioParameters;
    bool iFrameSeen = false;
    std::uint64_t videoFrameCounter = 0;
    std::uint64_t audioFrameCounter = 0;
    StreamTimeBase times;
};

}  // namespace kt
