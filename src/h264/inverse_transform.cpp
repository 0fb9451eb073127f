#include "h264/inverse_transform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "h264/inverse_transform_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hexar::h264 {
namespace {

// normAdjust4x4 of the Recommendation: per qP % 6, the factor of the
// positions with both coordinates even, both odd, and the rest.
constexpr uint8_t kNormAdjust[6][3] = {
    {10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23},
};

constexpr int PositionClass(int rasterIndex) {
    const bool rowOdd = (rasterIndex >> 2) & 1;
    const bool columnOdd = rasterIndex & 1;
    if (!rowOdd && !columnOdd) {
        return 0;
    }
    return rowOdd && columnOdd ? 1 : 2;
}

constexpr auto MakeLevelScaleTable() {
    struct Table {
        int16_t values[6][16];
    } table{};
    for (int remainder = 0; remainder < 6; ++remainder) {
        for (int i = 0; i < 16; ++i) {
            table.values[remainder][i] = kNormAdjust[remainder][PositionClass(i)];
        }
    }
    return table;
}

constexpr auto kLevelScale = MakeLevelScaleTable();

// QPc for qPI 30..51 (below 30 QPc equals qPI).
constexpr uint8_t kChromaQpAbove29[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                          36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

// QP values come from the slice header and mb_qp_delta of a possibly corrupt
// stream; a value outside the range must not index past the tables.
int ClampQp(int qp) {
    return std::clamp(qp, 0, 51);
}

int16_t SaturateToInt16(int64_t value) {
    return static_cast<int16_t>(std::clamp<int64_t>(value, std::numeric_limits<int16_t>::min(),
                                                    std::numeric_limits<int16_t>::max()));
}

uint8_t ClipSample(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

#if defined(__SSE2__)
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
#endif

}  // namespace

int LevelScale4x4(int qpRemainder, int rasterIndex) {
    return kLevelScale.values[qpRemainder][rasterIndex];
}

int16_t ScaleCoefficient(int level, int qp, int rasterIndex) {
    qp = ClampQp(qp);
    // With the flat weight 16 the Recommendation's rounding for qP < 24 is
    // exact, so every qP reduces to a plain shift by qP / 6.
    const int64_t scaled = static_cast<int64_t>(level) * kLevelScale.values[qp % 6][rasterIndex];
    return SaturateToInt16(scaled * (int64_t{1} << (qp / 6)));
}

void InverseLumaDc(const int16_t levels[16], int qp, int16_t dc[16]) {
    qp = ClampQp(qp);
    // Hadamard transform: rows, then columns. Values stay below 2^19.
    int32_t rows[16];
    for (int i = 0; i < 4; ++i) {
        const int16_t* c = levels + 4 * i;
        const int32_t s01 = c[0] + c[1];
        const int32_t d01 = c[0] - c[1];
        const int32_t s23 = c[2] + c[3];
        const int32_t d23 = c[2] - c[3];
        int32_t* r = rows + 4 * i;
        r[0] = s01 + s23;
        r[1] = s01 - s23;
        r[2] = d01 - d23;
        r[3] = d01 + d23;
    }
    const int64_t scale = 16 * kLevelScale.values[qp % 6][0];
    for (int j = 0; j < 4; ++j) {
        const int32_t s01 = rows[j] + rows[4 + j];
        const int32_t d01 = rows[j] - rows[4 + j];
        const int32_t s23 = rows[8 + j] + rows[12 + j];
        const int32_t d23 = rows[8 + j] - rows[12 + j];
        const int32_t f[4] = {s01 + s23, s01 - s23, d01 - d23, d01 + d23};
        for (int i = 0; i < 4; ++i) {
            const int64_t product = f[i] * scale;
            const int64_t value = qp >= 36
                                      ? product * (int64_t{1} << (qp / 6 - 6))
                                      : (product + (int64_t{1} << (5 - qp / 6))) >> (6 - qp / 6);
            dc[4 * i + j] = SaturateToInt16(value);
        }
    }
}

void InverseChromaDc(const int16_t levels[4], int qp, int16_t dc[4]) {
    qp = ClampQp(qp);
    const int32_t s01 = levels[0] + levels[1];
    const int32_t d01 = levels[0] - levels[1];
    const int32_t s23 = levels[2] + levels[3];
    const int32_t d23 = levels[2] - levels[3];
    const int32_t f[4] = {s01 + s23, d01 + d23, s01 - s23, d01 - d23};
    const int64_t scale = 16 * kLevelScale.values[qp % 6][0];
    for (int i = 0; i < 4; ++i) {
        dc[i] = SaturateToInt16((f[i] * scale * (int64_t{1} << (qp / 6))) >> 5);
    }
}

#if defined(__SSE2__)
void AddInverseTransform4x4Sse2(const int16_t coefficients[16], uint8_t* dst, ptrdiff_t stride) {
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
#endif

void AddInverseTransform4x4Plain(const int16_t coefficients[16], uint8_t* dst, ptrdiff_t stride) {
    int32_t rows[16];
    for (int i = 0; i < 4; ++i) {
        const int16_t* d = coefficients + 4 * i;
        const int32_t e0 = d[0] + d[2];
        const int32_t e1 = d[0] - d[2];
        const int32_t e2 = (d[1] >> 1) - d[3];
        const int32_t e3 = d[1] + (d[3] >> 1);
        int32_t* f = rows + 4 * i;
        f[0] = e0 + e3;
        f[1] = e1 + e2;
        f[2] = e1 - e2;
        f[3] = e0 - e3;
    }
    for (int j = 0; j < 4; ++j) {
        const int32_t f0 = rows[j];
        const int32_t f1 = rows[4 + j];
        const int32_t f2 = rows[8 + j];
        const int32_t f3 = rows[12 + j];
        const int32_t g0 = f0 + f2;
        const int32_t g1 = f0 - f2;
        const int32_t g2 = (f1 >> 1) - f3;
        const int32_t g3 = f1 + (f3 >> 1);
        const int32_t h[4] = {g0 + g3, g1 + g2, g1 - g2, g0 - g3};
        for (int i = 0; i < 4; ++i) {
            uint8_t& sample = dst[i * stride + j];
            sample = ClipSample(sample + ((h[i] + 32) >> 6));
        }
    }
}

void AddInverseTransform4x4(const int16_t coefficients[16], uint8_t* dst, ptrdiff_t stride) {
#if defined(__SSE2__)
    AddInverseTransform4x4Sse2(coefficients, dst, stride);
#else
    AddInverseTransform4x4Plain(coefficients, dst, stride);
#endif
}

namespace {

void AddInverseTransform4x4PairOneByOne(const int16_t coefficients[32], uint8_t* dst,
                                        ptrdiff_t stride) {
    AddInverseTransform4x4(coefficients, dst, stride);
    AddInverseTransform4x4(coefficients + 16, dst + 4, stride);
}

}  // namespace

void AddInverseTransform4x4Pair(const int16_t coefficients[32], uint8_t* dst, ptrdiff_t stride) {
    static const TransformPairKernel kernel = []() -> TransformPairKernel {
        if (const TransformPairKernel avx2 = Avx2InverseTransform4x4Pair()) {
            return avx2;
        }
        return &AddInverseTransform4x4PairOneByOne;
    }();
    kernel(coefficients, dst, stride);
}

namespace {

// Every sample of a DC-only block gets (dc + 32) >> 6; beyond +-255 the
// clipping result no longer depends on the exact value.
int DcResidual(int dc) {
    return static_cast<int>(std::clamp<int64_t>((int64_t{dc} + 32) >> 6, -256, 256));
}

}  // namespace

#if defined(__SSE2__)
void AddInverseTransformDcOnlySse2(int dc, uint8_t* dst, ptrdiff_t stride) {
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
#endif

void AddInverseTransformDcOnlyPlain(int dc, uint8_t* dst, ptrdiff_t stride) {
    const int residual = DcResidual(dc);
    for (int i = 0; i < 4; ++i) {
        uint8_t* row = dst + i * stride;
        for (int j = 0; j < 4; ++j) {
            row[j] = ClipSample(row[j] + residual);
        }
    }
}

void AddInverseTransformDcOnly(int dc, uint8_t* dst, ptrdiff_t stride) {
#if defined(__SSE2__)
    AddInverseTransformDcOnlySse2(dc, dst, stride);
#else
    AddInverseTransformDcOnlyPlain(dc, dst, stride);
#endif
}

int ChromaQp(int lumaQp) {
    const int qpi = ClampQp(lumaQp);
    return qpi < 30 ? qpi : kChromaQpAbove29[qpi - 30];
}

}  // namespace hexar::h264
