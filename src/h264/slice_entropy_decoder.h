#pragma once

// Entropy decoding of one slice unit of the stream (one macroblock row):
// the fixed slice header, then every macroblock's CABAC syntax into its
// MacroblockRecord, with the intra prediction modes and motion vectors
// worked out. A slice sees no macroblock of another slice: its left
// neighbour is the only one it may use, and the row above counts as
// unavailable.
//
// The decoder is built twice from the same code: for every x86-64
// processor, and for processors with BMI2, whose shifts by a register
// neither read nor write the flags. Each bin shifts the engine's state by a
// variable amount, and the BMI2 build decodes a row about 6 % faster. The
// processor picks the build at run time; both give the same records.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "h264/macroblock_record.h"

namespace hexar::h264 {

class SliceEntropyDecoder {
public:
    virtual ~SliceEntropyDecoder() = default;

    // Decodes the escaped unit `unit` (slice header included) into
    // `row[0, mbWidth)`. Returns how many macroblocks were decoded; the rest
    // of the row is marked NotDecoded. Never reads outside the unit or writes
    // outside the row, whatever the unit holds.
    virtual int DecodeRow(const uint8_t* unit, size_t size, MacroblockRecord* row, int mbWidth) = 0;

    // The slice's type as its header gave it (valid after DecodeRow).
    virtual bool IsIntraSlice() const = 0;

    // Whether the last DecodeRow read the unit as an encoder writes one:
    // every macroblock of the row, the slice ending after the last of them,
    // and the data ending right there. False for a unit that was cut,
    // damaged or meant for a row of another width.
    virtual bool EndedCleanly() const = 0;

    // The bytes the decoder holds (its unit buffer included).
    virtual size_t MemoryBytes() const = 0;
};

// The builds, in the kernel families' shape (kernel_versions.h): a table per
// build, the plain one first and the widest this processor runs chosen once.
struct SliceEntropyDecoderBuild {
    const char* name = "";
    std::unique_ptr<SliceEntropyDecoder> (*make)() = nullptr;
};

// For every x86-64 processor (or any other processor).
const SliceEntropyDecoderBuild& PlainEntropyDecoderBuild();
// nullptr when the processor lacks BMI2 or LZCNT, or the program is not for
// x86-64.
const SliceEntropyDecoderBuild* Bmi2EntropyDecoderBuild();
// The builds this processor runs, plain first.
std::vector<const SliceEntropyDecoderBuild*> EntropyDecoderBuilds();
// The widest of them, chosen once.
const SliceEntropyDecoderBuild& ActiveEntropyDecoderBuild();

}  // namespace hexar::h264
