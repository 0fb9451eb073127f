#include "h264/cpu_features.h"

#include <atomic>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace hexar::h264 {
namespace {

#if defined(__x86_64__)
// CPUID leaf 0x80000001, ECX bit 5; not every compiler's
// __builtin_cpu_supports knows "lzcnt".
bool HasLzcnt() {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 5)) != 0;
}
#endif

uint32_t DetectFeatures() {
    uint32_t features = 0;
#if defined(__x86_64__)
    __builtin_cpu_init();  // may run before the library's own initialisation
    features |= kCpuSse2;
    if (__builtin_cpu_supports("ssse3")) {
        features |= kCpuSsse3;
    }
    if (__builtin_cpu_supports("sse4.2")) {
        features |= kCpuSse42;
    }
    if (__builtin_cpu_supports("avx2")) {
        features |= kCpuAvx2;
    }
    if (__builtin_cpu_supports("bmi2")) {
        features |= kCpuBmi2;
    }
    if (HasLzcnt()) {
        features |= kCpuLzcnt;
    }
#endif
    return features;
}

std::atomic<uint32_t> gMask{kCpuAllFeatures};

}  // namespace

uint32_t CpuFeatures() {
    static const uint32_t detected = DetectFeatures();
    return detected & gMask.load(std::memory_order_relaxed);
}

bool CpuHas(uint32_t features) {
    return (CpuFeatures() & features) == features;
}

void SetCpuFeatureMask(uint32_t mask) {
    gMask.store(mask, std::memory_order_relaxed);
}

}  // namespace hexar::h264
