/*
 * Checks PackPicture, which turns a picture of a luma plane and two half-size chroma planes into 4
 * bytes per pixel, either Y, Cb, Cr, 255 or B, G, R, 255, each chroma sample serving a 2 x 2 pixel
 * square. Hand-written small pictures fix the byte order and the chroma sharing, and
 * ConvertStudioYCbCr is compared with the floating-point formula over all 2^24 inputs. Every
 * version from PackingKernelVersions must match PlainPackingKernels byte for byte on exact-size
 * planes and on macroblock pictures cropped to a smaller size. Row ranges must write only their
 * own rows, and a size larger than the picture must end the process. Pack supplies a sentinel byte
 * after the output to catch writes past its end.
 */
#include "h264/output_packing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "h264/picture.h"

namespace hexar::h264 {
namespace {

// Planes of exactly the given sizes with no padding, so that a read past a
// row's last sample leaves the plane (and ASan reports it).
class ExactPlanes {
public:
    // The chroma sizes are the caller's; the tests pass half the luma size rounded up.
    ExactPlanes(int width, int height, int chromaWidth, int chromaHeight, uint32_t seed)
        : luma_(size_t(width) * height),
          cb_(size_t(chromaWidth) * chromaHeight),
          cr_(size_t(chromaWidth) * chromaHeight) {
        // One engine seeded by `seed` fills luma, then Cb, then Cr, keeping the low 8 bits of each
        // draw.
        std::mt19937 random(seed);
        for (std::vector<uint8_t>* plane : {&luma_, &cb_, &cr_}) {
            for (uint8_t& sample : *plane) {
                sample = uint8_t(random());
            }
        }
        // Stride equals width, so a row's last sample is followed at once by the next row or the
        // end of the plane.
        view_.luma = {luma_.data(), width, width, height};
        view_.cb = {cb_.data(), chromaWidth, chromaWidth, chromaHeight};
        view_.cr = {cr_.data(), chromaWidth, chromaWidth, chromaHeight};
    }

    const PictureView& View() const { return view_; }

private:
    std::vector<uint8_t> luma_, cb_, cr_;
    PictureView view_;
};

// Writes each plane's width x height samples through At, seeded so a picture can be rebuilt.
void FillRandom(const PictureBuffer& picture, uint32_t seed) {
    std::mt19937 random(seed);
    for (const PlaneView* plane : {&picture.View().luma, &picture.View().cb, &picture.View().cr}) {
        for (int y = 0; y < plane->height; ++y) {
            for (int x = 0; x < plane->width; ++x) {
                plane->At(x, y) = uint8_t(random());
            }
        }
    }
}

// Both output layouts, for loops that must cover each.
constexpr PackedLayout kLayouts[] = {PackedLayout::YCbCr, PackedLayout::Bgr};

// Packs rows 0 to height; the buffer holds width * height * 4 bytes plus one sentinel.
std::vector<uint8_t> Pack(const PictureView& picture, int width, int height,
                          const PackingKernels& kind, PackedLayout layout = PackedLayout::YCbCr) {
    // One byte beyond the picture shows a write past its end.
    std::vector<uint8_t> output(size_t(width) * height * 4 + 1, 0xA5);
    PackPicture(picture, width, height, 0, height, output.data(), kind, layout);
    // EXPECT rather than ASSERT, so the sentinel is still removed and the caller gets exactly
    // width * height * 4 bytes.
    EXPECT_EQ(output.back(), 0xA5) << "written past the packed picture";
    output.pop_back();
    return output;
}

// Where the first difference is, for a readable failure.
std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                            int width) {
    // Byte i belongs to pixel i / 4, at x = pixel % width and y = pixel / width: for width 3, byte
    // 14 is pixel 3, so pixel (0, 1), byte 2.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) {
            const size_t pixel = i / 4;
            return "pixel (" + std::to_string(pixel % width) + ", " +
                   std::to_string(pixel / width) + ") byte " + std::to_string(i % 4);
        }
    }
    // "none" means the vectors are equal.
    return a.size() == b.size() ? "none" : "sizes differ";
}

