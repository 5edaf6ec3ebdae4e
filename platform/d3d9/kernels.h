// Internal to the software Direct3D: the pixel kernels of DrawPrimitive.
//
// A draw covers a rectangle of the render target. Each kind of program (and
// the fixed-function pass) reads its samplers at fixed coordinate sets
// (fetchSpecs), computes every covered pixel from those samples in float32
// arithmetic and writes it in the target's format, blended when the draw
// says so. The device prepares the draw (prepareDraw: which texels each
// covered column and row reads, with what weight); the kernels only run
// rows of it.
//
// Three variants compute the same bits: AVX2 and SSE2 ("baseline") row
// kernels written for the vectoriser (vertical pass over texture rows, then a
// horizontal pass through column tables, then the kind's arithmetic over
// whole rows), and a scalar reference that computes one pixel at a time.
// No contraction into fused multiply-adds, and the same order of operations
// everywhere, so the three agree exactly.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3dx9.h"

namespace zt_platform::d3d9::kernels {

inline constexpr int kMaxFetches = 11;
inline constexpr int kCoordinateSets = 8;
inline constexpr int kSamplers = 8;

// The still and similar thresholds of the deinterlacers (strict).
inline constexpr float kStillThreshold = 0.03f;
inline constexpr float kSimilarThreshold = 0.04f;

// A texture as a kernel reads it.
struct TextureView {
    const std::uint8_t* bits = nullptr;  // null: an unbound sampler, read as (0, 0, 0, 1)
    int pitch = 0;
    int width = 0;
    int height = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
};

// One read of a sampler at one coordinate set over the covered pixels.
struct Fetch {
    TextureView texture;
    bool linear = false;
    bool wrapV = false;
    int channels = 1;  // 1: red; 3: red, green, blue; 4: and alpha
    // Column i of the covered span reads texel columns x0[i] and (linear)
    // x1[i], the latter with weight wx[i]; identity: x0[i] = x0[0] + i and
    // no weight, so whole runs are read as they lie.
    const int* x0 = nullptr;
    const int* x1 = nullptr;
    const float* wx = nullptr;
    bool identity = false;
    // Columns [runBegin, runBegin + period * runGroups) repeat with the
    // period (1 or 2; 0: no such run): column i + period reads the texels
    // after those of column i with the same weight, so the run is read
    // from contiguous texels (a picture of the same width shifted, or one
    // of half the width doubled) rather than through the tables.
    int period = 0;
    int runBegin = 0;
    int runGroups = 0;
    // The texel-space row coordinate at the first covered row and its step
    // per row (the -0.5 of linear filtering already applied).
    double rowAt0 = 0;
    double rowStep = 0;
};

// The texel rows one covered row reads, and the weight of the second.
struct RowTaps {
    int y0 = 0;
    int y1 = 0;
    float w = 0;
};
RowTaps rowTaps(const Fetch& fetch, int row);

struct DrawJob {
    int kind = kNoShaderKind;
    int x0 = 0, y0 = 0, width = 0, height = 0;  // covered pixels of the target
    Fetch fetch[kMaxFetches];
    int fetches = 0;
    // The row-constant coordinates t0.v and t1.v (line parities) at the
    // first covered row and per row.
    double parityAt0 = 0, parityStep = 0;
    double halfParityAt0 = 0, halfParityStep = 0;
    std::uint8_t* target = nullptr;  // the pixel (x0, y0)
    int targetPitch = 0;
    D3DFORMAT targetFormat = D3DFMT_UNKNOWN;
    bool blend = false;
    DWORD srcBlend = D3DBLEND_ONE;
    DWORD destBlend = D3DBLEND_ZERO;
    int widestTexture = 0;  // texels of the widest row any fetch reads
};

// The floats a row kernel needs as scratch for one job.
std::size_t scratchFloats(const DrawJob& job);

// Rows [begin, end) of the covered span (0 is the job's y0).
using RowKernel = void (*)(const DrawJob& job, int begin, int end, float* scratch);

struct Variant {
    const char* name;  // "avx2", "baseline", "scalar"
    RowKernel rows;
};
// The variants this processor runs, the best first and the scalar
// reference last; answers their number.
int variants(const Variant** out);
// The best variant, chosen once.
const Variant& chosen();

// Which sampler each read of a kind uses, at which coordinate set, with how
// many channels, in the order its kernel takes them.
struct FetchSpec {
    int sampler;
    int coordinateSet;
    int channels;
};
int fetchSpecs(int kind, const FetchSpec** specs);

// What the device gives prepareDraw: the quad, the bound textures and their
// sampler states.
struct QuadVertex {
    float x, y;
    float u[kCoordinateSets], v[kCoordinateSets];
};
struct SamplerInput {
    TextureView texture;
    bool magLinear = false, minLinear = false;
    bool wrapU = false, wrapV = false;
};
struct PreparedDraw {
    DrawJob job;
    std::vector<int> columns;  // the x0 and x1 tables of every fetch
    std::vector<float> weights;
};
// The job of drawing the quad (corners in strip order: top-left,
// top-right, bottom-left, bottom-right) with `sets` coordinate sets into a
// target of targetWidth x targetHeight; false when it covers no pixel.
bool prepareDraw(int kind, const QuadVertex quad[4], int sets, const SamplerInput samplers[kSamplers], int targetWidth,
                 int targetHeight, PreparedDraw* out);

// Runs the job on the pool with the chosen variant.
void run(const DrawJob& job);

}  // namespace zt_platform::d3d9::kernels
