/*
 * Turns packed 3-bit ADPCM codes into 16-bit samples. Decode unpacks groups of up to three bytes
 * and passes each code to decodeCode, which estimates the signal from the stored history, adds the
 * difference the code stands for, and then adapts the state for the next code. A sample therefore
 * depends on the codes before it, and they must come in order. The adaptation reads old values
 * before it overwrites them, so the order of its steps is part of the result.
 */
#include "G723Coder.h"

#include <cstdlib>

namespace {

// Quantiser tables of the 24 kbit/s coder, indexed by the 3-bit code: the
// log of the reconstructed difference (DQLN), the scale-factor multiplier
// W[I] and the speed-control function F[I].
const int kDqln[8] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
// The tables are symmetric: code c and code 7 - c share an entry, because bit 2 is the sign and
// the negative codes run backwards.
const int kW[8] = {-128, 960, 4384, 18624, 18624, 4384, 960, -128};
const int kF[8] = {0, 0x200, 0x400, 0xE00, 0xE00, 0x400, 0x200, 0};

// The number of bits value needs, at most 15 (the exponent of the
// floating-point forms).
int exponentOf(int value) {
    int e = 0;
    while (e < 15 && value >= (1 << e)) ++e;
    return e;
}

// FMULT: a predictor coefficient times a signal in floating-point form.
int fmult(int an, int srn) {
    // The coefficient is brought to a 6-bit mantissa and an exponent like the signal's.
    // Coefficient 4096 and signal 100 (stored as 498: exponent 7, mantissa 50) give 206, about
    // twice the signal, which is why decodeCode halves its sums.
    const int anmag = an > 0 ? an : ((-an) & 0x1FFF);
    const int anexp = exponentOf(anmag) - 6;
    const int anmant = anmag == 0 ? 32 : anexp >= 0 ? anmag >> anexp : anmag << -anexp;
    const int wanexp = anexp + ((srn >> 6) & 0xF) - 13;
    const int wanmant = (anmant * (srn & 0x3F) + 0x30) >> 4;
    const int product = wanexp >= 0 ? (wanmant << wanexp) & 0x7FFF : wanmant >> -wanexp;
    return (an ^ srn) < 0 ? -product : product;
}

// A magnitude in the 4-bit exponent, 6-bit mantissa form, negative values
// offset by -0x400 (FLOAT A and FLOAT B).
std::int16_t toFloat(int magnitude, bool negative) {
    const int e = exponentOf(magnitude);
    // Taking off 0x400 leaves the low ten bits alone, so fmult reads exponent and mantissa the
    // same way for both signs and takes the sign from the number itself.
    const int f = (e << 6) + ((magnitude << 6) >> e);
    return static_cast<std::int16_t>(negative ? f - 0x400 : f);
}

}  // namespace

void CG723Coder::initialState(State& s) {
    // The slow factor is kept at 64 times the scale of the fast one: 34816 is 544 * 64.
    s.yl = 34816;
    s.yu = 544;
    s.dms = s.dml = s.ap = 0;
    s.a[0] = s.a[1] = 0;
    for (std::int16_t& v : s.b) v = 0;
    s.pk[0] = s.pk[1] = 0;
    // 32 is the floating-point form of zero, exponent 0 with mantissa 32; toFloat(0) would give 0
    // instead.
    for (std::int16_t& v : s.dq) v = 32;
    s.sr[0] = s.sr[1] = 32;
    s.td = 0;
}

CG723Coder::CG723Coder() {
    initialState(encoder);
    initialState(decoder);
}

CG723Coder::~CG723Coder() = default;

