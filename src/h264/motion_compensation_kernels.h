#pragma once

// The block kernels behind PredictLumaBlock and PredictChromaBlock, one
// table per instruction set. A kernel predicts from `src`, the reference
// sample at the block's integer position, and reads only the support its
// fractional position needs:
//   luma:   columns -2 .. w+2 when xFrac != 0, else 0 .. w-1;
//           rows -2 .. h+2 when yFrac != 0, else 0 .. h-1;
//   chroma: columns 0 .. w when xFrac != 0, else 0 .. w-1;
//           rows 0 .. h when yFrac != 0, else 0 .. h-1.
// So a block whose support lies inside the plane reads the plane directly,
// and the caller builds a clamped copy of the support for any other block.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hexar::h264 {

using LumaKernel = void (*)(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                            ptrdiff_t dstStride, int h);
using ChromaKernel = void (*)(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst,
                              ptrdiff_t dstStride, int h, int xFrac, int yFrac);

struct MotionKernels {
    const char* name = "";
    // [w >> 3 for w = 4, 8, 16][yFrac * 4 + xFrac]; h is 4, 8 or 16.
    LumaKernel luma[3][16] = {};
    // [w >> 2 for w = 2, 4, 8]; h is 2, 4 or 8; fractions 0 .. 7.
    ChromaKernel chroma[3] = {};
};

// Portable C++; the result every other table must match.
const MotionKernels& PlainMotionKernels();
// SSE2 and AVX2 versions; nullptr when not built for x86-64 or when this
// processor lacks the instruction set.
const MotionKernels* Sse2MotionKernels();
const MotionKernels* Avx2MotionKernels();
// The tables this processor runs, plain first (kernel_versions.h).
std::vector<const MotionKernels*> MotionKernelVersions();
// The widest of them, chosen once.
const MotionKernels& ActiveMotionKernels();

}  // namespace hexar::h264
