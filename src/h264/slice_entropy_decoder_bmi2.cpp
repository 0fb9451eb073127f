// The entropy decoder built for processors with BMI2 and LZCNT (shifts that
// leave the flags alone, and a leading-zero count without the baseline's
// extra step). The headers come first, with the baseline instruction set;
// only the decoder's own code below is compiled for them, and the engine's
// inline functions are inlined into it with that code while their own copies
// stay baseline.

#include "h264/slice_entropy_decoder_builds.h"

#if defined(__x86_64__)

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cpuid.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "h264/bit_reader.h"
#include "h264/cabac_decoder.h"
#include "h264/inverse_transform.h"
#include "h264/slice_header.h"
#include "h264/stream_parameters.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("bmi2,lzcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("bmi2,lzcnt")
#endif

#include "h264/slice_entropy_decoder_impl.inc"

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace hexar::h264 {

namespace {

// CPUID leaf 0x80000001, ECX bit 5; not every compiler's
// __builtin_cpu_supports knows "lzcnt".
bool HasLzcnt() {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 5)) != 0;
}

}  // namespace

bool Bmi2EntropyDecoderRuns() {
    static const bool runs = __builtin_cpu_supports("bmi2") != 0 && HasLzcnt();
    return runs;
}

std::unique_ptr<SliceEntropyDecoder> MakeBmi2SliceEntropyDecoder() {
    if (!Bmi2EntropyDecoderRuns()) {
        return nullptr;
    }
    return std::make_unique<RowEntropyDecoder>();
}

}  // namespace hexar::h264

#else

namespace hexar::h264 {

bool Bmi2EntropyDecoderRuns() {
    return false;
}

std::unique_ptr<SliceEntropyDecoder> MakeBmi2SliceEntropyDecoder() {
    return nullptr;
}

}  // namespace hexar::h264

#endif
