#pragma once

// The instruction sets beyond the x86-64 baseline that the client's vector
// code uses, asked of the processor once. Every kernel family picks its
// version from these flags; tests narrow them with a mask to reach the
// versions a wider processor would never choose.

#include <cstdint>

namespace hexar::h264 {

enum CpuFeature : uint32_t {
    kCpuSse2 = 1u << 0,  // part of x86-64: set on every x86-64 processor
    kCpuSse42 = 1u << 1,
    kCpuAvx2 = 1u << 2,
    kCpuBmi2 = 1u << 3,
    kCpuLzcnt = 1u << 4,
    kCpuSsse3 = 1u << 5,  // the host's colour conversion
    kCpuAllFeatures = (1u << 6) - 1,
};

// The features this processor has, less those the mask leaves out; 0 where
// the program is not built for x86-64.
uint32_t CpuFeatures();

// True when the processor has every feature in `features` (a CpuFeature or
// several or-ed together) and the mask keeps them.
bool CpuHas(uint32_t features);

// For tests: keep only the features in `mask` (kCpuAllFeatures restores the
// processor's own). A version already chosen for the decoder stays chosen;
// the lists of available versions follow the mask.
void SetCpuFeatureMask(uint32_t mask);

}  // namespace hexar::h264
