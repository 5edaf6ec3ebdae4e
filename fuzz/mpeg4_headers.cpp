// The MPEG-4 Part 2 header readers of the plug-in: the bit reader
// (Mpeg4BitReader) and the VOL and VOP header functions of Mpeg4ASPCodec,
// on any bytes.
//
// Input: a count byte n, n bytes of bit widths for the bit reader, then the
// stream.
//
// Oracles: the bit reader answers exactly the bits a plain model of the
// window answers and runs out (EndOfFileError) exactly where the model
// does; the VOL and VOP readers answer only their documented values;
// setting random_accessible_vol changes at most one bit, leaves every
// other VOL reading unchanged and keeps the configuration the same
// (sameVolHeader).
#include <string.h>

#include <vector>

#include "Mpeg4ASPCodec.h"
#include "fuzz_check.h"

namespace {

void check_bit_reader(const uint8_t* widths, size_t count, const uint8_t* data, size_t size) {
    if (size == 0) return;
    Mpeg4BitReader reader(data, (unsigned)size);
    size_t pos = 0;  // bits consumed
    const size_t total = size * 8;
    for (size_t i = 0; i < count; ++i) {
        const int n = widths[i] % 25;
        unsigned want = 0;
        for (int k = 0; k < n && pos + (size_t)k < total; ++k) {
            const size_t bit = pos + (size_t)k;
            want = want << 1 | ((data[bit / 8] >> (7 - bit % 8)) & 1u);
        }
        const bool enough = pos + (size_t)n <= total;
        const bool peek = widths[i] & 0x80;
        try {
            const unsigned got = peek ? reader.peekBits(n) : reader.readBits(n);
            FUZZ_CHECK(enough, "read %d bits with only %zu left", n, total - pos);
            FUZZ_CHECK(got == want, "bits %u where the window holds %u (%d at bit %zu)", got, want, n, pos);
            if (!peek) pos += (size_t)n;
        } catch (EndOfFileError* e) {
            delete e;
            FUZZ_CHECK(!enough, "end of data reported with %zu bits left for %d", total - pos, n);
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    size_t count = data[0];
    if (count > size - 1) count = size - 1;
    const uint8_t* widths = data + 1;
    const uint8_t* stream = widths + count;
    const size_t len = size - 1 - count;
    // An exact copy, so that any read past the stream is seen.
    std::vector<uint8_t> copy(stream, stream + len);
    check_bit_reader(widths, count, copy.data(), copy.size());

    const unsigned n = (unsigned)copy.size();
    const unsigned vbv = Mpeg4ASPCodec::getVbvBufferSize(copy.data(), n);
    const unsigned rate = Mpeg4ASPCodec::getBitRate(copy.data(), n);
    const int low = Mpeg4ASPCodec::getLowDelay(copy.data(), n);
    FUZZ_CHECK(low >= -1 && low <= 1, "low_delay %d", low);
    const int vop = Mpeg4ASPCodec::vopCodingType(copy.data(), n);
    FUZZ_CHECK(vop >= -1 && vop <= 3, "vop_coding_type %d", vop);

    std::vector<uint8_t> patched(copy);
    try {
        Mpeg4ASPCodec::setRandomAccessibleVol(patched.data(), n);
    } catch (JError* e) {
        delete e;
        FUZZ_CHECK(patched == copy, "a refused patch changed the data");
        return 0;
    }
    int bits = 0;
    for (size_t i = 0; i < copy.size(); ++i) bits += __builtin_popcount(copy[i] ^ patched[i]);
    FUZZ_CHECK(bits <= 1, "setting random_accessible_vol changed %d bits", bits);
    // Only random_accessible_vol changed: the configuration is the same.
    FUZZ_CHECK(Mpeg4ASPCodec::sameVolHeader(copy.data(), n, patched.data(), n),
               "setting random_accessible_vol counts as another configuration");
    FUZZ_CHECK(Mpeg4ASPCodec::getVbvBufferSize(patched.data(), n) == vbv &&
                   Mpeg4ASPCodec::getBitRate(patched.data(), n) == rate &&
                   Mpeg4ASPCodec::getLowDelay(patched.data(), n) == low,
               "the patch changed another VOL field");
    return 0;
}
