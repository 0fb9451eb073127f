#include "video/nv12_conversion.h"

namespace hexar {

void ConvertSemiPlanarToYCbCrA(const SemiPlanarPicture& picture, uint8_t* out) {
    const uint32_t chromaRowShift = picture.subsampling == ChromaSubsampling::k420 ? 1 : 0;
    for (uint32_t row = 0; row < picture.height; ++row) {
        const size_t planeRow = size_t(picture.top) + row;
        const uint8_t* luma = picture.luma + planeRow * picture.pitch + picture.left;
        const uint8_t* chroma = picture.chroma + (planeRow >> chromaRowShift) * picture.pitch;
        for (uint32_t column = 0; column < picture.width; ++column) {
            // Pair k covers plane columns 2k and 2k + 1: Cb at byte 2k, Cr
            // at byte 2k + 1.
            const size_t pair = (size_t(picture.left) + column) & ~size_t(1);
            out[0] = luma[column];
            out[1] = chroma[pair];
            out[2] = chroma[pair + 1];
            out[3] = 255;
            out += 4;
        }
    }
}

}  // namespace hexar
