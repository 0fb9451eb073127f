/*
 * Checks that frames from a YCbCr decoder kind are converted to RGB by the video shader according
 * to the studio-range formula below. It also checks that a still-image kind is drawn without
 * conversion. Each case opens a window, pushes one solid frame through the test decoder, renders
 * once and compares the read-back pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "render_fixture.h"

namespace hexar {
namespace {

using render_testing::RenderFixture;
using render_testing::Rgba;

// The studio-range conversion the video shader applies, in bytes.
Rgba ExpectedRgb(Rgba ycc) {
    // The channels are read as r = Y, g = Cb and b = Cr, with chroma centred on 128/255. For
    // example, 128,128,128 gives cb = cr = 0, so every output byte is 128.
    const double y = ycc.r / 255.0;
    const double cb = ycc.g / 255.0 - 128.0 / 255.0;
    const double cr = ycc.b / 255.0 - 128.0 / 255.0;
    // Clamps to [0, 1] and then rounds to a byte. For 255,255,255, cb = cr = 127/255, so red and
    // blue clamp to 255 while green is 1 - 0.171 - 0.354, giving 121.
    auto byte = [](double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return Rgba{byte(y + 1.4 * cr), byte(y - 0.343 * cb - 0.711 * cr), byte(y + 1.765 * cb), 255};
}

class YCbCrConversion : public RenderFixture, public ::testing::WithParamInterface<Rgba> {};

TEST_P(YCbCrConversion, MatchesTheFormulaWithinOneStep) {
    const Rgba ycc = GetParam();
    ASSERT_TRUE(Open(320, 180));
    decoder.SetDecoderKind(DecoderKind::H264);
    // A 64 x 36 frame drawn into a 320 x 180 window. Because the colour is solid, every sampled
    // pixel should match however the frame is scaled.
    decoder.PushSolid(64, 36, ycc);
    manager->Render();
    // Exactly one frame was read back from this render.
    ASSERT_EQ(readBacks, 1);
    const Rgba expected = ExpectedRgb(ycc);
    for (auto [x, y] : {std::pair{10, 10}, std::pair{160, 90}, std::pair{310, 170}}) {
        const Rgba got = PixelAt(x, y);
        EXPECT_NEAR(got.r, expected.r, 1) << "at " << x << "," << y;
        EXPECT_NEAR(got.g, expected.g, 1) << "at " << x << "," << y;
        EXPECT_NEAR(got.b, expected.b, 1) << "at " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Colours, YCbCrConversion,
                         ::testing::Values(Rgba{128, 128, 128, 255},    // mid grey
                                           Rgba{81, 90, 240, 255},      // red
                                           Rgba{145, 54, 34, 255},      // green
                                           Rgba{41, 240, 110, 255},     // blue
                                           Rgba{235, 128, 128, 255},    // white
                                           Rgba{16, 128, 128, 255},     // black
                                           Rgba{255, 255, 255, 255}));  // out of range: clamped

TEST_F(RenderFixture, MidGreyYCbCrComesOutMidGrey) {
    ASSERT_TRUE(Open(320, 180));
    decoder.SetDecoderKind(DecoderKind::H264);
    decoder.PushSolid(32, 18, Rgba{128, 128, 128, 255});
    manager->Render();
    const Rgba p = PixelAt(160, 90);
    EXPECT_NEAR(p.r, 128, 1);
    EXPECT_NEAR(p.g, 128, 1);
    EXPECT_NEAR(p.b, 128, 1);
}

TEST_F(RenderFixture, StillImageKindsDrawTheTextureAsItIs) {
    ASSERT_TRUE(Open(320, 180));
    // The same bytes as the red YCbCr case, but this kind skips the conversion, so the bytes must
    // come back exact.
    decoder.SetDecoderKind(DecoderKind::JPGD);
    decoder.PushSolid(32, 18, Rgba{81, 90, 240, 255});
    manager->Render();
    const Rgba p = PixelAt(160, 90);
    EXPECT_EQ(p.r, 81);
    EXPECT_EQ(p.g, 90);
    EXPECT_EQ(p.b, 240);
}

}  // namespace
}  // namespace hexar
