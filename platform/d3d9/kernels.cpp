// Preparing a draw for the kernels, the scalar reference kernel, and the
// choice of variant (kernels.h).
#include "platform/d3d9/kernels.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/d3d9/d3d9_internal.h"

namespace zt_platform::d3d9::kernels {

// kernel_rows.cpp
RowKernel baselineRows();
// Null where the build has no AVX2 rows, so variants tests the pointer before it asks the
// processor.
RowKernel avx2Rows();
void decodeTexel(const TextureView& t, int x, int y, int channels, float* out);

namespace {

// Brings a texel index into [0, n), which needs n of at least 1. The index is a long long because
// onTexelGrid lets coordinates reach 2^40, beyond an int.
int addressOf(long long i, int n, bool wrap) {
    if (wrap) {
        const long long m = i % n;
        // C++ gives the remainder the sign of the dividend, hence the correction: i = -1 with n =
        // 4 leaves -1 and becomes 3.
        return static_cast<int>(m < 0 ? m + n : m);
    }
    return static_cast<int>(i < 0 ? 0 : i >= n ? n - 1 : i);
}

// The fetches of each kind: sampler, coordinate set, channels.
constexpr FetchSpec kFetchFixed[] = {{0, 0, 4}};
// The position of an entry is the index under which referenceRows finds its sample in s, so
// reordering a table changes what the arithmetic reads.
constexpr FetchSpec kFetchConverter[] = {{0, 0, 1}, {1, 1, 1}, {2, 1, 1}};
// New top, new bottom, old bottom, then the new and old top one line up
// (t4) and one line down (t3).
constexpr FetchSpec kFetchRgbDeinterlacer[] = {{0, 1, 3}, {1, 2, 3}, {3, 2, 3}, {0, 4, 3},
                                               {2, 4, 3}, {0, 3, 3}, {2, 3, 3}};
// Top Y, U, V; bottom Y, U, V; old bottom Y; new and old top Y one line up
// (t7) and one line down (t6).
constexpr FetchSpec kFetchYuvDeinterlacer[] = {{0, 2, 1}, {1, 3, 1}, {2, 3, 1}, {3, 4, 1}, {4, 5, 1}, {5, 5, 1},
                                               {7, 4, 1}, {0, 7, 1}, {6, 7, 1}, {0, 6, 1}, {6, 6, 1}};
// Both weavers repeat the leading entries of their deinterlacer's table, so a sample has the same
// index in either kind.
constexpr FetchSpec kFetchRgbWeaver[] = {{0, 1, 3}, {1, 2, 3}};
constexpr FetchSpec kFetchYuvWeaver[] = {{0, 2, 1}, {1, 3, 1}, {2, 3, 1}, {3, 4, 1}, {4, 5, 1}, {5, 5, 1}};

// --- the scalar reference -------------------------------------------------

float unit(float v) {
    // Written so that a NaN fails the comparison and becomes 0; the integer conversion in store
    // then gets a value within [0, 1].
    const float t = v > 0.0f ? v : 0.0f;
    return t < 1.0f ? t : 1.0f;
}
float magnitude(float v) { return v < 0.0f ? -v : v; }
float luma(const float* p) { return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]; }

// Tells the line parity from the fraction of a coordinate. With offset 0.25, coordinate 2.0 gives
// 0.25 and is even, 2.5 gives 0.75 and is odd. The sum is narrowed to float before the offset is
// added, a step that counts for bit equality.
bool odd(double at0, double step, int j, float offset) {
    const float v = static_cast<float>(at0 + step * j) + offset;
    return v - std::floor(v) > 0.5f;
}

void sample(const Fetch& f, int i, int j, float* out) {
    // What an unbound sampler reads, and what a linear fetch leaves in the channels it does not
    // carry.
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    if (!f.texture.bits) return;
    const RowTaps taps = rowTaps(f, j);
    float p00[4], p01[4], p10[4], p11[4];
    if (!f.linear) {
        decodeTexel(f.texture, f.x0[i], taps.y0, f.channels, out);
        return;
    }
    decodeTexel(f.texture, f.x0[i], taps.y0, f.channels, p00);
    decodeTexel(f.texture, f.x0[i], taps.y1, f.channels, p01);
    decodeTexel(f.texture, f.x1[i], taps.y0, f.channels, p10);
    decodeTexel(f.texture, f.x1[i], taps.y1, f.channels, p11);
    // Vertical first, then horizontal, in the order of the row kernels; swapping the two could
    // change the last bits. With left texels 0 and 1, right texels 1 and 1, taps.w 0.5 and wx
    // 0.25, a is 0.5, b is 1 and the result 0.625.
    for (int c = 0; c < f.channels; ++c) {
        const float a = p00[c] + taps.w * (p01[c] - p00[c]);
        const float b = p10[c] + taps.w * (p11[c] - p10[c]);
        out[c] = a + f.wx[i] * (b - a);
    }
}

// The offsets of luma and chroma are folded into the constants: y = 0.0625 with u = v = 0.5 comes
// out black, y = 1 with the same chroma white, the small excess in green being cut off by unit.
void yuv(float y, float u, float v, float* rgba) {
    const float l = 1.06666667f * y;
    rgba[0] = unit(l + 1.50133333f * v - 0.81733333f);
    rgba[1] = unit(l - 0.36853333f * u - 0.76469333f * v + 0.5f);
    rgba[2] = unit(l + 1.8976f * u - 1.01546667f);
    rgba[3] = 1.0f;
}

// True when the new bottom line may be shown as it is: either nothing moved in the three lines
// compared, or it is close to the top line above or below. With nb = 0.50, ob = 0.60 and ntUp =
// 0.53 the picture moved, yet the difference of 0.03 to the line above is under 0.04 and it
// weaves.
bool weaves(float nb, float ob, float ntUp, float otUp, float ntDown, float otDown) {
    const bool still = magnitude(nb - ob) < kStillThreshold && magnitude(ntUp - otUp) < kStillThreshold &&
                       magnitude(ntDown - otDown) < kStillThreshold;
    const bool similar = magnitude(nb - ntUp) < kSimilarThreshold || magnitude(nb - ntDown) < kSimilarThreshold;
    return still || similar;
}

float blendFactor(DWORD blend, float alpha) {
    switch (blend) {
        case D3DBLEND_ZERO: return 0.0f;
        case D3DBLEND_ONE: return 1.0f;
        case D3DBLEND_SRCALPHA: return alpha;
        // Every blend value not listed above lands here, D3DBLEND_INVSRCALPHA among them.
        default: return 1.0f - alpha;
    }
}

// Here i and j count from the job's first covered pixel, since job.target already points at it.
// The colour in rgba is changed in place when the job blends.
void store(const DrawJob& job, int i, int j, float* rgba) {
    std::uint8_t* row = job.target + static_cast<std::ptrdiff_t>(job.targetPitch) * j;
    if (job.blend) {
        float d[4];
        const TextureView t{job.target, job.targetPitch, job.x0 + job.width, 0, job.targetFormat};
        decodeTexel(t, i, j, 4, d);
        // Both factors come from the source alpha and are fixed before the loop overwrites rgba.
        // With D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA and alpha 0.25, red 1 over red 0 gives
        // 0.25.
        const float s = blendFactor(job.srcBlend, rgba[3]), k = blendFactor(job.destBlend, rgba[3]);
        for (int c = 0; c < 4; ++c) rgba[c] = unit(rgba[c] * s + d[c] * k);
    }
    // Rounds to the nearest step by adding a half and truncating: 0.5 of 255 is 127.5 and becomes
    // 128. A full 1.0 gives 255.5 and truncates to 255, so a channel cannot spill into its
    // neighbour's bits.
    auto q = [&](int c, float max) { return static_cast<std::uint32_t>(unit(rgba[c]) * max + 0.5f); };
    switch (job.targetFormat) {
        case D3DFMT_X8R8G8B8:
        case D3DFMT_A8R8G8B8: {
            // The unused byte of the X format is written as 0, not kept from the target; the X1
            // format below treats its top bit the same way.
            const std::uint32_t a = job.targetFormat == D3DFMT_A8R8G8B8 ? q(3, 255.0f) : 0u;
            reinterpret_cast<std::uint32_t*>(row)[i] =
                (a << 24) | (q(0, 255.0f) << 16) | (q(1, 255.0f) << 8) | q(2, 255.0f);
            return;
        }
        case D3DFMT_A2R10G10B10:
            reinterpret_cast<std::uint32_t*>(row)[i] =
                (q(3, 3.0f) << 30) | (q(0, 1023.0f) << 20) | (q(1, 1023.0f) << 10) | q(2, 1023.0f);
            return;
        case D3DFMT_A1R5G5B5:
        case D3DFMT_X1R5G5B5:
            reinterpret_cast<std::uint16_t*>(row)[i] =
                static_cast<std::uint16_t>(((job.targetFormat == D3DFMT_A1R5G5B5 ? q(3, 1.0f) : 0u) << 15) |
                                           (q(0, 31.0f) << 10) | (q(1, 31.0f) << 5) | q(2, 31.0f));
            return;
        case D3DFMT_R5G6B5:
            reinterpret_cast<std::uint16_t*>(row)[i] =
                static_cast<std::uint16_t>((q(0, 31.0f) << 11) | (q(1, 63.0f) << 5) | q(2, 31.0f));
            return;
        // A format without a case leaves the pixel as it was.
        default: return;
    }
}

// Computes each pixel on its own from the prepared tables. It needs no scratch, so that parameter
// stays unnamed; it is there to match RowKernel.
void referenceRows(const DrawJob& job, int begin, int end, float*) {
    float s[kMaxFetches][4];
    for (int j = begin; j < end; ++j) {
        // Parity depends on the row alone. A job prepared without these coordinate sets has zeros
        // here, which count as even.
        const bool oddRow = odd(job.parityAt0, job.parityStep, j, 0.25f);
        const bool oddHalf = odd(job.halfParityAt0, job.halfParityStep, j, 0.125f);
        for (int i = 0; i < job.width; ++i) {
            for (int f = 0; f < job.fetches; ++f) sample(job.fetch[f], i, j, s[f]);
            float out[4];
            switch (job.kind) {
                case kYuvToRgb: yuv(s[0][0], s[1][0], s[2][0], out); break;
                case kRgbWeaver:
                    std::copy(s[oddRow ? 1 : 0], s[oddRow ? 1 : 0] + 3, out);
                    out[3] = 1.0f;
                    break;
                case kYuvWeaver: yuv(s[oddRow ? 3 : 0][0], s[oddHalf ? 4 : 1][0], s[oddHalf ? 5 : 2][0], out); break;
                case kRgbDeinterlacer: {
                    // The test runs on odd rows only, because an even row shows the new top field
                    // whatever its outcome.
                    const bool weave =
                        oddRow && weaves(luma(s[1]), luma(s[2]), luma(s[3]), luma(s[4]), luma(s[5]), luma(s[6]));
                    std::copy(s[weave ? 1 : 0], s[weave ? 1 : 0] + 3, out);
                    out[3] = 1.0f;
                    break;
                }
                case kYuvDeinterlacer: {
                    // Decided from luma alone and on every row: the chroma lines follow oddHalf,
                    // which can be odd where oddRow is even, and they need the same answer.
                    const bool weave = weaves(s[3][0], s[6][0], s[7][0], s[8][0], s[9][0], s[10][0]);
                    yuv(oddRow && weave ? s[3][0] : s[0][0], oddHalf && weave ? s[4][0] : s[1][0],
                        oddHalf && weave ? s[5][0] : s[2][0], out);
                    break;
                }
                default: std::copy(s[0], s[0] + 4, out); break;
            }
            store(job, i, j, out);
        }
    }
}

// A texel coordinate to 1/65536 of a texel, as texture units address in
// fixed point: a pixel centre that falls on a texel centre reads that texel
// alone, whatever rounding the interpolation of the coordinates left.
// Coordinates beyond 2^40 texels, far past any texture, stop there.
double onTexelGrid(double t) {
    // This is 2^40. The bound also keeps the later conversion of the floor to long long in range.
    // The snapping matters just below a texel: 2.9999999 becomes 3.0, so floor gives texel 3 with
    // weight 0 instead of texel 2 with a weight near 1.
    constexpr double kFar = 1099511627776.0;
    return std::nearbyint(std::clamp(t, -kFar, kFar) * 65536.0) / 65536.0;
}

// Finds the stretch of columns that can be read from contiguous texels. Columns reading texels 0,
// 0, 1, 1, 2, 2 with equal weights repeat with period 2. A clamped edge or a wrap breaks the
// advance by one texel and so ends the run.
void findPeriodicRun(int n, Fetch* f) {
    f->period = f->runBegin = f->runGroups = 0;
    for (int period = 1; period <= 2; ++period) {
        // The longest span [begin, i) whose columns from begin + period on
        // each repeat the one a period before; a column that does not
        // ends it and the next starts a period before that column's
        // successor.
        int bestBegin = 0, bestEnd = 0;
        // Goes one past the last column so that a run reaching the right edge is closed and
        // compared like the others.
        for (int i = period, begin = 0; i <= n; ++i) {
            const bool repeats = i < n && f->x0[i] == f->x0[i - period] + 1 && f->x1[i] == f->x1[i - period] + 1 &&
                                 f->wx[i] == f->wx[i - period];
            if (repeats) continue;
            if (i - begin > bestEnd - bestBegin) {
                bestBegin = begin;
                bestEnd = i;
            }
            begin = i - period + 1;
        }
        const int groups = (bestEnd - bestBegin) / period;
        // Candidates are compared by columns covered, and strictly, so period 1 keeps a tie. Eight
        // groups are the least accepted: 8 columns for period 1, 16 for period 2. An incomplete
        // last group has been dropped by the division.
        if (groups * period > f->runGroups * std::max(f->period, 1) && groups >= 8) {
            f->period = period;
            f->runBegin = bestBegin;
            f->runGroups = groups;
        }
    }
}

}  // namespace

