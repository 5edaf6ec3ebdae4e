// Test support: a coded MPEG-4 picture as the stream engine hands it to a
// decoder, in a padded-linear bitstream record with the flags it derives
// from the VOP's coding type (an I-VOP is a key picture).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Bitstream.h"

namespace m4v_test {

inline std::unique_ptr<zt_ci::Bitstream> codedPicture(const std::vector<uint8_t>& bytes, uint64_t sequence,
                                                      uint64_t timestamp) {
    auto b = std::make_unique<zt_ci::Bitstream>(ZTCI_PADDED_LINEAR_BITSTREAM_SIZE(static_cast<unsigned>(bytes.size())),
                                                ZTCI_FMT_PADDEDLINEAR, 0);
    b->setLinearData(bytes.data(), static_cast<unsigned>(bytes.size()));
    b->setSequenceNumber(sequence);
    b->setTimestamp(timestamp);
    for (std::size_t i = 0; i + 4 < bytes.size(); ++i) {
        if (bytes[i] || bytes[i + 1] || bytes[i + 2] != 1 || bytes[i + 3] != 0xB6) continue;
        const bool intra = (bytes[i + 4] >> 6) == 0;
        b->setFlags(intra ? ZTCI_PICFLAG_KEY : 0);
        b->setPictureType(intra ? 0 : 1);
        b->setReference(1);
        break;
    }
    return b;
}

}  // namespace m4v_test
