/*
 * Parses text metadata: forEachTextSector finds the sectors of a block and checks that each fits,
 * then OrvMetaSector copies the text and time stamp out, so the block may go once the walk
 * returns.
 */
#include "MetaData.h"

#include <algorithm>
#include <cstring>

#include "Common.h"

namespace kt {

MetaData::~MetaData() = default;

OrvMetaSector::OrvMetaSector(const std::uint8_t* sector, std::size_t remaining) {
    if (sector == nullptr || remaining < 2) return;
    if (ReadBigEndian(sector, 0, 2) != kTextType) {
        // At every trace level, as the receiver's lines are written.
        debugOutput("ID:0 UNSUPPORTED META DATA***\n");
        return;
    }
    if (remaining < kHeadSize) return;
    const std::size_t length = ReadBigEndian(sector, 2, 2);
    // The subtraction cannot wrap, as remaining is at least 12 here. With 20 bytes remaining, a
    // text of up to 8 fits.
    if (length > remaining - kHeadSize) return;
    const std::uint64_t seconds = ReadBigEndian(sector, 4, 4);
    const std::uint64_t milliseconds = ReadBigEndian(sector, 8, 2);
    // Milliseconds first, then microseconds: 2 s and 5 ms give 2,005,000.
    timestamp = (seconds * 1000 + milliseconds) * 1000;
    text_.assign(sector + kHeadSize, sector + kHeadSize + length);
    valid_ = true;
}

OrvMetaSector::~OrvMetaSector() = default;

std::string OrvMetaSector::getText() const {
    const auto end = std::find(text_.begin(), text_.end(), std::uint8_t{0});
    return std::string(text_.begin(), end);
}

int forEachTextSector(const std::uint8_t* block, std::size_t size, const std::function<void(OrvMetaSector*)>& take,
                      TraceHelper* trace) {
    if (block == nullptr || size < 8) return 0;
    // Whichever is shorter bounds the walk: L = 10 in 30 received bytes ends it at 18, L = 40 at
    // 30.
    const std::size_t end = std::min<std::size_t>(size, 8 + ReadBigEndian(block, 4, 2));
    const unsigned count = ReadBigEndian(block, 6, 2);
    std::size_t offset = 8;
    int handed = 0;
    for (unsigned i = 0; i < count && offset < end; ++i) {
        const std::size_t remaining = end - offset;
        const std::uint8_t* sector = block + offset;
        // A single leftover byte holds no type; counting it as text lets the length check below
        // trace it.
        const unsigned type = remaining >= 2 ? ReadBigEndian(sector, 0, 2) : OrvMetaSector::kTextType;
        if (type == OrvMetaSector::kUnhandledType) {
            if (trace != nullptr) trace->trace(1, "Unknown meta data\n");
            break;
        }
        if (type != OrvMetaSector::kTextType) break;
        if (remaining < OrvMetaSector::kHeadSize ||
            ReadBigEndian(sector, 2, 2) > remaining - OrvMetaSector::kHeadSize) {
            if (trace != nullptr) trace->trace(1, "text len bigger than rcvd data\n");
            break;
        }
        take(new OrvMetaSector(sector, remaining));
        ++handed;
        // Even an empty text moves on by the 12 head bytes.
        offset += OrvMetaSector::kHeadSize + ReadBigEndian(sector, 2, 2);
    }
    return handed;
}

}  // namespace kt
