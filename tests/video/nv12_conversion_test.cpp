#include "video/nv12_conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace hexar {
namespace {

// A semi-planar picture whose every sample tells where it lies: luma
// (x, y) holds 3x + 7y, the Cb of pair (k, row) holds 5k + 11row + 1 and
// its Cr 5k + 11row + 2 (all mod 256). Bytes past each row's width, up to
// the pitch, hold 0xEE, so reading padding shows.
struct Planes {
    Planes(uint32_t width, uint32_t height, size_t pitch, ChromaSubsampling subsampling)
        : width(width),
          height(height),
          pitch(pitch),
          chromaRows(subsampling == ChromaSubsampling::k420 ? height / 2 : height),
          luma(pitch * height, 0xEE),
          chroma(pitch * chromaRows, 0xEE) {
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                luma[y * pitch + x] = uint8_t(3 * x + 7 * y);
            }
        }
        for (uint32_t row = 0; row < chromaRows; ++row) {
            for (uint32_t k = 0; k < width / 2; ++k) {
                chroma[row * pitch + 2 * k] = uint8_t(5 * k + 11 * row + 1);
                chroma[row * pitch + 2 * k + 1] = uint8_t(5 * k + 11 * row + 2);
            }
        }
    }

    uint32_t width, height;
    size_t pitch;
    uint32_t chromaRows;
    std::vector<uint8_t> luma, chroma;
};

struct ConversionCase {
    const char* name;
    uint32_t planeWidth, planeHeight;
    size_t pitch;
    ChromaSubsampling subsampling;
    uint32_t left, top, width, height;
};

// Each output pixel is checked against the sample positions worked out
// here, independently of the conversion's own addressing.
TEST(Nv12ConversionTest, EachPixelGetsItsOwnLumaAndTheChromaPairCoveringIt) {
    const ConversionCase cases[] = {
        {"4:2:0, pitch equals width", 8, 6, 8, ChromaSubsampling::k420, 0, 0, 8, 6},
        {"4:2:0, padded rows", 6, 4, 16, ChromaSubsampling::k420, 0, 0, 6, 4},
        {"4:2:0, cropped at an odd column and row", 10, 8, 16, ChromaSubsampling::k420, 1, 3, 7, 4},
        {"4:2:0, single pixel", 2, 2, 2, ChromaSubsampling::k420, 1, 1, 1, 1},
        {"4:2:2, chroma row per luma row", 8, 5, 8, ChromaSubsampling::k422, 0, 0, 8, 5},
        {"4:2:2, cropped", 12, 6, 16, ChromaSubsampling::k422, 3, 1, 8, 4},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Planes planes(c.planeWidth, c.planeHeight, c.pitch, c.subsampling);
        SemiPlanarPicture picture;
        picture.luma = planes.luma.data();
        picture.chroma = planes.chroma.data();
        picture.pitch = c.pitch;
        picture.left = c.left;
        picture.top = c.top;
        picture.width = c.width;
        picture.height = c.height;
        picture.subsampling = c.subsampling;
        // One spare pixel shows a write past the end.
        std::vector<uint8_t> out((c.width * c.height + 1) * 4, 0x5A);
        ConvertSemiPlanarToYCbCrA(picture, out.data());

        for (uint32_t r = 0; r < c.height; ++r) {
            for (uint32_t col = 0; col < c.width; ++col) {
                const uint32_t x = c.left + col, y = c.top + r;
                const uint32_t k = x / 2;
                const uint32_t row = c.subsampling == ChromaSubsampling::k420 ? y / 2 : y;
                const uint8_t* pixel = &out[(r * c.width + col) * 4];
                ASSERT_EQ(pixel[0], uint8_t(3 * x + 7 * y)) << "luma at " << x << "," << y;
                ASSERT_EQ(pixel[1], uint8_t(5 * k + 11 * row + 1)) << "Cb at " << x << "," << y;
                ASSERT_EQ(pixel[2], uint8_t(5 * k + 11 * row + 2)) << "Cr at " << x << "," << y;
                ASSERT_EQ(pixel[3], 255);
            }
        }
        const uint8_t* spare = &out[c.width * c.height * 4];
        EXPECT_EQ(spare[0], 0x5A);
        EXPECT_EQ(spare[3], 0x5A);
    }
}

}  // namespace
}  // namespace hexar
