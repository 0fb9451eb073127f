#include "h264/inverse_transform.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "h264/inverse_transform_kernels.h"
#include "h264/kernel_versions.h"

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

std::vector<const InverseTransformKernels*> InverseTransformKernelVersions() {
    return AvailableVersions(PlainInverseTransformKernels(),
                             {Sse2InverseTransformKernels(), Avx2InverseTransformKernels()});
}

const InverseTransformKernels& ActiveInverseTransformKernels() {
    static const InverseTransformKernels& active =
        WidestVersion(PlainInverseTransformKernels(),
                      {Sse2InverseTransformKernels(), Avx2InverseTransformKernels()});
    return active;
}

void AddInverseTransform4x4(const int16_t coefficients[16], uint8_t* dst, ptrdiff_t stride) {
    ActiveInverseTransformKernels().add4x4(coefficients, dst, stride);
}

void AddInverseTransform4x4Pair(const int16_t coefficients[32], uint8_t* dst, ptrdiff_t stride) {
    ActiveInverseTransformKernels().add4x4Pair(coefficients, dst, stride);
}

void AddInverseTransformDcOnly(int dc, uint8_t* dst, ptrdiff_t stride) {
    ActiveInverseTransformKernels().addDcOnly(dc, dst, stride);
}

int ChromaQp(int lumaQp) {
    const int qpi = ClampQp(lumaQp);
    return qpi < 30 ? qpi : kChromaQpAbove29[qpi - 30];
}

}  // namespace hexar::h264
