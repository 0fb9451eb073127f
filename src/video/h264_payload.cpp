/*
 * Reads the H.264 frame payload: a fixed header of three little-endian 16-bit fields, followed by
 * units that each carry a 32-bit little-endian length prefix. ReadH264PayloadShape walks those
 * units to count slices and check whether all are intra. CanReplaceQueuedH264 looks only at the
 * header's frame type.
 */
#include "video/h264_payload.h"

#include <algorithm>

#include "h264/bit_reader.h"
#include "h264/slice_header.h"

namespace hexar {
namespace {

uint16_t GetU16(const uint8_t* bytes) {
    return uint16_t(bytes[0] | (bytes[1] << 8));
}

uint32_t GetU32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

}  // namespace

std::optional<H264PayloadHeader> ReadH264PayloadHeader(const uint8_t* payload, uint32_t size) {
    if (payload == nullptr || size < H264PayloadHeader::kSize) {
        return std::nullopt;
    }
    return H264PayloadHeader{GetU16(payload), GetU16(payload + 2), GetU16(payload + 4)};
}

H264PayloadShape ReadH264PayloadShape(const uint8_t* payload, uint32_t size) {
    H264PayloadShape shape;
    if (!ReadH264PayloadHeader(payload, size)) {
        return shape;
    }
    // A fixed slice header takes a dozen bytes; this holds the longest.
    uint8_t head[32];
    size_t offset = H264PayloadHeader::kSize;
    bool allIntra = true;
    // The loop needs four bytes for a length prefix. Because units are clamped, offset never
    // passes size. With 10 bytes left and a prefix of 100, the unit shrinks to 6 and the loop
    // ends.
    while (size - offset >= 4) {
        const size_t unitSize = std::min<size_t>(GetU32(payload + offset), size - offset - 4);
        offset += 4;
        // Only the first 32 bytes are unescaped, enough for the fixed slice header.
        const size_t length = h264::RemoveEmulationPrevention(
            payload + offset, std::min(unitSize, sizeof(head)), head);
        size_t dataOffset = 0;
        const auto slice = h264::ParseFixedSliceHeader(head, length, &dataOffset, nullptr);
        // A unit that does not parse still counts as a slice but makes the frame non-intra.
        allIntra = allIntra && slice && slice->IsIntra();
        ++shape.slices;
        offset += unitSize;
    }
    shape.intra = allIntra && shape.slices > 0;
    return shape;
}

bool CanReplaceQueuedH264(const uint8_t* payload, uint32_t size) {
    const std::optional<H264PayloadHeader> header = ReadH264PayloadHeader(payload, size);
    // A payload too short for its header is never replaceable.
    return header && header->frameType == H264PayloadHeader::kReplaceableFrameType;
}

}  // namespace hexar
