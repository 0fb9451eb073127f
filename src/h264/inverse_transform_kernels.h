#pragma once

// The versions behind AddInverseTransform4x4, AddInverseTransform4x4Pair and
// AddInverseTransformDcOnly, one table per instruction set
// (kernel_versions.h). The plain table is the reference the vector ones are
// tested against.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hexar::h264 {

struct InverseTransformKernels {
    const char* name = "";
    void (*add4x4)(const int16_t coefficients[16], uint8_t* dst, ptrdiff_t stride) = nullptr;
    // coefficients[16..31] belong to the block at dst + 4.
    void (*add4x4Pair)(const int16_t coefficients[32], uint8_t* dst, ptrdiff_t stride) = nullptr;
    void (*addDcOnly)(int dc, uint8_t* dst, ptrdiff_t stride) = nullptr;
};

const InverseTransformKernels& PlainInverseTransformKernels();
// nullptr when not built for x86-64 or when this processor lacks the
// instruction set.
const InverseTransformKernels* Sse2InverseTransformKernels();
const InverseTransformKernels* Avx2InverseTransformKernels();
// The tables this processor runs, plain first.
std::vector<const InverseTransformKernels*> InverseTransformKernelVersions();
// The widest of them, chosen once.
const InverseTransformKernels& ActiveInverseTransformKernels();

// Every sample of a DC-only block gets (dc + 32) >> 6; beyond +-255 the
// clipping result no longer depends on the exact value.
inline int DcResidual(int dc) {
    return static_cast<int>(std::clamp<int64_t>((int64_t{dc} + 32) >> 6, -256, 256));
}

}  // namespace hexar::h264
