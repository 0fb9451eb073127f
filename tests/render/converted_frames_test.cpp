// Pictures the decoder delivers already in RGB: when the renderer asks for
// them, and how they are drawn.
#include <gtest/gtest.h>

#include "render_fixture.h"

namespace hexar {
namespace {

using render_testing::RenderFixture;
using render_testing::Rgba;

// A YCbCr frame at 1:1 or scaled, with or without a filter, for each kind:
// only an unfiltered YCbCr picture shown pixel for pixel is asked for in RGB.
TEST_F(RenderFixture, ConvertedFramesAreAskedForOnlyWhenShownAsTheyAre) {
    const struct {
        const char* name;
        DecoderKind kind;
        uint16_t frameWidth, frameHeight;
        VideoFilter filter;
        FramePixelFormat asked;
    } cases[] = {
        {"H.264 at 1:1", DecoderKind::H264, 320, 180, VideoFilter::None, FramePixelFormat::Bgra},
        {"media SDK at 1:1", DecoderKind::MFX, 320, 180, VideoFilter::None, FramePixelFormat::Bgra},
        {"scaled", DecoderKind::H264, 64, 36, VideoFilter::None, FramePixelFormat::Native},
        {"filtered", DecoderKind::H264, 320, 180, VideoFilter::AdaptiveGaussian,
         FramePixelFormat::Native},
        {"still image kind", DecoderKind::JPGD, 320, 180, VideoFilter::None,
         FramePixelFormat::Native},
    };
    ASSERT_TRUE(Open(320, 180));
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        decoder.SetDecoderKind(test.kind);
        manager->SetVideoFilter(test.filter);
        // The first frame sets the picture's size; the second is asked for
        // knowing it.
        decoder.PushSolid(test.frameWidth, test.frameHeight, Rgba{128, 128, 128, 255});
        manager->Render();
        decoder.PushSolid(test.frameWidth, test.frameHeight, Rgba{128, 128, 128, 255});
        manager->Render();
        EXPECT_EQ(decoder.Requests().lastPreferred, test.asked);
    }
}

// A converted frame reaches the screen byte for byte; a frame the decoder
// could not convert after it goes through the shader again (the texture
// follows the format).
TEST_F(RenderFixture, ConvertedFramesAreShownAsTheyAreAndYCbCrStillConverts) {
    ASSERT_TRUE(Open(320, 180));
    decoder.SetDecoderKind(DecoderKind::H264);
    decoder.Requests().deliversBgra = true;
    decoder.PushSolid(320, 180, Rgba{128, 128, 128, 255});
    manager->Render();  // YCbCr: the size was not known when it was asked for
    // Bytes B, G, R, A of the picture, with a different colour per quarter.
    std::vector<Rgba> bgra(320 * 180, Rgba{10, 200, 30, 255});
    for (int y = 0; y < 90; ++y) {
        for (int x = 0; x < 160; ++x) {
            bgra[size_t(y) * 320 + x] = Rgba{250, 1, 77, 255};
        }
    }
    decoder.Push(320, 180, bgra);
    manager->Render();
    ASSERT_EQ(decoder.Requests().lastPreferred, FramePixelFormat::Bgra);
    const Rgba topLeft = PixelAt(5, 5);
    const Rgba bottomRight = PixelAt(315, 175);
    EXPECT_EQ((std::vector<int>{topLeft.r, topLeft.g, topLeft.b}), (std::vector<int>{77, 1, 250}));
    EXPECT_EQ((std::vector<int>{bottomRight.r, bottomRight.g, bottomRight.b}),
              (std::vector<int>{30, 200, 10}));

    // The decoder falls back to YCbCr: the shader converts again.
    decoder.Requests().deliversBgra = false;
    decoder.PushSolid(320, 180, Rgba{235, 128, 128, 255});  // white
    manager->Render();
    const Rgba white = PixelAt(160, 90);
    EXPECT_GE(white.r, 234);
    EXPECT_GE(white.g, 233);
    EXPECT_GE(white.b, 234);
}

}  // namespace
}  // namespace hexar
