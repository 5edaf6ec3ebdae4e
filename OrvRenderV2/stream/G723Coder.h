// The audio decoder of the Brantisk camera format: ITU-T G.726 ADPCM at
// 24 kbit/s (3-bit codes, 8000 samples a second) to 16-bit linear samples,
// computed as G.726 specifies (the adaptive quantiser's scale factors, the
// two-pole six-zero predictor in its floating-point form, tone and
// transition detection, adaptation speed control).
//
// Codes are packed least significant first: three bytes b0, b1, b2 form
// b0 + 256 b1 + 65536 b2, and code k is its bits 3k to 3k+2. A trailing byte
// holds codes 0 and 1, two trailing bytes codes 0 to 4.
#pragma once

#include <cstddef>
#include <cstdint>

class CG723Coder {
public:
    // The state record of one coder, as G.726 names it.
    struct State {
        std::int32_t yl;     // slow quantiser scale factor
        std::int16_t yu;     // fast quantiser scale factor
        std::int16_t dms;    // short-term average of F[I]
        std::int16_t dml;    // long-term average of F[I]
        std::int16_t ap;     // speed-control parameter
        std::int16_t a[2];   // pole predictor coefficients
        std::int16_t b[6];   // zero predictor coefficients
        std::int16_t pk[2];  // signs of the last two partial signals
        std::int16_t dq[6];  // last six quantised differences, floating-point form
        std::int16_t sr[2];  // last two reconstructed signals, floating-point form
        std::int8_t td;      // tone detected
    };

    CG723Coder();
    virtual ~CG723Coder();

    // Decodes n bytes into n * 8 / 3 samples and answers that number; with
    // no sample array only the number; -1, decoding nothing, when capacity
    // is smaller. The state carries over from call to call.
    int Decode(const std::uint8_t* packed, int byteCount, std::int16_t* samples, int capacity);

    // One 3-bit code to one sample.
    std::int16_t decodeCode(unsigned code);

    static void initialState(State& state);
    const State& decoderState() const { return decoder; }
    // Resumes decoding where another coder left off.
    void setDecoderState(const State& state) { decoder = state; }

private:
    State encoder;  // kept, as the recorder's coder keeps it; nothing encodes
    State decoder;
};