RowTaps rowTaps(const Fetch& f, int row) {
    // Computed from the row number rather than by adding up steps, so a row gets the same taps
    // whichever band of rows it is run in.
    const double t = onTexelGrid(f.rowAt0 + f.rowStep * row);
    const double base = std::floor(t);
    const long long i0 = static_cast<long long>(base);
    RowTaps taps;
    // With t = 2.25 and linear filtering the rows are 2 and 3 with weight 0.25; in a clamped
    // texture of height 3 both become row 2.
    taps.y0 = addressOf(i0, f.texture.height, f.wrapV);
    if (f.linear) {
        taps.y1 = addressOf(i0 + 1, f.texture.height, f.wrapV);
        taps.w = static_cast<float>(t - base);
    } else {
        taps.y1 = taps.y0;
    }
    return taps;
}

std::size_t scratchFloats(const DrawJob& job) {
    // Widths are rounded up to a multiple of 16 floats: 100 becomes 112. Three fetches at that
    // width with a widest texture of 64 need (12 + 8) * 112 + 8 * 64 = 2752 floats.
    const std::size_t stride = (static_cast<std::size_t>(job.width) + 15) & ~std::size_t{15};
    const std::size_t texStride = (static_cast<std::size_t>(job.widestTexture) + 15) & ~std::size_t{15};
    return (4 * static_cast<std::size_t>(job.fetches) + 8) * stride + 8 * texStride;
}

