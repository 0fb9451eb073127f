// SSE2 inverse transforms.

#include "h264/cpu_features.h"
#include "h264/inverse_transform_kernels.h"

#if defined(__x86_64__)

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace hexar::h264 {
namespace {

// Intermediate values of the 4x4 transform stay below 2^21 in magnitude for
// any int16 input, so 32-bit lanes never overflow and a corrupt block gives a
// defined, merely wrong, result.

void Transpose(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    const __m128i ab01 = _mm_unpacklo_epi32(a, b);
    const __m128i ab23 = _mm_unpackhi_epi32(a, b);
    const __m128i cd01 = _mm_unpacklo_epi32(c, d);
    const __m128i cd23 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(ab01, cd01);
    b = _mm_unpackhi_epi64(ab01, cd01);
    c = _mm_unpacklo_epi64(ab23, cd23);
    d = _mm_unpackhi_epi64(ab23, cd23);
}

// One pass of the transform on four vectors, lane by lane: x0..x3 are the
// inputs with index 0..3 along the direction being transformed.
void TransformLanes(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
    const __m128i e0 = _mm_add_epi32(x0, x2);
    const __m128i e1 = _mm_sub_epi32(x0, x2);
    const __m128i e2 = _mm_sub_epi32(_mm_srai_epi32(x1, 1), x3);
    const __m128i e3 = _mm_add_epi32(x1, _mm_srai_epi32(x3, 1));
    x0 = _mm_add_epi32(e0, e3);
    x1 = _mm_add_epi32(e1, e2);
    x2 = _mm_sub_epi32(e1, e2);
    x3 = _mm_sub_epi32(e0, e3);
}

__m128i LoadRow(const uint8_t* row) {
    int32_t samples;
    std::memcpy(&samples, row, 4);
    return _mm_cvtsi32_si128(samples);
}

void StoreRow(uint8_t* row, __m128i samples) {
    const int32_t value = _mm_cvtsi128_si32(samples);
    std::memcpy(row, &value, 4);
}

void Add4x4(const int16_t coefficients[16], uint8_t* dst, ptrdiff_t stride) {
    // Four 32-bit lanes hold one row or one column of the block: the rows
    // are transposed so that the horizontal pass works on columns lane by
    // lane, then transposed back for the vertical pass.
    const __m128i rows01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients));
    const __m128i rows23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8));
    __m128i x0 = _mm_srai_epi32(_mm_unpacklo_epi16(rows01, rows01), 16);
    __m128i x1 = _mm_srai_epi32(_mm_unpackhi_epi16(rows01, rows01), 16);
    __m128i x2 = _mm_srai_epi32(_mm_unpacklo_epi16(rows23, rows23), 16);
    __m128i x3 = _mm_srai_epi32(_mm_unpackhi_epi16(rows23, rows23), 16);
    Transpose(x0, x1, x2, x3);
    TransformLanes(x0, x1, x2, x3);
    Transpose(x0, x1, x2, x3);
    TransformLanes(x0, x1, x2, x3);
    const __m128i rounding = _mm_set1_epi32(32);
    x0 = _mm_srai_epi32(_mm_add_epi32(x0, rounding), 6);
    x1 = _mm_srai_epi32(_mm_add_epi32(x1, rounding), 6);
    x2 = _mm_srai_epi32(_mm_add_epi32(x2, rounding), 6);
    x3 = _mm_srai_epi32(_mm_add_epi32(x3, rounding), 6);
    // Residuals stay within +-6300 for any input, so 16-bit lanes hold them
    // and their sums with the samples; packing to bytes then clips to 0..255.
    const __m128i residual01 = _mm_packs_epi32(x0, x1);
    const __m128i residual23 = _mm_packs_epi32(x2, x3);
    const __m128i zero = _mm_setzero_si128();
    const __m128i samples01 =
        _mm_unpacklo_epi8(_mm_unpacklo_epi32(LoadRow(dst), LoadRow(dst + stride)), zero);
    const __m128i samples23 = _mm_unpacklo_epi8(
        _mm_unpacklo_epi32(LoadRow(dst + 2 * stride), LoadRow(dst + 3 * stride)), zero);
    const __m128i sum = _mm_packus_epi16(_mm_add_epi16(samples01, residual01),
                                         _mm_add_epi16(samples23, residual23));
    StoreRow(dst, sum);
    StoreRow(dst + stride, _mm_srli_si128(sum, 4));
    StoreRow(dst + 2 * stride, _mm_srli_si128(sum, 8));
    StoreRow(dst + 3 * stride, _mm_srli_si128(sum, 12));
}

// Two blocks one after the other: the AVX2 table does them at once.
void Add4x4Pair(const int16_t coefficients[32], uint8_t* dst, ptrdiff_t stride) {
    Add4x4(coefficients, dst, stride);
    Add4x4(coefficients + 16, dst + 4, stride);
}

void AddDcOnly(int dc, uint8_t* dst, ptrdiff_t stride) {
    const int residual = DcResidual(dc);
    // Saturating byte adds do the clipping: add the positive part, subtract
    // the negative one.
    const __m128i up = _mm_set1_epi8(static_cast<char>(std::clamp(residual, 0, 255)));
    const __m128i down = _mm_set1_epi8(static_cast<char>(std::clamp(-residual, 0, 255)));
    for (int i = 0; i < 4; ++i) {
        uint8_t* row = dst + i * stride;
        uint32_t samples;
        std::memcpy(&samples, row, sizeof(samples));
        __m128i v = _mm_cvtsi32_si128(static_cast<int>(samples));
        v = _mm_subs_epu8(_mm_adds_epu8(v, up), down);
        samples = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
        std::memcpy(row, &samples, sizeof(samples));
    }
}

}  // namespace

const InverseTransformKernels* Sse2InverseTransformKernels() {
    // Every x86-64 processor has SSE2; the check lets tests mask it.
    if (!CpuHas(kCpuSse2)) {
        return nullptr;
    }
    static const InverseTransformKernels kernels{"sse2", Add4x4, Add4x4Pair, AddDcOnly};
    return &kernels;
}

}  // namespace hexar::h264

#else

namespace hexar::h264 {

const InverseTransformKernels* Sse2InverseTransformKernels() {
    return nullptr;
}

}  // namespace hexar::h264

#endif
