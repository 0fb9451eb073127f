#include "render/letterbox.h"

#include <gtest/gtest.h>

#include "render_fixture.h"

namespace hexar {
namespace {

struct LetterboxCase {
    uint16_t displayWidth, displayHeight, renderedWidth, renderedHeight;
    float offsetX, offsetY, renderedToDisplay, quadScaleX, quadScaleY;
};

class LetterboxMath : public ::testing::TestWithParam<LetterboxCase> {};

TEST_P(LetterboxMath, FitsTheVideoKeepingItsAspect) {
    const LetterboxCase& c = GetParam();
    ViewportInfo viewport;
    SetViewportDisplaySize(viewport, c.displayWidth, c.displayHeight);
    SetViewportRenderedSize(viewport, c.renderedWidth, c.renderedHeight);
    EXPECT_NEAR(viewport.offsetX, c.offsetX, 1e-3);
    EXPECT_NEAR(viewport.offsetY, c.offsetY, 1e-3);
    EXPECT_NEAR(viewport.renderedToDisplay, c.renderedToDisplay, 1e-6);
    EXPECT_NEAR(viewport.displayToRendered, 1.0f / c.renderedToDisplay, 1e-6);
    EXPECT_NEAR(viewport.quadScaleX, c.quadScaleX, 1e-6);
    EXPECT_NEAR(viewport.quadScaleY, c.quadScaleY, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, LetterboxMath,
                         ::testing::Values(
                             // Bars above and below.
                             LetterboxCase{1920, 1200, 1280, 720, 0, 60, 1.5f, 1, 0.9f},
                             // Bars left and right.
                             LetterboxCase{1920, 1080, 1024, 768, 240, 0, 1.40625f, 0.75f, 1},
                             // Same aspect: no bars at all.
                             LetterboxCase{1280, 720, 1920, 1080, 0, 0, 2.0f / 3.0f, 1, 1}));

TEST(LetterboxState, StartsAtOneToOneAndIgnoresAnUnchangedRenderedSize) {
    ViewportInfo viewport;
    EXPECT_EQ(viewport.offsetX, 0);
    EXPECT_EQ(viewport.quadScaleX, 1);
    EXPECT_FALSE(SetViewportRenderedSize(viewport, 1280, 720));
    EXPECT_TRUE(SetViewportRenderedSize(viewport, 640, 480));
    EXPECT_FALSE(SetViewportRenderedSize(viewport, 640, 480));
    EXPECT_NEAR(viewport.renderedAspect, 640.0f / 480.0f, 1e-6);
}

using render_testing::RenderFixture;
using render_testing::Rgba;

struct DrawnLetterboxCase {
    int windowWidth, windowHeight;
    uint16_t frameWidth, frameHeight;
    int barX, barY;  // bar thickness on each side
};

class DrawnLetterbox : public RenderFixture,
                       public ::testing::WithParamInterface<DrawnLetterboxCase> {};

// The clear colour, 0.1 of full scale.
bool IsBar(Rgba p) {
    return p.r >= 25 && p.r <= 26 && p.g >= 25 && p.g <= 26 && p.b >= 25 && p.b <= 26;
}
bool IsVideo(Rgba p) {
    return p.r == 200 && p.g == 150 && p.b == 50;
}

TEST_P(DrawnLetterbox, BarsHaveTheComputedThickness) {
    const DrawnLetterboxCase& c = GetParam();
    ASSERT_TRUE(Open(c.windowWidth, c.windowHeight));
    decoder.SetDecoderKind(DecoderKind::STBI);  // RGB frames: the plain shader
    decoder.PushSolid(c.frameWidth, c.frameHeight, Rgba{200, 150, 50, 255});
    manager->Render();
    ASSERT_EQ(readBacks, 1);
    const ViewportInfo viewport = manager->GetViewport();
    EXPECT_EQ(viewport.renderedWidth, c.frameWidth);
    EXPECT_NEAR(viewport.offsetX, float(c.barX), 1e-3);
    EXPECT_NEAR(viewport.offsetY, float(c.barY), 1e-3);

    const int midX = width / 2, midY = height / 2;
    const int lastX = width - 1, lastY = height - 1;
    // Just outside and just inside each edge of the picture.
    for (int y : {0, midY, lastY}) {
        if (c.barX > 0) {
            EXPECT_TRUE(IsBar(PixelAt(c.barX - 1, y))) << "left bar, row " << y;
            EXPECT_TRUE(IsBar(PixelAt(lastX - c.barX + 1, y))) << "right bar, row " << y;
        }
        EXPECT_TRUE(IsVideo(PixelAt(c.barX, y == 0 ? c.barY : y == lastY ? lastY - c.barY : y)));
    }
    for (int x : {0, midX, lastX}) {
        if (c.barY > 0) {
            EXPECT_TRUE(IsBar(PixelAt(x, c.barY - 1))) << "top bar, column " << x;
            EXPECT_TRUE(IsBar(PixelAt(x, lastY - c.barY + 1))) << "bottom bar, column " << x;
        }
        EXPECT_TRUE(IsVideo(PixelAt(x == 0 ? c.barX : x == lastX ? lastX - c.barX : x, c.barY)));
        EXPECT_TRUE(IsVideo(PixelAt(x == 0       ? c.barX
                                    : x == lastX ? lastX - c.barX
                                                 : x,
                                    lastY - c.barY)));
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, DrawnLetterbox,
                         ::testing::Values(DrawnLetterboxCase{1920, 1200, 1280, 720, 0, 60},
                                           DrawnLetterboxCase{1920, 1080, 1024, 768, 240, 0}));

TEST_F(RenderFixture, ResizeMovesTheBarsAndANewFrameSizeReplacesTheTexture) {
    ASSERT_TRUE(Open(1920, 1080));
    decoder.SetDecoderKind(DecoderKind::STBI);
    decoder.PushSolid(1280, 720, Rgba{200, 150, 50, 255});
    manager->Render();
    EXPECT_EQ(manager->GetViewport().offsetX, 0);

    // A 4:3 frame in the same window: bars left and right.
    decoder.PushSolid(1024, 768, Rgba{200, 150, 50, 255});
    manager->Render();
    EXPECT_NEAR(manager->GetViewport().offsetX, 240, 1e-3);
    EXPECT_TRUE(IsBar(PixelAt(239, 540)));
    EXPECT_TRUE(IsVideo(PixelAt(240, 540)));

    // The display shrinks (as the GUI reports it): the letterbox follows.
    ASSERT_TRUE(manager->Resize(1440, 1080));
    EXPECT_NEAR(manager->GetViewport().offsetX, 0, 1e-3);
    EXPECT_NEAR(manager->GetViewport().quadScaleX, 1, 1e-6);
}

}  // namespace
}  // namespace hexar
