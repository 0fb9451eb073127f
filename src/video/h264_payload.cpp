#include "video/h264_payload.h"

namespace hexar {
namespace {

uint16_t GetU16(const uint8_t* bytes) {
    return uint16_t(bytes[0] | (bytes[1] << 8));
}

}  // namespace

std::optional<H264PayloadHeader> ReadH264PayloadHeader(const uint8_t* payload, uint32_t size) {
    if (payload == nullptr || size < H264PayloadHeader::kSize) {
        return std::nullopt;
    }
    return H264PayloadHeader{GetU16(payload), GetU16(payload + 2), GetU16(payload + 4)};
}

bool CanReplaceQueuedH264(const uint8_t* payload, uint32_t size) {
    const std::optional<H264PayloadHeader> header = ReadH264PayloadHeader(payload, size);
    return header && header->frameType == H264PayloadHeader::kReplaceableFrameType;
}

}  // namespace hexar
