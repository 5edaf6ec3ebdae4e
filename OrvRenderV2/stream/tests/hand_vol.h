// MPEG-4 video object layer headers written by hand from the standard's
// syntax, for the parsers' edges that ffmpeg does not write (VBV
// parameters, other shapes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stream_test {

// Writes bits most significant first.
class BitWriter {
public:
    void put(std::uint32_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            if (used % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= static_cast<std::uint8_t>(0x80 >> (used % 8));
            ++used;
        }
    }
    std::vector<std::uint8_t> bytes{0x00, 0x00, 0x01, 0x20};

private:
    std::size_t used = 32;
};

// A VOL by the standard's syntax (version 1), with VBV parameters (the bit
// rate in units of 400 bit/s) and an extended pixel aspect ratio when asked.
inline std::vector<std::uint8_t> handVol(unsigned shape, bool vbv, unsigned aspect, unsigned width, unsigned height,
                                         std::uint32_t bitRate400 = (0x0003 << 15) | 0x1234) {
    BitWriter w;
    w.put(0, 1);       // random accessible
    w.put(1, 8);       // simple object
    w.put(1, 1);       // is_object_layer_identifier
    w.put(1, 4);       // verid
    w.put(1, 3);       // priority
    w.put(aspect, 4);  // aspect_ratio_info
    if (aspect == 15) {
        w.put(12, 8);
        w.put(11, 8);
    }
    w.put(1, 1);  // vol_control_parameters
    w.put(1, 2);  // chroma 4:2:0
    w.put(1, 1);  // low delay
    w.put(vbv ? 1 : 0, 1);
    if (vbv) {
        w.put(bitRate400 >> 15, 15);  // first half of the bit rate, in 400 bit/s
        w.put(1, 1);
        w.put(bitRate400 & 0x7FFF, 15);  // latter half
        w.put(1, 1);
        w.put(0x7FFF, 15);  // vbv buffer size
        w.put(1, 1);
        w.put(7, 3);
        w.put(0x555, 11);  // occupancy
        w.put(1, 1);
        w.put(0x2AAA, 15);
        w.put(1, 1);
    }
    w.put(shape, 2);
    w.put(1, 1);
    w.put(30000, 16);  // vop_time_increment_resolution
    w.put(1, 1);
    w.put(1, 1);      // fixed_vop_rate
    w.put(1001, 15);  // fixed_vop_time_increment, 15 bits for 29999
    if (shape == 0) {
        w.put(1, 1);
        w.put(width, 13);
        w.put(1, 1);
        w.put(height, 13);
        w.put(1, 1);
    }
    w.put(1, 1);  // interlaced
    w.put(0, 1);  // obmc disable
    w.put(0x7F, 8);
    return w.bytes;
}

}  // namespace stream_test
