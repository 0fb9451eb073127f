#pragma once

// The damage of the render-corrupt-predicted fault: an H.264 frame payload
// whose layout a client checks before decoding stays intact (the 6-byte
// header, every unit's u32 byte count, each unit's first 8 bytes and its
// slice header), while the slice data of its units is scrambled, so no
// decoder can read the picture as the encoder meant.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qorvan::host {

// The bytes at the start of every unit that stay as they are: a client may
// look at them before decoding. Scrambling starts past them, past the
// unit's first half and past its slice header, whichever is furthest.
inline constexpr size_t kUnitBytesKept = 8;

struct ScrambledUnits {
    size_t units = 0;      // units in the payload
    size_t scrambled = 0;  // units with slice data past that point, all scrambled
};

// XORs a fixed pseudo-random pattern of non-zero bytes over each unit's
// bytes from that point on. Nothing, with the payload unchanged, when the
// payload's units or slice headers do not parse.
std::optional<ScrambledUnits> ScrambleSliceData(std::vector<uint8_t>& payload);

}  // namespace qorvan::host