// The packed bytes of a small picture, written out by hand: each chroma
// sample covers 2 x 2 pixels, the odd last column and row use the sample of
// their pair.
TEST(OutputPackingTest, PlainPacksYCbCrAndOpaque) {
    // 3 x 3 luma against 2 x 2 chroma: pixel column 2 and row 2 use chroma column and row 1 (2 /
    // 2), the half of their pair.
    uint8_t luma[] = {10, 11, 12,  //
                      20, 21, 22,  //
                      30, 31, 32};
    uint8_t cb[] = {100, 101,  //
                    110, 111};
    uint8_t cr[] = {200, 201,  //
                    210, 211};
    PictureView picture;
    picture.luma = {luma, 3, 3, 3};
    picture.cb = {cb, 2, 2, 2};
    picture.cr = {cr, 2, 2, 2};
    // Per pixel: Y, Cb, Cr, then 255.
    const std::vector<uint8_t> expected = {
        10, 100, 200, 255, 11, 100, 200, 255, 12, 101, 201, 255,  //
        20, 100, 200, 255, 21, 100, 200, 255, 22, 101, 201, 255,  //
        30, 110, 210, 255, 31, 110, 210, 255, 32, 111, 211, 255,
    };
    // Covers every version, the plain one included.
    for (const PackingKernels* version : PackingKernelVersions()) {
        const PackingKernels& kind = *version;
        SCOPED_TRACE(kind.name);
        EXPECT_EQ(Pack(picture, 3, 3, kind), expected);
    }
}

// The RGB layout: each pixel is the conversion of its own luma and its
// pair's chroma, in the order B, G, R, 255.
TEST(OutputPackingTest, BgrLayoutHoldsEachPixelsConversion) {
    uint8_t luma[] = {16, 235, 128,  //
                      0,  255, 90,   //
                      60, 200, 33};
    uint8_t cb[] = {128, 16,  //
                    240, 90};
    uint8_t cr[] = {128, 240,  //
                    16, 255};
    PictureView picture;
    picture.luma = {luma, 3, 3, 3};
    picture.cb = {cb, 2, 2, 2};
    picture.cr = {cr, 2, 2, 2};
    std::vector<uint8_t> expected;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            // Chroma rows are 2 samples wide, so pixel (x, y) takes index (y / 2) * 2 + x / 2.
            const Rgb rgb = ConvertStudioYCbCr(luma[y * 3 + x], cb[(y / 2) * 2 + x / 2],
                                               cr[(y / 2) * 2 + x / 2]);
            expected.insert(expected.end(), {rgb.b, rgb.g, rgb.r, 255});
        }
    }
    for (const PackingKernels* version : PackingKernelVersions()) {
        const PackingKernels& kind = *version;
        SCOPED_TRACE(kind.name);
        EXPECT_EQ(Pack(picture, 3, 3, kind, PackedLayout::Bgr), expected);
    }
}

// The fixed-point conversion against the video shader's formula in exact
// arithmetic, rounded to a byte, for every (Y, Cb, Cr).
TEST(OutputPackingTest, StudioConversionIsWithinOneStepOfTheFormula) {
    // Rounds to the nearest integer and clamps to 0 to 255.
    auto exact = [](double value) { return std::clamp(std::lround(value), 0L, 255L); };
    int differing = 0;
    for (int y = 0; y < 256; ++y) {
        for (int cb = 0; cb < 256; ++cb) {
            for (int cr = 0; cr < 256; ++cr) {
                const Rgb rgb = ConvertStudioYCbCr(uint8_t(y), uint8_t(cb), uint8_t(cr));
                // 127.5 is the formula's chroma centre.
                const long r = exact(y + 1.4 * (cr - 127.5));
                const long g = exact(y - 0.343 * (cb - 127.5) - 0.711 * (cr - 127.5));
                const long b = exact(y + 1.765 * (cb - 127.5));
                const long worst =
                    std::max({std::labs(rgb.r - r), std::labs(rgb.g - g), std::labs(rgb.b - b)});
                ASSERT_LE(worst, 1) << "Y " << y << " Cb " << cb << " Cr " << cr;
                // Counts the inputs where any channel is one step off.
                differing += worst != 0;
            }
        }
    }
    // Off by one only where the exact value lies next to a half step.
    EXPECT_LT(differing, 256 * 256 * 256 / 50);
}

