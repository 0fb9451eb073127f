/*
 * Turns the colour masks of a 32-bit X image into channel shifts, and with those shifts copies
 * packed pixels into 3-byte RGB rows. A layout from LayoutFromMasks is what PackedToRgb expects.
 */
#include "host/packed_pixel_conversion.h"

#include <bit>
#include <cstring>

namespace qorvan::host {
namespace {

std::optional<int> ByteMaskShift(unsigned long mask) {
    if (mask == 0 || mask > 0xFFFFFFFFul) {
        return std::nullopt;
    }
    const int shift = std::countr_zero(mask);
    // A mask must be exactly eight consecutive bits: 0xFF0000 gives shift 16, while 0x3FF0 or
    // 0xF0F0 is refused.
    if ((mask >> shift) != 0xFF) {
        return std::nullopt;
    }
    return shift;
}

}  // namespace

std::optional<PackedPixelLayout> LayoutFromMasks(unsigned long red, unsigned long green,
                                                 unsigned long blue) {
    const std::optional<int> r = ByteMaskShift(red);
    const std::optional<int> g = ByteMaskShift(green);
    const std::optional<int> b = ByteMaskShift(blue);
    if (!r || !g || !b) {
        return std::nullopt;
    }
    return PackedPixelLayout{*r, *g, *b};
}

void PackedToRgb(const uint8_t* packed, int bytesPerLine, int width, int height,
                 const PackedPixelLayout& layout, uint8_t* rgb, int rgbWidth) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* source = packed + size_t(y) * size_t(bytesPerLine);
        uint8_t* target = rgb + size_t(y) * size_t(rgbWidth) * 3;
        for (int x = 0; x < width; ++x) {
            uint32_t pixel;
            // memcpy reads the pixel unaligned and in this machine's byte order; the uint8_t cast
            // keeps just the eight bits at each shift.
            std::memcpy(&pixel, source + size_t(x) * 4, 4);
            target[0] = uint8_t(pixel >> layout.redShift);
            target[1] = uint8_t(pixel >> layout.greenShift);
            target[2] = uint8_t(pixel >> layout.blueShift);
            target += 3;
        }
    }
}

}  // namespace qorvan::host
