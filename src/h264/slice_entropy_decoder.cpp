#include "h264/slice_entropy_decoder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "h264/bit_reader.h"
#include "h264/cabac_decoder.h"
#include "h264/inverse_transform.h"
#include "h264/slice_entropy_decoder_builds.h"
#include "h264/slice_header.h"
#include "h264/stream_parameters.h"

// The code itself, built here for every x86-64 processor.
#include "h264/slice_entropy_decoder_impl.inc"

namespace hexar::h264 {

std::unique_ptr<SliceEntropyDecoder> MakePlainSliceEntropyDecoder() {
    return std::make_unique<RowEntropyDecoder>();
}

EntropyDecoderBuild BestEntropyDecoderBuild() {
    return Bmi2EntropyDecoderRuns() ? EntropyDecoderBuild::Bmi2 : EntropyDecoderBuild::Plain;
}

std::unique_ptr<SliceEntropyDecoder> MakeSliceEntropyDecoder(EntropyDecoderBuild build) {
    switch (build) {
        case EntropyDecoderBuild::Plain:
            return MakePlainSliceEntropyDecoder();
        case EntropyDecoderBuild::Bmi2:
            return MakeBmi2SliceEntropyDecoder();
    }
    return nullptr;
}

}  // namespace hexar::h264
