#pragma once

// The builds of the entropy decoder, each defined in its own translation
// unit (see slice_entropy_decoder.h).

#include <memory>

#include "h264/slice_entropy_decoder.h"

namespace hexar::h264 {

std::unique_ptr<SliceEntropyDecoder> MakePlainSliceEntropyDecoder();
// False when the processor lacks BMI2 or LZCNT, or the program is not for
// x86-64.
bool Bmi2EntropyDecoderRuns();
// nullptr where the BMI2 build does not run.
std::unique_ptr<SliceEntropyDecoder> MakeBmi2SliceEntropyDecoder();

}  // namespace hexar::h264
