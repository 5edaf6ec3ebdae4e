// The AVX2 and baseline row kernels: kernel_rows.inc compiled twice, the
// second time for AVX2 (every header is included before the target
// changes, so what they define keeps the baseline target).
#include <cstddef>
#include <cstdint>

#include "platform/d3d9/d3d9_internal.h"
#include "platform/d3d9/kernels.h"

namespace zt_platform::d3d9::kernels {

namespace baseline {
#include "platform/d3d9/kernel_rows.inc"
}  // namespace baseline

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZT_D3D_AVX2 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
#include "platform/d3d9/kernel_rows.inc"
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

RowKernel baselineRows() { return &baseline::rows; }
#ifdef ZT_D3D_AVX2
RowKernel avx2Rows() { return &avx2::rows; }
#else
RowKernel avx2Rows() { return nullptr; }
#endif

// The scalar reference reads single texels through the baseline decoder.
void decodeTexel(const TextureView& t, int x, int y, int channels, float* out) {
    baseline::decodeRun(t, y, x, 1, channels, out, out + 1, out + 2, out + 3);
}

}  // namespace zt_platform::d3d9::kernels
