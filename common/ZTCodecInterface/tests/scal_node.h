// A scalability node of the given size, picture rate and intra/SNR traits,
// with no bit-rate limit: the building block of the range and node tests.
#pragma once

#include "ScalabilityNodes.h"

namespace scaltest {

inline zt_ci::ScalNode node(int width, int height, int num, int den, bool allIntra = false, int snr = 0) {
    return zt_ci::ScalNode(width, height, num, den, allIntra, snr, false, false, -1);
}

}  // namespace scaltest
