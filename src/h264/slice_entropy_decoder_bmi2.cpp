// The entropy decoder built for processors with BMI2 and LZCNT (shifts that
// leave the flags alone, and a leading-zero count without the baseline's
// extra step). The headers come first, with the baseline instruction set;
// only the decoder's own code below is compiled for them, and the engine's
// inline functions are inlined into it with that code while their own copies
// stay baseline.

#include "h264/slice_entropy_decoder.h"

#if defined(__x86_64__)

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "h264/bit_reader.h"
#include "h264/cabac_decoder.h"
#include "h264/cpu_features.h"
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

std::unique_ptr<SliceEntropyDecoder> MakeBmi2() {
    return std::make_unique<RowEntropyDecoder>();
}

}  // namespace

const SliceEntropyDecoderBuild* Bmi2EntropyDecoderBuild() {
    if (!CpuHas(kCpuBmi2 | kCpuLzcnt)) {
        return nullptr;
    }
    static const SliceEntropyDecoderBuild build{"bmi2", MakeBmi2};
    return &build;
}

}  // namespace hexar::h264

#else

namespace hexar::h264 {

const SliceEntropyDecoderBuild* Bmi2EntropyDecoderBuild() {
    return nullptr;
}

}  // namespace hexar::h264

#endif
