// The program-stream parser: demultiplexes the recorder's MPEG-2 program
// stream (pack headers, the program stream map, PES packets of one video and
// one MPEG-1 audio stream), cuts the video payload into pictures and the
// audio payload into MPEG audio frames, stamps each with its 90 kHz PTS and
// hands them to two callbacks. A base of the MPEG-4 translator, which
// implements the callbacks and the traces.
//
// Input is parsed in place: a write is appended to what is left of the
// previous ones, start codes are found with memchr over all of it, and a PES
// that does not end within a write is continued by the next one. Payload
// bytes are copied once, into the picture or audio frame being collected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Common.h"

namespace kt {

class VwebParser : public TraceHelperInterface {
public:
    static constexpr std::size_t kInputCapacity = 524288;
    static constexpr std::size_t kFrameCapacity = 1 << 20;
    static constexpr std::uint64_t kUnset = ~0ull;

    VwebParser();
    ~VwebParser() override;
    VwebParser(const VwebParser&) = delete;
    VwebParser& operator=(const VwebParser&) = delete;

    // The two slots answer 0; a class that also derives from a translator
    // serves them with the translator's own reset and finish.
    virtual int reset();
    // Demultiplexes what is left as a complete write would, delivering the
    // pictures still waiting.
    virtual int finish();
    // bytes: valid during the call only; pts in 90 kHz ticks (33 bits).
    virtual void onVideoBitstream(const std::uint8_t* bytes, std::size_t size, std::uint64_t pts, bool isIFrame) = 0;
    virtual void onAudioBitstream(const std::uint8_t* bytes, std::size_t size, std::uint64_t pts) = 0;

    // complete: the bytes are one whole frame (a clip file's, or an I-frame
    // request's), which begins with its own pack header and map. A write
    // larger than the input buffer is refused (-1); otherwise 0.
    int writeData(const std::uint8_t* bytes, std::size_t length, bool complete);

    bool isAudioEnabled() const { return audioEnabled; }
    void setAudioEnabled(bool enabled) { audioEnabled = enabled; }

    int getState() const { return state; }
    std::uint8_t getVideoStreamId() const { return videoId; }
    std::uint8_t getAudioStreamId() const { return audioId; }
    bool isMpeg4() const { return mpeg4; }

private:
    bool findPackHeader();
    bool findProgramStreamMap();
    int psDemux(bool complete);
    // The offset of the next 00 00 01 <code> at or after from with accept(code), or npos.
    template <class Accept>
    std::size_t findStartCode(const std::uint8_t* data, std::size_t from, std::size_t size, Accept accept) const;
    void countScanned(std::size_t positions, const char* text);

    void handlePes(const std::uint8_t* pes, std::size_t n, bool video);
    void handleVideoPes(const std::uint8_t* pes, std::size_t n);
    void handleAudioPes(const std::uint8_t* pes, std::size_t n);
    void splitVideoFrames(std::uint64_t newDts, std::uint64_t newPts);
    void splitAudioFrames(std::uint64_t newDts, std::uint64_t newPts, unsigned count, std::size_t frameLength);
    bool isPictureStart(std::uint8_t code) const;
    bool endsPicture(std::uint8_t code) const;
    bool isPictureLevel(std::uint8_t code) const;
    bool isIntraPicture(const std::uint8_t* picture, std::size_t size) const;
    static void append(std::vector<std::uint8_t>& to, const std::uint8_t* bytes, std::size_t length);

    std::vector<std::uint8_t> input;
    std::size_t consumed = 0;
    std::size_t scanned = 0;

    std::uint8_t videoId = 0;
    std::uint8_t audioId = 0;
    bool mpeg4 = false;
    int state = 0;
    bool audioEnabled = true;

    // A PES whose end is still to come.
    std::vector<std::uint8_t> openPes;
    std::size_t pesRemaining = 0;
    bool openPesIsVideo = false;

    std::vector<std::uint8_t> videoFrame;
    std::vector<std::uint8_t> audioFrame;
    std::vector<std::size_t> boundaries;
    std::uint64_t previousVideoDts = kUnset;
    std::uint64_t previousVideoPts = kUnset;
    std::uint64_t previousAudioDts = kUnset;
    std::uint64_t previousAudioPts = kUnset;
};

}  // namespace kt
