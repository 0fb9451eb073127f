#pragma once

// Semi-planar YCbCr pictures (NV12 and its 4:2:2 sibling NV16: a luma plane,
// then one plane of interleaved Cb Cr pairs) to the packed pixels the
// renderer's YCbCr shader reads: Y, Cb, Cr, 255 per pixel, top row first,
// rows of exactly width x 4 bytes.

#include <cstddef>
#include <cstdint>

namespace hexar {

enum class ChromaSubsampling {
    k420,  // one Cb Cr pair per 2 x 2 pixels (NV12)
    k422,  // one Cb Cr pair per 2 x 1 pixels (NV16)
};

struct SemiPlanarPicture {
    const uint8_t* luma = nullptr;    // the plane's first row
    const uint8_t* chroma = nullptr;  // the Cb Cr plane's first row
    size_t pitch = 0;                 // bytes from one row to the next, both planes
    // The visible rectangle within the planes (the decoder's crop).
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    ChromaSubsampling subsampling = ChromaSubsampling::k420;
};

// Writes width x height x 4 bytes to `out`. Chroma is taken from the pair
// covering each pixel's position in the plane, so a rectangle that starts on
// an odd column or row still gets the chroma of its own pixels.
void ConvertSemiPlanarToYCbCrA(const SemiPlanarPicture& picture, uint8_t* out);

}  // namespace hexar