// The caller's array must have room for three pointers. The list is filled once, inside the
// initialiser of count, which C++ runs under a guard when several threads arrive together.
int variants(const Variant** out) {
    static const Variant kAvx2{"avx2", avx2Rows()};
    static const Variant kBaseline{"baseline", baselineRows()};
    static const Variant kScalar{"scalar", &referenceRows};
    static const Variant* list[3];
    static const int count = [] {
        int n = 0;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        // Lets the query below work even when this runs before the program's constructors have.
        __builtin_cpu_init();
        if (kAvx2.rows && __builtin_cpu_supports("avx2")) list[n++] = &kAvx2;
#endif
        list[n++] = &kBaseline;
        list[n++] = &kScalar;
        return n;
    }();
    for (int i = 0; i < count; ++i) out[i] = list[i];
    return count;
}

const Variant& chosen() {
    static const Variant* best = [] {
        const Variant* all[3];
        variants(all);
        // The list is sorted best first and holds at least the baseline and scalar entries, so the
        // first one exists.
        return all[0];
    }();
    return *best;
}

// Returns the number of entries, which must stay within kMaxFetches; the YUV deinterlacer uses all
// 11. An unlisted kind gets the fixed-function table.
int fetchSpecs(int kind, const FetchSpec** specs) {
    switch (kind) {
        case kYuvToRgb: *specs = kFetchConverter; return static_cast<int>(std::size(kFetchConverter));
        case kRgbDeinterlacer:
            *specs = kFetchRgbDeinterlacer;
            return static_cast<int>(std::size(kFetchRgbDeinterlacer));
        case kYuvDeinterlacer:
            *specs = kFetchYuvDeinterlacer;
            return static_cast<int>(std::size(kFetchYuvDeinterlacer));
        case kRgbWeaver: *specs = kFetchRgbWeaver; return static_cast<int>(std::size(kFetchRgbWeaver));
        case kYuvWeaver: *specs = kFetchYuvWeaver; return static_cast<int>(std::size(kFetchYuvWeaver));
        default: *specs = kFetchFixed; return static_cast<int>(std::size(kFetchFixed));
    }
}

