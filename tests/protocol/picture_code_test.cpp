// The frame number and input code the host's scene draws and the client reads
// back: every layout the client meets (RGB, BGRA, luma first), and pictures
// that do not carry them.

#include "protocol/picture_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace hexar {
namespace {

std::vector<uint8_t> GreyPicture(uint32_t width, uint32_t height) {
    return std::vector<uint8_t>(size_t(width) * height * 3, 128);
}

// RGB as the decoders hand it to the renderer: B, G, R, 255.
std::vector<uint8_t> ToBgra(const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> bgra(rgb.size() / 3 * 4);
    for (size_t i = 0, j = 0; i < rgb.size(); i += 3, j += 4) {
        bgra[j] = rgb[i + 2];
        bgra[j + 1] = rgb[i + 1];
        bgra[j + 2] = rgb[i];
        bgra[j + 3] = 255;
    }
    return bgra;
}

// Y, Cb, Cr, 255 with studio-range luma (16 to 235), as an H.264 decoder gives it.
std::vector<uint8_t> ToYCbCr(const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> ycbcr(rgb.size() / 3 * 4);
    for (size_t i = 0, j = 0; i < rgb.size(); i += 3, j += 4) {
        const int luma = (66 * rgb[i] + 129 * rgb[i + 1] + 25 * rgb[i + 2] + 128) / 256 + 16;
        ycbcr[j] = uint8_t(luma);
        ycbcr[j + 1] = ycbcr[j + 2] = 128;
        ycbcr[j + 3] = 255;
    }
    return ycbcr;
}

TEST(PictureCodeTest, ReadsBackInEveryPixelLayout) {
    struct Size {
        uint32_t width, height;
    };
    const InputCode codes[] = {{0, false}, {1, true}, {0xABCDEF, false}, {kPictureCodeMask, true}};
    for (const Size size : {Size{1920, 1080}, Size{1280, 720}, Size{320, 240}}) {
        for (const InputCode& code : codes) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " input "
                                            << code.lastRecord << " marker " << code.keyMarker);
            std::vector<uint8_t> rgb = GreyPicture(size.width, size.height);
            const uint32_t frame = code.lastRecord ^ 0x5A5A5A;
            DrawPictureCode(rgb.data(), size.width, size.height, frame, code);
            const std::vector<uint8_t> bgra = ToBgra(rgb), ycbcr = ToYCbCr(rgb);
            const PicturePixels layouts[] = {
                {rgb.data(), size.width, size.height, 3, false},
                {bgra.data(), size.width, size.height, 4, false},
                {ycbcr.data(), size.width, size.height, 4, true},
            };
            for (const PicturePixels& picture : layouts) {
                EXPECT_EQ(ReadFrameCode(picture), frame & kPictureCodeMask);
                EXPECT_EQ(ReadInputCode(picture), code);
            }
        }
    }
}

TEST(PictureCodeTest, NumbersAreCarriedModulo24Bits) {
    std::vector<uint8_t> rgb = GreyPicture(640, 480);
    DrawPictureCode(rgb.data(), 640, 480, (1u << 24) + 7, InputCode{(1u << 24) + 9, false});
    const PicturePixels picture{rgb.data(), 640, 480, 3, false};
    EXPECT_EQ(ReadFrameCode(picture), 7u);
    EXPECT_EQ(ReadInputCode(picture), (InputCode{9, false}));
}

TEST(PictureCodeTest, PicturesWithoutTheInputCodeReadAsCarryingNone) {
    // A plain picture, and a ramp like a game's sky: no markers.
    const std::vector<uint8_t> grey = GreyPicture(640, 480);
    EXPECT_FALSE(ReadFrameCode({grey.data(), 640, 480, 3, false}));
    EXPECT_FALSE(ReadInputCode({grey.data(), 640, 480, 3, false}));
    std::vector<uint8_t> ramp(640 * 480 * 3);
    for (size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = uint8_t((i / 3) % 640 * 255 / 639);
    }
    EXPECT_FALSE(ReadInputCode({ramp.data(), 640, 480, 3, false}));

    // The frame number alone.
    std::vector<uint8_t> frameOnly = GreyPicture(640, 480);
    DrawPictureCode(frameOnly.data(), 640, 480, 42, std::nullopt);
    EXPECT_EQ(ReadFrameCode({frameOnly.data(), 640, 480, 3, false}), 42u);
    EXPECT_FALSE(ReadInputCode({frameOnly.data(), 640, 480, 3, false}));

    // Wide enough for the frame number's row but not the input's.
    std::vector<uint8_t> narrow = GreyPicture(60, 60);
    DrawPictureCode(narrow.data(), 60, 60, 5, InputCode{3, true});
    EXPECT_EQ(ReadFrameCode({narrow.data(), 60, 60, 3, false}), 5u);
    EXPECT_FALSE(ReadInputCode({narrow.data(), 60, 60, 3, false}));
}

// Any one block of the input row read wrong (a bit, the marker, the check or
// a marker block) makes the row unreadable rather than a wrong number.
TEST(PictureCodeTest, OneBlockReadWrongIsRefused) {
    constexpr uint32_t kWidth = 640, kHeight = 480;
    constexpr uint32_t kBlock = 16;  // 640 / 40
    constexpr int kRowBlocks = 35;   // markers, 24 bits, the key marker, 6 check bits
    std::vector<uint8_t> rgb = GreyPicture(kWidth, kHeight);
    DrawPictureCode(rgb.data(), kWidth, kHeight, 1, InputCode{0x123456, true});
    ASSERT_EQ(ReadInputCode({rgb.data(), kWidth, kHeight, 3, false}), (InputCode{0x123456, true}));
    for (int block = 0; block < kRowBlocks; ++block) {
        SCOPED_TRACE(block);
        std::vector<uint8_t> damaged = rgb;
        for (uint32_t y = kHeight - 4 * kBlock; y < kHeight - 3 * kBlock; ++y) {
            uint8_t* p = damaged.data() + (size_t(y) * kWidth + kBlock * (1 + block)) * 3;
            std::transform(p, p + kBlock * 3, p, [](uint8_t v) { return uint8_t(255 - v); });
        }
        EXPECT_FALSE(ReadInputCode({damaged.data(), kWidth, kHeight, 3, false}));
    }
}

}  // namespace
}  // namespace hexar
