/*
 * Supplies test audio and the means to measure it. Tones are made by running the sox tool, which
 * writes a WAV file that is parsed back into a format and raw bytes. For analysis, 16-bit PCM is
 * reduced to its first channel as numbers, a form in which the strength of one frequency can be
 * computed. Errors in parsing show up as an empty result, errors of the tool as test failures.
 */
#include "platform/sound/tests/sound_media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace zt_sound_test {
namespace {

// Reads up to four little-endian bytes from the highest down: 44 AC 00 00 gives 0xAC44 = 44100.
// The caller makes sure the bytes exist.
std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(s[at + i]);
    return v;
}

}  // namespace

Pcm readWav(const std::string& path) {
    Pcm pcm;
    const std::string file = zt_test::readFile(path);
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0) return pcm;
    std::size_t at = 12;
    bool haveFormat = false;
    while (at + 8 <= file.size()) {
        const std::string id = file.substr(at, 4);
        const std::uint32_t size = le(file, at + 4, 4);
        const std::size_t body = at + 8;
        // A chunk that claims more than the file holds ends the search, and the result is empty.
        if (body + size > file.size()) break;
        if (id == "fmt " && size >= 16) {
            pcm.format.wFormatTag = static_cast<std::uint16_t>(le(file, body, 2));
            pcm.format.nChannels = static_cast<std::uint16_t>(le(file, body + 2, 2));
            pcm.format.nSamplesPerSec = le(file, body + 4, 4);
            pcm.format.nAvgBytesPerSec = le(file, body + 8, 4);
            pcm.format.nBlockAlign = static_cast<std::uint16_t>(le(file, body + 12, 2));
            pcm.format.wBitsPerSample = static_cast<std::uint16_t>(le(file, body + 14, 2));
            haveFormat = true;
        } else if (id == "data" && haveFormat) {
            pcm.data.assign(file.begin() + static_cast<std::ptrdiff_t>(body),
                            file.begin() + static_cast<std::ptrdiff_t>(body + size));
            return pcm;
        }
        // Chunks are padded to an even length, so one of 5 bytes takes up 6.
        at = body + size + (size & 1);
    }
    // A fresh object is returned so that a format without data is not passed on half filled.
    return Pcm{};
}

std::string runSox(const std::vector<std::string>& args) {
    const zt_test::ProgramResult r = zt_test::runTool("sox", args);
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    return r.err;
}

// The file name holds only the frequency, so a second tone of the same frequency in one folder
// replaces the first.
Pcm soxTone(const std::string& folder, int frequency, int rate, int channels, double seconds) {
    const std::string path = folder + "/tone-" + std::to_string(frequency) + ".wav";
    runSox({"-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16", "-e", "signed-integer", path,
            "synth", std::to_string(seconds), "sine", std::to_string(frequency), "vol", "0.8"});
    return readWav(path);
}

// Expects 16-bit samples and a nonzero nBlockAlign, which is the step from frame to frame.
std::vector<double> leftChannel(const WAVEFORMATEX& format, const std::vector<std::uint8_t>& data) {
    std::vector<double> out;
    const std::size_t step = format.nBlockAlign;
    for (std::size_t i = 0; i + 1 < data.size(); i += step)
        out.push_back(static_cast<std::int16_t>(data[i] | data[i + 1] << 8));
    return out;
}

// Goertzel's recurrence gives the power at one frequency without a full transform. The result is
// not normalised and grows with the number of samples, so compare only runs of equal length.
double goertzelPower(const std::vector<double>& samples, double rate, double frequency) {
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
    double s1 = 0, s2 = 0;
    for (double x : samples) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// Derived fields follow from the arguments: 44100 Hz, 2 channels and 16 bits give blocks of 4
// bytes and 176400 bytes a second.
WAVEFORMATEX pcmFormat(int rate, int channels, int bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = static_cast<std::uint16_t>(channels);
    f.nSamplesPerSec = static_cast<std::uint32_t>(rate);
    f.nBlockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    f.wBitsPerSample = static_cast<std::uint16_t>(bits);
    return f;
}

}  // namespace zt_sound_test
