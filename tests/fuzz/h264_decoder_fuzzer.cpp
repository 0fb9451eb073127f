// Arbitrary frames through the software H.264 decoder. Most inputs become
// well-formed payloads whose slices carry valid fixed headers and arbitrary
// CABAC data, so the fuzzer spends its time inside the macroblock syntax; a
// flag byte sends the input as a raw payload instead. Decoders are kept
// between inputs, so predicted pictures find references.

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "h264/bit_writer.h"
#include "h264/decoder.h"
#include "h264/slice_header.h"

namespace {

namespace h264 = hexar::h264;

void AppendU16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void AppendU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(uint8_t(value >> (8 * i)));
    }
}

h264::Decoder& DecoderFor(int width, int height) {
    static std::map<std::pair<int, int>, std::unique_ptr<h264::Decoder>> decoders;
    auto& decoder = decoders[{width, height}];
    if (!decoder) {
        decoder = std::make_unique<h264::Decoder>(width, height, 2);
    }
    return *decoder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    const uint8_t flags = data[0];
    const int mbWidth = 1 + data[1] % 4;
    const int mbHeight = 1 + data[2] % 4;
    // Sizes that are not whole macroblocks are cropped.
    const int width = mbWidth * 16 - ((flags & 0x10) ? 6 : 0);
    const int height = mbHeight * 16 - ((flags & 0x20) ? 8 : 0);
    const int mode = data[3] % 5;  // 4 names no mode: nothing is filtered
    data += 4;
    size -= 4;

    std::vector<uint8_t> payload;
    AppendU16(payload, uint32_t(width));
    AppendU16(payload, uint32_t(height));
    AppendU16(payload, (flags & 1) ? 2 : 1);
    if (flags & 0x80) {
        payload.insert(payload.end(), data, data + size);
    } else {
        // Split the rest evenly over the rows, each behind a valid header.
        const size_t share = size / size_t(mbHeight);
        for (int row = 0; row < mbHeight; ++row) {
            h264::FixedSliceHeader header;
            header.firstMbInSlice = uint32_t(row * mbWidth);
            header.sliceType = (flags & 1) ? h264::kFixedSliceTypeP : h264::kFixedSliceTypeI;
            header.sliceQpDelta = int32_t(flags >> 1 & 7) * 7 - 26;
            h264::BitWriter writer;
            h264::WriteFixedSliceHeader(header, writer);
            std::vector<uint8_t> unit = writer.Bytes();
            unit.insert(unit.end(), data + row * share, data + (row + 1) * share);
            AppendU32(payload, uint32_t(unit.size()));
            payload.insert(payload.end(), unit.begin(), unit.end());
        }
    }

    h264::Decoder& decoder = DecoderFor(width, height);
    decoder.SetDeblockingMode(h264::DeblockingMode(mode));
    std::vector<uint8_t> output(size_t(width) * size_t(height) * 4);
    decoder.DecodeFrame(payload.data(), payload.size(), output.data());
    return 0;
}
