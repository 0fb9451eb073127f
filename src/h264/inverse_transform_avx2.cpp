// AVX2 inverse transform of two horizontally adjacent 4x4 blocks at once:
// each 128-bit half of a vector carries one block through the same steps as
// the SSE2 version. Every function here carries the target attribute, so no
// AVX2 instruction leaves this file through a shared inline function.

#include "h264/cpu_features.h"
#include "h264/inverse_transform_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

namespace hexar::h264 {
namespace {

#define TRANSFORM_AVX2 __attribute__((target("avx2")))

TRANSFORM_AVX2 inline void Transpose(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
    const __m256i ab01 = _mm256_unpacklo_epi32(a, b);
    const __m256i ab23 = _mm256_unpackhi_epi32(a, b);
    const __m256i cd01 = _mm256_unpacklo_epi32(c, d);
    const __m256i cd23 = _mm256_unpackhi_epi32(c, d);
    a = _mm256_unpacklo_epi64(ab01, cd01);
    b = _mm256_unpackhi_epi64(ab01, cd01);
    c = _mm256_unpacklo_epi64(ab23, cd23);
    d = _mm256_unpackhi_epi64(ab23, cd23);
}

TRANSFORM_AVX2 inline void TransformLanes(__m256i& x0, __m256i& x1, __m256i& x2, __m256i& x3) {
    const __m256i e0 = _mm256_add_epi32(x0, x2);
    const __m256i e1 = _mm256_sub_epi32(x0, x2);
    const __m256i e2 = _mm256_sub_epi32(_mm256_srai_epi32(x1, 1), x3);
    const __m256i e3 = _mm256_add_epi32(x1, _mm256_srai_epi32(x3, 1));
    x0 = _mm256_add_epi32(e0, e3);
    x1 = _mm256_add_epi32(e1, e2);
    x2 = _mm256_sub_epi32(e1, e2);
    x3 = _mm256_sub_epi32(e0, e3);
}

TRANSFORM_AVX2 inline __m128i LoadEight(const uint8_t* row) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
}

TRANSFORM_AVX2 inline void StoreEight(uint8_t* row, __m128i samples) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row), samples);
}

// Two rows of both blocks' samples widened to 16 bits: the left block's
// rows in the low half, the right block's in the high half.
TRANSFORM_AVX2 inline __m256i LoadRowPair(const uint8_t* row, ptrdiff_t stride) {
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi32(LoadEight(row), LoadEight(row + stride)));
}

// Four 32-bit values, sign-extended from the int16_t coefficients in the low
// (High false) or high four 16-bit lanes of each half.
template <bool High>
TRANSFORM_AVX2 inline __m256i Widen(__m256i v) {
    const __m256i doubled = High ? _mm256_unpackhi_epi16(v, v) : _mm256_unpacklo_epi16(v, v);
    return _mm256_srai_epi32(doubled, 16);
}

TRANSFORM_AVX2 void AddInverseTransform4x4PairAvx2(const int16_t coefficients[32], uint8_t* dst,
                                                   ptrdiff_t stride) {
    const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients));
    const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + 16));
    const __m256i rows01 = _mm256_permute2x128_si256(left, right, 0x20);
    const __m256i rows23 = _mm256_permute2x128_si256(left, right, 0x31);
    __m256i x0 = Widen<false>(rows01);
    __m256i x1 = Widen<true>(rows01);
    __m256i x2 = Widen<false>(rows23);
    __m256i x3 = Widen<true>(rows23);
    Transpose(x0, x1, x2, x3);
    TransformLanes(x0, x1, x2, x3);
    Transpose(x0, x1, x2, x3);
    TransformLanes(x0, x1, x2, x3);
    const __m256i rounding = _mm256_set1_epi32(32);
    x0 = _mm256_srai_epi32(_mm256_add_epi32(x0, rounding), 6);
    x1 = _mm256_srai_epi32(_mm256_add_epi32(x1, rounding), 6);
    x2 = _mm256_srai_epi32(_mm256_add_epi32(x2, rounding), 6);
    x3 = _mm256_srai_epi32(_mm256_add_epi32(x3, rounding), 6);
    // As in the SSE2 version: residuals fit 16 bits with the samples added,
    // and the unsigned pack clips to 0..255.
    const __m256i sum01 = _mm256_add_epi16(LoadRowPair(dst, stride), _mm256_packs_epi32(x0, x1));
    const __m256i sum23 =
        _mm256_add_epi16(LoadRowPair(dst + 2 * stride, stride), _mm256_packs_epi32(x2, x3));
    // Each half holds its block's four rows of four bytes; interleave them
    // so that each 64 bits is one row of both blocks.
    const __m256i rows = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(sum01, sum23),
                                                     _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const __m128i top = _mm256_castsi256_si128(rows);
    const __m128i bottom = _mm256_extracti128_si256(rows, 1);
    StoreEight(dst, top);
    StoreEight(dst + stride, _mm_unpackhi_epi64(top, top));
    StoreEight(dst + 2 * stride, bottom);
    StoreEight(dst + 3 * stride, _mm_unpackhi_epi64(bottom, bottom));
}

#undef TRANSFORM_AVX2

}  // namespace

const InverseTransformKernels* Avx2InverseTransformKernels() {
    if (!CpuHas(kCpuSse2 | kCpuAvx2)) {  // it keeps some SSE2 kernels
        return nullptr;
    }
    // Single blocks fill half a vector: they keep the SSE2 kernels.
    const InverseTransformKernels& narrower = *Sse2InverseTransformKernels();
    static const InverseTransformKernels kernels{
        "avx2", narrower.add4x4, &AddInverseTransform4x4PairAvx2, narrower.addDcOnly};
    return &kernels;
}

}  // namespace hexar::h264

#else

namespace hexar::h264 {

const InverseTransformKernels* Avx2InverseTransformKernels() {
    return nullptr;
}

}  // namespace hexar::h264

#endif
