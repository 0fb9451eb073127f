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
#include "h264/kernel_versions.h"
#include "h264/slice_header.h"
#include "h264/stream_parameters.h"

// The code itself, built here for every x86-64 processor.
#include "h264/slice_entropy_decoder_impl.inc"

namespace hexar::h264 {
namespace {

std::unique_ptr<SliceEntropyDecoder> MakePlain() {
    return std::make_unique<RowEntropyDecoder>();
}

}  // namespace

const SliceEntropyDecoderBuild& PlainEntropyDecoderBuild() {
    static const SliceEntropyDecoderBuild build{"plain", MakePlain};
    return build;
}

std::vector<const SliceEntropyDecoderBuild*> EntropyDecoderBuilds() {
    return AvailableVersions(PlainEntropyDecoderBuild(), {Bmi2EntropyDecoderBuild()});
}

const SliceEntropyDecoderBuild& ActiveEntropyDecoderBuild() {
    static const SliceEntropyDecoderBuild& active =
        WidestVersion(PlainEntropyDecoderBuild(), {Bmi2EntropyDecoderBuild()});
    return active;
}

}  // namespace hexar::h264
