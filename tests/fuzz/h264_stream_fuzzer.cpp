// Arbitrary frame payloads and parameter sets through the H.264 stream tools:
// the converter to Annex B and the parameter-set and slice-header readers.

#include <cstdint>
#include <string>
#include <vector>

#include "h264/annexb.h"
#include "h264/bit_reader.h"
#include "h264/slice_header.h"
#include "h264/stream_parameters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    std::vector<uint8_t> annexB;
    hexar::h264::AppendPayloadAsAnnexB(data, size, annexB, &error);

    std::vector<uint8_t> rbsp(size);
    const size_t length = hexar::h264::RemoveEmulationPrevention(data, size, rbsp.data());
    hexar::h264::ParseSequenceParameterSet(rbsp.data(), length, &error);
    hexar::h264::ParsePictureParameterSet(rbsp.data(), length, &error);
    size_t dataOffset = 0;
    hexar::h264::ParseFixedSliceHeader(rbsp.data(), length, &dataOffset, &error);
    hexar::h264::SplitAnnexBNalUnits(data, size);
    return 0;
}
