#pragma once

// The decoder's packed output: per pixel the bytes Y, Cb, Cr, 255 (or the
// pixel's RGB, see PackedLayout), top row first, each 4:2:0 chroma sample
// serving 2 x 2 pixels. Vector
// versions (SSE4.2, AVX2) are chosen at run time; the plain version is the
// reference they are tested against.

#include <cstdint>

#include "h264/picture.h"

namespace hexar::h264 {

enum class PackingKind { Plain, Sse42, Avx2 };

// What each output pixel holds.
enum class PackedLayout {
    // Y, Cb, Cr, 255: the frame format, converted to RGB by the video shader.
    YCbCr,
    // B, G, R, 255: already RGB, by the video shader's studio-range formula,
    // for a renderer that shows the picture pixel for pixel and can then
    // copy it to the screen without a shader pass (in this byte order
    // software rasterisers copy it as it is). With the Avx2 kind this layout
    // runs the SSE4.2 code, which is fast enough for it.
    Bgr,
};

// The RGB value the Bgr layout gives for one (Y, Cb, Cr); its fixed-point
// arithmetic is within one step of the formula's exact rounding.
struct Rgb {
    uint8_t r, g, b;
};
Rgb ConvertStudioYCbCr(uint8_t y, uint8_t cb, uint8_t cr);

// The best kind this processor runs.
PackingKind BestPackingKind();
const char* PackingKindName(PackingKind kind);

// Packs the top-left `width` x `height` pixels of `picture` (any size up to
// the picture's, odd sizes included) to `output` (width x height x 4 bytes,
// rows without padding). Rows [rowBegin, rowEnd) only, so rows can be packed
// in parallel.
void PackPicture(const PictureView& picture, int width, int height, int rowBegin, int rowEnd,
                 uint8_t* output, PackingKind kind, PackedLayout layout = PackedLayout::YCbCr);

// With the best kind.
void PackPicture(const PictureView& picture, int width, int height, uint8_t* output,
                 PackedLayout layout = PackedLayout::YCbCr);

}  // namespace hexar::h264