// Every vector version against the plain one, on random planes of exactly
// the packed size (odd sizes included) and on the decoder's macroblock grid
// cropped to the announced size, in both layouts.
TEST(OutputPackingTest, VectorVersionsMatchThePlainOne) {
    struct Size {
        int width;
        int height;
    };
    // Includes 1 x 1, odd widths and heights, and widths just around multiples of 16.
    const Size exactSizes[] = {{1, 1},     {2, 2},     {3, 5},   {17, 9},  {31, 3},
                               {33, 7},    {47, 2},    {63, 4},  {65, 11}, {97, 13},
                               {176, 144}, {177, 145}, {320, 2}, {351, 9}, {1280, 720}};
    // Incremented after each picture, so every size and crop packs different samples.
    uint32_t seed = 1;
    for (const Size& size : exactSizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        // Chroma sizes round up, so a 17-wide picture has 9 chroma columns.
        const ExactPlanes planes(size.width, size.height, (size.width + 1) / 2,
                                 (size.height + 1) / 2, seed++);
        for (PackedLayout layout : kLayouts) {
            // The plain packing is the reference for every version in the same layout.
            const std::vector<uint8_t> plain =
                Pack(planes.View(), size.width, size.height, PlainPackingKernels(), layout);
            for (const PackingKernels* version : PackingKernelVersions()) {
                const PackingKernels& kind = *version;
                SCOPED_TRACE(kind.name);
                const std::vector<uint8_t> packed =
                    Pack(planes.View(), size.width, size.height, kind, layout);
                EXPECT_TRUE(packed == plain) << FirstDifference(packed, plain, size.width);
            }
        }
    }

    // A macroblock grid and the announced size cut from it.
    struct Crop {
        int mbWidth;
        int mbHeight;
        int width;
        int height;
    };
    // 120 x 68 macroblocks are 1920 x 1088; 11 x 9 are exactly 176 x 144; 2 x 1 are 32 x 16,
    // cropped here to 17 x 9.
    const Crop crops[] = {{120, 68, 1920, 1080},
                          {120, 68, 1919, 1087},
                          {11, 9, 176, 144},
                          {11, 9, 161, 129},
                          {2, 1, 17, 9}};
    for (const Crop& crop : crops) {
        SCOPED_TRACE(std::to_string(crop.width) + " x " + std::to_string(crop.height) + " of " +
                     std::to_string(crop.mbWidth * 16) + " x " +
                     std::to_string(crop.mbHeight * 16));
        // The plane samples come from PictureBuffer, not from ExactPlanes.
        PictureBuffer picture(crop.mbWidth, crop.mbHeight);
        FillRandom(picture, seed++);
        const std::vector<uint8_t> plain =
            Pack(picture.View(), crop.width, crop.height, PlainPackingKernels());
        // The crop comes from the picture's top-left corner.
        EXPECT_EQ(plain[(size_t(crop.height - 1) * crop.width + crop.width - 1) * 4],
                  picture.View().luma.At(crop.width - 1, crop.height - 1));
        for (const PackingKernels* version : PackingKernelVersions()) {
            const PackingKernels& kind = *version;
            SCOPED_TRACE(kind.name);
            const std::vector<uint8_t> packed = Pack(picture.View(), crop.width, crop.height, kind);
            EXPECT_TRUE(packed == plain) << FirstDifference(packed, plain, crop.width);
            const std::vector<uint8_t> bgr =
                Pack(picture.View(), crop.width, crop.height, kind, PackedLayout::Bgr);
            const std::vector<uint8_t> plainBgr = Pack(picture.View(), crop.width, crop.height,
                                                       PlainPackingKernels(), PackedLayout::Bgr);
            // The BGR packing is compared as well, since the YCbCr check above does not cover it.
            EXPECT_TRUE(bgr == plainBgr) << FirstDifference(bgr, plainBgr, crop.width);
        }
    }
}

