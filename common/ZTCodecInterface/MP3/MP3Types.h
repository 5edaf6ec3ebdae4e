// The MP3 plug-in's MIME types and fixed settings: raw 16-bit frames (what
// the encoder is given) and the internal form (one Layer III frame per
// bitstream of format 'subs', one substream holding the frame's bytes).
#pragma once

#include <initializer_list>

namespace zt_mp3 {

inline constexpr const char* kRawType = "audio/x-ztmp3";
inline constexpr const char* kInternalType = "audio/x-ztmp3-internal";

// Where the encoder puts the frame: behind the header and a one-entry
// substream list.
inline constexpr unsigned kFrameOffset = 64;

// What the encoder always codes at: constant rate, no bit reservoir, so
// that every frame decodes on its own.
inline constexpr int kBitRate = 128000;

// The rates a Layer III stream can have. LAME maps any other rate to one
// of these and resamples, so a description of another rate is refused.
inline bool isMp3Rate(unsigned rate) {
    for (unsigned r : {44100u, 48000u, 32000u, 22050u, 24000u, 16000u, 11025u, 12000u, 8000u})
        if (r == rate) return true;
    return false;
}

}  // namespace zt_mp3
