// The PCM plug-in's MIME types: raw frames (what the encoder is given) and
// the internal form (one frame per bitstream of format 'subs', one
// substream holding the frame's samples).
#pragma once

namespace zt_pcm {

inline constexpr const char* kRawType = "audio/x-ztpcm";
inline constexpr const char* kInternalType = "audio/x-ztpcm-internal";

// Where the encoder puts the samples: behind the header and a one-entry
// substream list.
inline constexpr unsigned kSamplesOffset = 64;

// Whether a description's sample layout can be carried: at least one
// channel, and at least one whole byte per sampling of all channels.
inline bool isUsableLayout(unsigned bitsPerSample, unsigned channels) {
    return bitsPerSample > 0 && channels > 0 && bitsPerSample * channels >= 8;
}

}  // namespace zt_pcm