// Leaves out untouched when it returns false. On success the target, its pitch and format, and the
// blend state hold their defaults and are the caller's to set before run. The fetches point into
// out's own vectors, so a copy of the PreparedDraw would still refer to the original's tables.
bool prepareDraw(int kind, const QuadVertex quad[4], int sets, const SamplerInput samplers[kSamplers], int targetWidth,
                 int targetHeight, PreparedDraw* out) {
    // Pixel centres lie on integer positions; a centre on the left or top
    // edge is covered, one on the right or bottom edge is not.
    // Positions (finite, as the device checks) far off the target count
    // as just off it.
    const double xl = quad[0].x, xr = quad[1].x, yt = quad[0].y, yb = quad[2].y;
    const auto pixelOf = [](double p, int extent) {
        // Clamped before the conversion, as a far position would not fit an int. Rounding up
        // serves both edges: a left edge at 1.0 starts at pixel 1, while a right edge at 4.0 ends
        // before pixel 4.
        return static_cast<int>(std::ceil(std::clamp(p, -1.0, extent + 1.0)));
    };
    // Taking the smaller and larger edge allows a mirrored quad; xl and xr keep their order, so
    // the coordinates run backwards with it.
    const int cx0 = std::max(0, pixelOf(std::min(xl, xr), targetWidth));
    const int cx1 = std::min(targetWidth, pixelOf(std::max(xl, xr), targetWidth));
    const int cy0 = std::max(0, pixelOf(std::min(yt, yb), targetHeight));
    const int cy1 = std::min(targetHeight, pixelOf(std::max(yt, yb), targetHeight));
    // From here on xr - xl and yb - yt are not zero, and the lambdas below divide by them.
    if (cx0 >= cx1 || cy0 >= cy1 || xl == xr || yt == yb) return false;
    DrawJob& job = out->job;
    job = DrawJob{};
    job.kind = kind;
    job.x0 = cx0;
    job.y0 = cy0;
    job.width = cx1 - cx0;
    job.height = cy1 - cy0;
    const int n = job.width;

    // Coordinate set k at column i and row j, linear along each axis.
    auto uAt = [&](int k, double i) { return quad[0].u[k] + (quad[1].u[k] - quad[0].u[k]) * (i - xl) / (xr - xl); };
    // Taken from corners 0 and 2, as u is from 0 and 1. Corner 3 is not read: the quad is treated
    // as an upright rectangle with coordinates linear along each axis.
    auto vAt = [&](int k, double j) { return quad[0].v[k] + (quad[2].v[k] - quad[0].v[k]) * (j - yt) / (yb - yt); };
    auto vStep = [&](int k) { return (quad[2].v[k] - quad[0].v[k]) / (yb - yt); };
    if (sets > 0) {
        job.parityAt0 = vAt(0, cy0);
        job.parityStep = vStep(0);
    }
    if (sets > 1) {
        job.halfParityAt0 = vAt(1, cy0);
        job.halfParityStep = vStep(1);
    }

    const FetchSpec* specs = nullptr;
    job.fetches = fetchSpecs(kind, &specs);
    // Sized once, before pointers into it are handed out, since growing it later would move the
    // tables. Each fetch owns 2n entries, x0 followed by x1; the zero fill is what a skipped fetch
    // reads.
    out->columns.assign(2 * static_cast<std::size_t>(n) * job.fetches, 0);
    out->weights.assign(static_cast<std::size_t>(n) * job.fetches, 0.0f);
    for (int f = 0; f < job.fetches; ++f) {
        Fetch& fetch = job.fetch[f];
        const SamplerInput& s = samplers[specs[f].sampler];
        const int k = specs[f].coordinateSet;
        fetch.channels = specs[f].channels;
        fetch.texture = s.texture;
        int* x0 = out->columns.data() + 2 * static_cast<std::size_t>(n) * f;
        int* x1 = x0 + n;
        float* wx = out->weights.data() + static_cast<std::size_t>(n) * f;
        fetch.x0 = x0;
        fetch.x1 = x1;
        fetch.wx = wx;
        if (!s.texture.bits || k >= sets) {
            // A set the vertices do not carry reads as 0 (a fetch of texel 0).
            if (!s.texture.bits) fetch.texture.bits = nullptr;
            // A height of 0 would make addressOf clamp to row -1.
            fetch.texture.height = std::max(1, s.texture.height);
            continue;
        }
        const double w = s.texture.width, h = s.texture.height;
        // Magnification when the quad spans at most one texel per pixel on
        // both axes, minification otherwise.
        const double du = std::fabs((quad[1].u[k] - quad[0].u[k]) / (xr - xl)) * w;
        const double dv = std::fabs(vStep(k)) * h;
        // Exactly one texel per pixel still counts as magnification. A 1920 texel picture drawn
        // across 1280 pixels has du = 1.5 and takes the minification filter.
        fetch.linear = du <= 1.0 && dv <= 1.0 ? s.magLinear : s.minLinear;
        fetch.wrapV = s.wrapV;
        // Texel centres lie at halves, so linear filtering shifts by 0.5: a coordinate of 3.5
        // texels becomes 3.0 and reads texel 3 alone.
        const double half = fetch.linear ? 0.5 : 0.0;
        bool identity = true;
        for (int i = 0; i < n; ++i) {
            const double t = onTexelGrid(uAt(k, cx0 + i) * w - half);
            const double base = std::floor(t);
            const auto i0 = static_cast<long long>(base);
            x0[i] = addressOf(i0, s.texture.width, s.wrapU);
            x1[i] = fetch.linear ? addressOf(i0 + 1, s.texture.width, s.wrapU) : x0[i];
            wx[i] = fetch.linear ? static_cast<float>(t - base) : 0.0f;
            // Comparing i0 with x0[i] rules out columns that were clamped or wrapped, even where
            // the resulting indices happen to be consecutive.
            identity = identity && wx[i] == 0.0f && x0[i] == x0[0] + i && i0 == x0[i];
        }
        fetch.identity = identity && x0[0] + n <= s.texture.width;
        if (!fetch.identity) findPeriodicRun(n, &fetch);
        fetch.rowAt0 = vAt(k, cy0) * h - half;
        fetch.rowStep = vStep(k) * h;
        // Sizes the texture part of the scratch in scratchFloats.
        job.widestTexture = std::max(job.widestTexture, s.texture.width);
    }
    return true;
}

void run(const DrawJob& job) {
    const RowKernel rows = chosen().rows;
    const std::size_t floats = scratchFloats(job);
    parallelRows(job.height, 16, [&](int begin, int end) {
        // Allocated inside the callback, so bands running at the same time do not share it. Its
        // contents start undefined, and a kernel must write before it reads.
        std::unique_ptr<float[]> scratch(new float[floats]);
        rows(job, begin, end, scratch.get());
    });
}

}  // namespace zt_platform::d3d9::kernels
