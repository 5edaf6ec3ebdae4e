// The parser of the Brantisk camera format: a program stream of fixed-layout
// packs whose video PES carry MPEG-4 Part 2 pictures (one picture in one or
// two PES) and whose audio PES carry G.726 ADPCM at 24 kbit/s. It finds the
// format's sync pack (pack header, system header at 14, program stream map
// at 32), assembles pictures, decodes the audio to 16-bit PCM and hands both
// to two callbacks. A base of the MPEG-4 translator, which implements the
// callbacks, the traces and the legacy-audio slot.
//
// Layout of the PES read here: a picture's first PES has its payload from
// byte 20 (PTS and DTS, one stuffing byte), a picture's continuation from
// byte 10, an audio PES from byte 18 (PTS, four stuffing bytes).
//
// Input is parsed in place: a write is appended to what is left of the
// previous ones, and a PES that does not end within a write is continued by
// the next one. Every step of the demultiplexer consumes input or delivers;
// what cannot be finished yet waits for the next write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Common.h"
#include "G723Coder.h"

namespace kt {

class BrantiskParser : public TraceHelperInterface {
public:
    static constexpr std::size_t kInputCapacity = 524288;
    static constexpr std::size_t kPesCapacity = 1 << 20;
    // When no sync pack is found, this much of the end of the input is kept:
    // a sync pack's headers may begin in it.
    static constexpr std::size_t kSyncKeep = 99;
    static constexpr std::uint64_t kUnset = ~0ull;

    BrantiskParser();
    ~BrantiskParser() override;
    BrantiskParser(const BrantiskParser&) = delete;
    BrantiskParser& operator=(const BrantiskParser&) = delete;

    // Back to the state of construction, except the audio-enabled flag and
    // the G.726 decoder's state.
    virtual int reset();
    // Nothing waits to be finished: a picture is delivered by the PES that
    // follows it, or at once by a complete write.
    virtual int finish();
    // bytes: valid during the call only; pts in 90 kHz ticks (33 bits).
    // isIFrame: the picture begins with a video object start code.
    virtual void onVideoBitstream(const std::uint8_t* bytes, std::size_t size, std::uint64_t pts, bool isIFrame) = 0;
    // samples: 16-bit PCM, 8000 Hz mono, size in bytes.
    virtual void onAudioBitstream(const std::uint8_t* samples, std::size_t size, std::uint64_t pts) = 0;
    // The legacy-audio entry (plain 8 kHz 16-bit mono samples); the parser
    // never calls it, its owner serves it.
    virtual int takeAudioData(const std::uint8_t* bytes, unsigned length) = 0;

    // complete: the bytes are one whole frame (a clip file's, or an I-frame
    // request's): it is delivered during this call. A write larger than the
    // input buffer is refused (-1, level-1 trace); otherwise 0.
    int writeData(const std::uint8_t* bytes, std::size_t length, bool complete);

    bool isAudioEnabled() const { return audioEnabled; }
    void setAudioEnabled(bool enabled) { audioEnabled = enabled; }

    bool isSynchronised() const { return synchronised; }

private:
    struct Times {
        std::uint64_t dts;
        std::uint64_t pts;
    };

    bool findSyncPack();
    void demultiplex();
    // The next 00 00 01 BA at or after from, or the input's size.
    std::size_t findPackHeader(std::size_t from) const;
    void skipToNextPack();
    void handlePes(const std::uint8_t* pes, std::size_t n);
    void handleVideoPes(const std::uint8_t* pes, std::size_t n);
    void handleAudioPes(const std::uint8_t* pes, std::size_t n);
    void deliverVideoFrame(std::uint64_t pts);
    void deliverAudioFrame(const Times& t);
    // The PES's DTS and PTS (each standing in for the other), or previous.
    static bool readTimes(const std::uint8_t* pes, std::size_t n, const Times& previous, Times* out);

    std::vector<std::uint8_t> input;
    std::size_t consumed = 0;
    bool synchronised = false;
    bool complete = false;
    bool audioEnabled = true;

    // A PES whose end is still to come.
    std::vector<std::uint8_t> openPes;
    std::size_t pesRemaining = 0;

    std::vector<std::uint8_t> videoFrame;
    std::vector<std::uint8_t> audioBlock;
    std::vector<std::int16_t> samples;
    Times previousVideo{kUnset, kUnset};
    Times previousAudio{kUnset, kUnset};
    CG723Coder decoder;
};

}  // namespace kt
