#pragma once

#include <cstdint>
#include <optional>

namespace hexar {

// The header that starts every H.264 frame payload of the video stream
// (little-endian u16 fields); coded slices follow it, each a u32 byte count
// and that many bytes.
struct H264PayloadHeader {
    static constexpr uint32_t kSize = 6;
    // The frame type of a frame that may take the place of a queued one.
    static constexpr uint16_t kReplaceableFrameType = 2;

    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t frameType = 0;
};

// The header of a payload of `size` bytes, or nothing when it is too short.
std::optional<H264PayloadHeader> ReadH264PayloadHeader(const uint8_t* payload, uint32_t size);

// What a payload's slice headers say of its picture.
struct H264PayloadShape {
    uint32_t slices = 0;
    // Every slice an intra slice, so that the picture depends on no earlier
    // one (where a stream that lost a picture can start again). False for a
    // payload without slices or with a slice header that cannot be read.
    bool intra = false;
};
H264PayloadShape ReadH264PayloadShape(const uint8_t* payload, uint32_t size);

inline bool IsIntraH264Payload(const uint8_t* payload, uint32_t size) {
    return ReadH264PayloadShape(payload, size).intra;
}

// The queue rule of the H.264 stream: only frames of the replaceable type may
// replace the newest queued frame.
bool CanReplaceQueuedH264(const uint8_t* payload, uint32_t size);

}  // namespace hexar
