#pragma once

// The versions behind AddInverseTransform4x4, AddInverseTransform4x4Pair and
// AddInverseTransformDcOnly: the plain ones (a pair is two plain blocks) are
// the reference the vector ones are tested against. SSE2 is part of every
// x86-64 processor, so it is chosen when compiling; the AVX2 pair is chosen
// at run time.

#include <cstddef>
#include <cstdint>

namespace hexar::h264 {

void AddInverseTransform4x4Plain(const int16_t coefficients[16], uint8_t* dst, ptrdiff_t stride);
void AddInverseTransformDcOnlyPlain(int dc, uint8_t* dst, ptrdiff_t stride);

using TransformPairKernel = void (*)(const int16_t coefficients[32], uint8_t* dst,
                                     ptrdiff_t stride);
// Both blocks at once with AVX2; nullptr when not built for x86-64 or when
// this processor lacks AVX2.
TransformPairKernel Avx2InverseTransform4x4Pair();

#if defined(__SSE2__)
void AddInverseTransform4x4Sse2(const int16_t coefficients[16], uint8_t* dst, ptrdiff_t stride);
void AddInverseTransformDcOnlySse2(int dc, uint8_t* dst, ptrdiff_t stride);
#endif

}  // namespace hexar::h264
