#pragma once

// Turns an H.264 frame payload (u16 width, u16 height, u16 frame type, then
// units of u32 byte count + escaped slice with the fixed header) into an
// ordinary Annex B access unit a standard decoder accepts: the fixed SPS and
// PPS before each IDR picture, then each slice with a start code, a NAL
// header and an ordinary slice header, its CABAC data byte for byte.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hexar::h264 {

// Appends the access unit of `payload` to `out`. A picture whose first
// slice is intra becomes an IDR picture (all its slices must be intra);
// any other picture a non-IDR reference picture. Returns false, with
// `error` set and `out` unchanged, when the payload is malformed.
bool AppendPayloadAsAnnexB(const uint8_t* payload, size_t size, std::vector<uint8_t>& out,
                           std::string* error);

// The NAL units of an Annex B byte stream, each without its start code
// (zero bytes that trail a unit before the next start code are dropped).
std::vector<std::span<const uint8_t>> SplitAnnexBNalUnits(const uint8_t* data, size_t size);

}  // namespace hexar::h264
