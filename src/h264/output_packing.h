#pragma once

// The decoder's packed output: per pixel the bytes Y, Cb, Cr, 255 (or the
// pixel's RGB, see PackedLayout), top row first, each 4:2:0 chroma sample
// serving 2 x 2 pixels. The vector versions (SSE4.2, AVX2) have the kernel
// families' shape (kernel_versions.h); the plain version is the reference
// they are tested against.

#include <cstdint>
#include <vector>

#include "h264/picture.h"

namespace hexar::h264 {

// What each output pixel holds.
enum class PackedLayout {
    // Y, Cb, Cr, 255: the frame format, converted to RGB by the video shader.
    YCbCr,
    // B, G, R, 255: already RGB, by the video shader's studio-range formula,
    // for a renderer that shows the picture pixel for pixel and can then
    // copy it to the screen without a shader pass (in this byte order
    // software rasterisers copy it as it is).
    Bgr,
};

// The RGB value the Bgr layout gives for one (Y, Cb, Cr); its fixed-point
// arithmetic is within one step of the formula's exact rounding.
struct Rgb {
    uint8_t r, g, b;
};
Rgb ConvertStudioYCbCr(uint8_t y, uint8_t cb, uint8_t cr);

// Packs rows [rowBegin, rowEnd) of the `width` pixels wide area of
// `picture` to `output`, which holds the whole area (row y at byte
// y * width * 4).
using PackRowsKernel = void (*)(const PictureView& picture, int width, int rowBegin, int rowEnd,
                                uint8_t* output);

struct PackingKernels {
    const char* name = "";
    PackRowsKernel packRows = nullptr;  // PackedLayout::YCbCr
    PackRowsKernel packRowsBgr = nullptr;
};

const PackingKernels& PlainPackingKernels();
// nullptr when not built for x86-64 or when this processor lacks the
// instruction set.
const PackingKernels* Sse42PackingKernels();
const PackingKernels* Avx2PackingKernels();
// The versions this processor runs, plain first.
std::vector<const PackingKernels*> PackingKernelVersions();
// The widest of them, chosen once.
const PackingKernels& ActivePackingKernels();

// Packs the top-left `width` x `height` pixels of `picture` (any size up to
// the picture's, odd sizes included) to `output` (width x height x 4 bytes,
// rows without padding). Rows [rowBegin, rowEnd) only, so rows can be packed
// in parallel.
void PackPicture(const PictureView& picture, int width, int height, int rowBegin, int rowEnd,
                 uint8_t* output, const PackingKernels& kernels,
                 PackedLayout layout = PackedLayout::YCbCr);

// With the active version.
void PackPicture(const PictureView& picture, int width, int height, uint8_t* output,
                 PackedLayout layout = PackedLayout::YCbCr);

}  // namespace hexar::h264