int CG723Coder::Decode(const std::uint8_t* packed, int byteCount, std::int16_t* samples, int capacity) {
    if (byteCount <= 0) return 0;
    const int count = byteCount * 8 / 3;
    if (samples == nullptr) return count;
    if (capacity < count || packed == nullptr) return -1;
    int produced = 0;
    for (int at = 0; at < byteCount; at += 3) {
        const int left = byteCount - at;
        std::uint32_t group = packed[at];
        if (left > 1) group |= static_cast<std::uint32_t>(packed[at + 1]) << 8;
        if (left > 2) group |= static_cast<std::uint32_t>(packed[at + 2]) << 16;
        // Matches the count above: 5 bytes make 8 codes and then 5, and 5 * 8 / 3 is 13. Bits left
        // over in a short group are ignored.
        const int codes = left >= 3 ? 8 : left == 2 ? 5 : 2;
        for (int k = 0; k < codes; ++k) samples[produced++] = decodeCode((group >> (3 * k)) & 7);
    }
    return produced;
}

std::int16_t CG723Coder::decodeCode(unsigned code) {
    State& s = decoder;
    code &= 7;

    // Signal estimate: six zeros (SEZ) and two poles (SE).
    int sezi = 0;
    for (int i = 0; i < 6; ++i) sezi += fmult(s.b[i] >> 2, s.dq[i]);
    const int sei = sezi + fmult(s.a[0] >> 2, s.sr[0]) + fmult(s.a[1] >> 2, s.sr[1]);
    const int se = sei >> 1;
    const int sez = sezi >> 1;

    // Quantiser scale factor: the fast and slow factors mixed by AL.
    int y = s.ap >= 256 ? s.yu : s.yl >> 6;
    if (s.ap < 256) {
        // AL runs from 0 to 63 here. The 0x3F added for a negative product makes the shift round
        // toward zero, as it does for a positive one.
        const int dif = s.yu - (s.yl >> 6);
        const int al = s.ap >> 2;
        if (dif > 0)
            y += (dif * al) >> 6;
        else if (dif < 0)
            y += (dif * al + 0x3F) >> 6;
    }

    // Reconstructed difference DQ in sign-magnitude form.
    const bool negative = (code & 4) != 0;
    // Adding logarithms scales the difference. In a fresh state y is 544, so code 2 gives 273 +
    // 136 = 409: exponent 3, mantissa 153, magnitude 9.
    const int dql = kDqln[code] + (y >> 2);
    int dq;
    if (dql < 0) {
        // A negative zero keeps its sign bit, which the zero predictor's update and history below
        // still use.
        dq = negative ? -0x8000 : 0;
    } else {
        const int dex = (dql >> 7) & 15;
        const int dqt = 128 + (dql & 127);
        const int magnitude = (dqt << 7) >> (14 - dex);
        dq = negative ? magnitude - 0x8000 : magnitude;
    }

    const int sr = dq < 0 ? se - (dq & 0x3FFF) : se + dq;
    const int dqsez = sr - se + sez;

    // ---- adaptation ----
    const int pk0 = dqsez < 0 ? 1 : 0;
    const int mag = dq & 0x7FFF;

    // Transition detection against the slow scale factor.
    const int ylint = s.yl >> 15;
    const int ylfrac = (s.yl >> 10) & 0x1F;
    // The threshold is three quarters of the slow factor taken out of the log domain: 34816 gives
    // 68, then 51.
    const int thr1 = (32 + ylfrac) << ylint;
    const int thr2 = ylint > 9 ? 31 << 10 : thr1;
    const int dqthr = (thr2 + (thr2 >> 1)) >> 1;
    const bool tr = s.td != 0 && mag > dqthr;

    int yu = y + ((kW[code] - y) >> 5);
    if (yu < 544) yu = 544;
    if (yu > 5120) yu = 5120;
    s.yu = static_cast<std::int16_t>(yu);
    // Moves a 64th of the way toward the fast factor; with yl at 64 * yu it stands still.
    s.yl += yu + ((-s.yl) >> 6);

    int a2p = 0;
    if (tr) {
        s.a[0] = s.a[1] = 0;
        for (std::int16_t& v : s.b) v = 0;
    } else {
        const int pks1 = pk0 ^ s.pk[0];
        // The second pole goes first: it needs the old a[0], and the limit of the new a[0] depends
        // on it. Each coefficient leaks a little toward zero before its sign-driven step.
        a2p = s.a[1] - (s.a[1] >> 7);
        if (dqsez != 0) {
            const int fa1 = pks1 ? s.a[0] : -s.a[0];
            if (fa1 < -8191)
                a2p -= 0x100;
            else if (fa1 > 8191)
                a2p += 0xFF;
            else
                a2p += fa1 >> 5;
            if (pk0 ^ s.pk[1]) {
                // The outer comparisons fold the limit of 12288 either way into the step of 0x80:
                // -12160 less 128 is exactly -12288.
                if (a2p <= -12160)
                    a2p = -12288;
                else if (a2p >= 12416)
                    a2p = 12288;
                else
                    a2p -= 0x80;
            } else if (a2p <= -12416) {
                a2p = -12288;
            } else if (a2p >= 12160) {
                a2p = 12288;
            } else {
                a2p += 0x80;
            }
        }
        s.a[1] = static_cast<std::int16_t>(a2p);

        int a1 = s.a[0] - (s.a[0] >> 8);
        if (dqsez != 0) a1 += pks1 == 0 ? 192 : -192;
        const int a1ul = 15360 - a2p;
        if (a1 < -a1ul) a1 = -a1ul;
        if (a1 > a1ul) a1 = a1ul;
        s.a[0] = static_cast<std::int16_t>(a1);

        for (int i = 0; i < 6; ++i) {
            int b = s.b[i] - (s.b[i] >> 8);
            // A weight grows when the new difference and the stored one have the same sign, so the
            // history may shift only after this loop.
            if (mag != 0) b += (dq ^ s.dq[i]) >= 0 ? 128 : -128;
            s.b[i] = static_cast<std::int16_t>(b);
        }
    }

    for (int i = 5; i > 0; --i) s.dq[i] = s.dq[i - 1];
    s.dq[0] = mag == 0 ? static_cast<std::int16_t>(dq >= 0 ? 0x20 : 0xFC20 - 0x10000) : toFloat(mag, dq < 0);

    s.sr[1] = s.sr[0];
    if (sr == 0)
        s.sr[0] = 0x20;
    else if (sr > 0)
        s.sr[0] = toFloat(sr, false);
    else if (sr > -32768)
        s.sr[0] = toFloat(-sr, true);
    else
        s.sr[0] = static_cast<std::int16_t>(0xFC20 - 0x10000);

    s.pk[1] = s.pk[0];
    s.pk[0] = static_cast<std::int16_t>(pk0);

    // Tone detection, then adaptation speed control.
    s.td = tr ? 0 : a2p < -11776 ? 1 : 0;
    // The short average moves by a 32nd, the long one by a 128th at four times the scale. When
    // they differ by an eighth or more, ap climbs toward 0x200, and from 256 on the fast factor
    // alone is used.
    s.dms = static_cast<std::int16_t>(s.dms + ((kF[code] - s.dms) >> 5));
    s.dml = static_cast<std::int16_t>(s.dml + (((kF[code] << 2) - s.dml) >> 7));
    if (tr)
        s.ap = 256;
    else if (y < 1536 || s.td == 1 || std::abs((s.dms << 2) - s.dml) >= (s.dml >> 3))
        s.ap = static_cast<std::int16_t>(s.ap + ((0x200 - s.ap) >> 4));
    else
        s.ap = static_cast<std::int16_t>(s.ap + ((-s.ap) >> 4));

    // Back to 16-bit scale with saturation: the magnitude 9 from a fresh state becomes sample 36.
    const int out = sr << 2;
    return static_cast<std::int16_t>(out > 32767 ? 32767 : out < -32768 ? -32768 : out);
}