// Packing rows [begin, end) writes those rows at their place in the whole
// picture and nothing else; ranges reaching outside the picture are cut.
TEST(OutputPackingTest, RowRangesPackOnlyTheirRows) {
    // Odd width and height, so the last column and row use the chroma of their pair.
    constexpr int kWidth = 75;
    constexpr int kHeight = 21;
    const ExactPlanes planes(kWidth, kHeight, (kWidth + 1) / 2, (kHeight + 1) / 2, 77);
    // The whole picture packed at once, the reference for each row range.
    const std::vector<uint8_t> whole = Pack(planes.View(), kWidth, kHeight, PlainPackingKernels());
    const size_t rowBytes = size_t(kWidth) * 4;

    struct Range {
        int begin;
        int end;
        int packedBegin;
        int packedEnd;
    };
    // Each entry holds a requested range and the rows it should actually pack: 10 to 40 is cut to
    // 10 to 21, -4 to 2 to 0 to 2, and the empty 7 to 7, the reversed 9 to 3 and the 21 to 30 past
    // the end pack nothing.
    const Range ranges[] = {{0, 1, 0, 1},     {5, 6, 5, 6},     {3, 11, 3, 11},
                            {20, 21, 20, 21}, {10, 40, 10, 21}, {-4, 2, 0, 2},
                            {7, 7, 7, 7},     {9, 3, 9, 9},     {21, 30, 21, 21}};
    for (const PackingKernels* version : PackingKernelVersions()) {
        const PackingKernels& kind = *version;
        SCOPED_TRACE(kind.name);
        for (const Range& range : ranges) {
            SCOPED_TRACE("rows " + std::to_string(range.begin) + " to " +
                         std::to_string(range.end));
            // Filled with 0x5A, so any row left unwritten keeps that fill.
            std::vector<uint8_t> output(whole.size(), 0x5A);
            PackPicture(planes.View(), kWidth, kHeight, range.begin, range.end, output.data(),
                        kind);
            // A packed row must sit at its own offset, y * width * 4, equal to the same row of the
            // whole packing.
            for (int y = 0; y < kHeight; ++y) {
                const bool packed = y >= range.packedBegin && y < range.packedEnd;
                const uint8_t* row = output.data() + y * rowBytes;
                if (packed) {
                    EXPECT_EQ(std::memcmp(row, whole.data() + y * rowBytes, rowBytes), 0)
                        << "row " << y;
                } else {
                    EXPECT_EQ(std::vector<uint8_t>(row, row + rowBytes),
                              std::vector<uint8_t>(rowBytes, 0x5A))
                        << "row " << y << " was written";
                }
            }
        }
    }

    // Rows packed in pieces make the whole picture.
    for (const PackingKernels* version : PackingKernelVersions()) {
        const PackingKernels& kind = *version;
        std::vector<uint8_t> pieces(whole.size());
        // Starts 0, 4, ..., 20; the last piece asks for 20 to 24 and is cut to row 20 alone.
        for (int begin = 0; begin < kHeight; begin += 4) {
            PackPicture(planes.View(), kWidth, kHeight, begin, begin + 4, pieces.data(), kind);
        }
        EXPECT_TRUE(pieces == whole) << kind.name;
    }
}

TEST(OutputPackingTest, ActiveVersionPacksTheWholePicture) {
    // 5 x 3 macroblocks give 80 x 48 luma, cropped here to 71 x 45.
    PictureBuffer picture(5, 3);
    FillRandom(picture, 9);
    const std::vector<uint8_t> plain = Pack(picture.View(), 71, 45, PlainPackingKernels());
    std::vector<uint8_t> best(plain.size());
    // Without a kernel or range argument, PackPicture packs every row with the active version.
    PackPicture(picture.View(), 71, 45, best.data());
    EXPECT_TRUE(best == plain);
    // The active version must carry a non-empty name.
    EXPECT_STRNE(ActivePackingKernels().name, "");
}

TEST(OutputPackingDeathTest, AreaBeyondThePictureIsRefused) {
    // The threadsafe style re-runs the test binary for the dying child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 2 x 2 macroblocks are 32 x 32, so one column or row more is out of the picture.
    PictureBuffer picture(2, 2);
    // The output has room for 64 x 64 pixels, so the death comes from the size check and not from
    // the buffer.
    std::vector<uint8_t> output(64 * 64 * 4);
    EXPECT_DEATH(PackPicture(picture.View(), 33, 32, output.data()), "Cannot pack 33 x 32");
    EXPECT_DEATH(PackPicture(picture.View(), 32, 33, output.data()), "Cannot pack 32 x 33");
}

}  // namespace
}  // namespace hexar::h264
