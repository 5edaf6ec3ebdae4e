// How close a decode is to a reference decode of the same MPEG audio file:
// decoders differ in the delay they put in front, so the two are aligned
// first.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mp3_test {

// The best match of `ours` shifted by 0 to 4000 samplings against the
// reference, over the first seconds: answers the SNR in dB over everything
// both hold at that shift.
inline double alignedSnr(const std::vector<std::int16_t>& ours, const std::vector<std::int16_t>& reference,
                         int channels) {
    const std::size_t window = std::min<std::size_t>(16384 * channels, reference.size());
    std::size_t bestLag = 0;
    double best = -1e300;
    for (std::size_t lag = 0; lag <= 4000 * std::size_t(channels) && lag + window <= ours.size(); lag += channels) {
        double dot = 0;
        for (std::size_t i = 0; i < window; ++i) dot += double(ours[lag + i]) * reference[i];
        if (dot > best) best = dot, bestLag = lag;
    }
    const std::size_t n = std::min(ours.size() - bestLag, reference.size());
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = double(ours[bestLag + i]) - reference[i];
        signal += double(reference[i]) * reference[i];
        noise += d * d;
    }
    EXPECT_GT(n, reference.size() * 9 / 10) << "most of the reference is compared";
    return noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
}

}  // namespace mp3_test
