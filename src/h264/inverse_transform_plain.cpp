// The plain inverse transforms, as the equations are written: the result
// the vector versions must match.

#include <algorithm>
#include <cstdint>

#include "h264/inverse_transform_kernels.h"

namespace hexar::h264 {
namespace {

uint8_t ClipSample(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

void Add4x4(const int16_t coefficients[16], uint8_t* dst, ptrdiff_t stride) {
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

void Add4x4Pair(const int16_t coefficients[32], uint8_t* dst, ptrdiff_t stride) {
    Add4x4(coefficients, dst, stride);
    Add4x4(coefficients + 16, dst + 4, stride);
}

void AddDcOnly(int dc, uint8_t* dst, ptrdiff_t stride) {
    const int residual = DcResidual(dc);
    for (int i = 0; i < 4; ++i) {
        uint8_t* row = dst + i * stride;
        for (int j = 0; j < 4; ++j) {
            row[j] = ClipSample(row[j] + residual);
        }
    }
}

}  // namespace

const InverseTransformKernels& PlainInverseTransformKernels() {
    static const InverseTransformKernels kernels{"plain", Add4x4, Add4x4Pair, AddDcOnly};
    return kernels;
}

}  // namespace hexar::h264
