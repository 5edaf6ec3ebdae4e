// What the sound tests share: PCM read from WAV files that sox writes, sox
// itself, and a Goertzel filter to find a tone's strength in samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wave_format.h"

namespace zt_sound_test {

struct Pcm {
    WAVEFORMATEX format{};
    std::vector<std::uint8_t> data;
};

// The format and samples of a PCM WAV file; an empty format when the file is
// not one.
Pcm readWav(const std::string& path);

// Runs sox with the arguments; answers its standard error (where `stat`
// reports), or fails the test when sox does not succeed.
std::string runSox(const std::vector<std::string>& args);

// A sine tone made by sox: `seconds` long, 16 bits, at the rate and channels.
Pcm soxTone(const std::string& folder, int frequency, int rate, int channels, double seconds);

// The left (or only) channel of 16-bit PCM as numbers.
std::vector<double> leftChannel(const WAVEFORMATEX& format, const std::vector<std::uint8_t>& data);

// The power of `frequency` in the samples (Goertzel's recurrence).
double goertzelPower(const std::vector<double>& samples, double rate, double frequency);

// A format record of PCM.
WAVEFORMATEX pcmFormat(int rate, int channels, int bits);

}  // namespace zt_sound_test
