#pragma once

// X images of true-colour visuals hold each pixel in 32 bits, red, green and
// blue at the positions the visual's masks give (on little-endian machines
// usually BGRX bytes). The encoders take RGB, 3 bytes a pixel.

#include <cstdint>
#include <optional>

namespace qorvan::host {

// Where each 8-bit channel sits in a 32-bit pixel.
struct PackedPixelLayout {
    int redShift = 16;
    int greenShift = 8;
    int blueShift = 0;
};

// The layout of three 8-bit masks, or nothing when a mask is not 8
// consecutive bits.
std::optional<PackedPixelLayout> LayoutFromMasks(unsigned long red, unsigned long green,
                                                 unsigned long blue);

// Converts `width` x `height` pixels of 32 bits (`bytesPerLine` apart, in
// this machine's byte order) into `rgb`, whose rows are `rgbWidth` pixels.
void PackedToRgb(const uint8_t* packed, int bytesPerLine, int width, int height,
                 const PackedPixelLayout& layout, uint8_t* rgb, int rgbWidth);

}  // namespace qorvan::host
