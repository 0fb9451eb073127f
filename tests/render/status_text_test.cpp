/*
 * Checks that the launching, connecting and stopping screens draw their text with as many trailing
 * dots as their elapsed time calls for, and when a playing screen presents a picture. Inspect lays
 * the status line out again with AddTextLine, maps the mesh's clip-space corners to window pixels
 * and reads the rendered window at those places. The fixture's mode and seconds pick the screen
 * before Render, and its presented and readBacks counters record what reached the window. The last
 * three tests check presenting on an empty queue, on a redraw request and after a video reset.
 */
#include <gtest/gtest.h>

#include "render/overlay_font.h"
#include "render/text_mesh.h"
#include "render_fixture.h"

namespace hexar {
namespace {

using render_testing::RenderFixture;

// One status screen at one elapsed time, with the number of dots it should show.
struct DotsCase {
    ScreenMode mode;
    double seconds;
    int dots;
};

class StatusText : public RenderFixture, public ::testing::WithParamInterface<DotsCase> {
protected:
    // Window pixels of a clip-space position.
    int PixelX(float x) const { return int((x + 1.0f) * 0.5f * float(width)); }
    // Rows count down from the top, so a clip y of +1 is row 0 and -1 is the bottom row.
    int PixelRow(float y) const { return int((1.0f - y) * 0.5f * float(height)); }

    // Lit pixels: the glyphs' insides, far brighter than the background.
    bool Lit(int x, int y) const { return PixelAt(x, y).r > 128; }

    // Lays the line out as the manager does and counts, along the row through
    // the middle of the dots, the separate lit runs right of the last letter
    // (only dots can be there); also whether the letters are drawn.
    void Inspect(const char* text, int* dots, bool* lettersLit) {
        const OverlayFont& font = manager->GetOverlayFont();
        TextMesh mesh;
        // A scale of 2/width and 2/height clip units per font pixel makes one font pixel one
        // window pixel; the line starts at clip (-0.9, 0.8).
        AddTextLine(mesh, {-0.9f, 0.8f}, font, {2.0f / float(width), 2.0f / float(height)},
                    {1, 1, 1, 1}, text);
        const size_t quads = mesh.vertices.size() / 4;
        ASSERT_GE(quads, 4u);
        // Both texts end in three dots, each its own quad, so the fourth quad from the end is the
        // letter just before them.
        const OverlayVertex* lastLetter = &mesh.vertices[(quads - 4) * 4];
        const OverlayVertex* lastDot = &mesh.vertices[(quads - 1) * 4];
        const int lettersRight = PixelX(lastLetter[1].x);
        // Corner 0 is a quad's bottom and corner 2 its top, so this row runs through the middle of
        // the last dot's height.
        const int dotRow = (PixelRow(lastDot[0].y) + PixelRow(lastDot[2].y)) / 2;
        *dots = 0;
        bool lit = false;
        // A dot is counted where a lit pixel follows an unlit one, so each separate dot adds one,
        // however many pixels wide it is.
        for (int x = lettersRight + 1; x < width; ++x) {
            const bool now = Lit(x, dotRow);
            *dots += (now && !lit) ? 1 : 0;
            lit = now;
        }
        *lettersLit = false;
        // Any lit pixel from the first glyph's left edge to the last letter's right edge, over the
        // last letter's rows, shows that the letters were drawn.
        for (int y = PixelRow(lastLetter[2].y); y <= PixelRow(lastLetter[0].y); ++y) {
            for (int x = PixelX(mesh.vertices[0].x); x < lettersRight; ++x) {
                *lettersLit = *lettersLit || Lit(x, y);
            }
        }
    }
};

TEST_P(StatusText, ShowsTheDotsOfItsTime) {
    const DotsCase& c = GetParam();
    ASSERT_TRUE(Open(640, 480));
    ASSERT_TRUE(manager->HasOverlayFont());
    mode = c.mode;
    seconds = c.seconds;
    manager->Render();
    // One Render of a status screen reads the window back once, so the pixels inspected are this
    // frame's.
    ASSERT_EQ(readBacks, 1);
    int dots = 0;
    bool lettersLit = false;
    Inspect(c.mode == ScreenMode::Stopping ? "Stopping game..." : "Launching game...", &dots,
            &lettersLit);
    EXPECT_EQ(dots, c.dots) << "at " << c.seconds << " s";
    EXPECT_TRUE(lettersLit);
    EXPECT_EQ(presented, 1u);
}

// Half a second per dot in a two-second cycle: 1.99 s still shows three, 2.0 s starts again at
// none, and 3.5 s, 1.5 s into its second cycle, shows three.
INSTANTIATE_TEST_SUITE_P(Times, StatusText,
                         ::testing::Values(DotsCase{ScreenMode::Launching, 0.0, 0},
                                           DotsCase{ScreenMode::Launching, 0.5, 1},
                                           DotsCase{ScreenMode::Launching, 1.0, 2},
                                           DotsCase{ScreenMode::Launching, 1.5, 3},
                                           DotsCase{ScreenMode::Launching, 1.99, 3},
                                           DotsCase{ScreenMode::Launching, 2.0, 0},
                                           DotsCase{ScreenMode::Connecting, 0.5, 1},
                                           DotsCase{ScreenMode::Stopping, 1.0, 2},
                                           DotsCase{ScreenMode::Stopping, 3.5, 3}));

TEST_F(RenderFixture, EmptyQueueWhilePlayingPresentsNothing) {
    ASSERT_TRUE(Open(320, 180));
    mode = ScreenMode::Playing;
    manager->Render();
    manager->Render();
    // With nothing decoded, a playing tick neither presents nor reads the window back.
    EXPECT_EQ(presented, 0u);
    EXPECT_EQ(readBacks, 0);

    decoder.PushSolid(32, 18, render_testing::Rgba{128, 128, 128, 255});
    manager->Render();
    EXPECT_EQ(presented, 1u);
    manager->Render();
    // The second Render finds the queue empty again, so the same picture is not presented twice.
    EXPECT_EQ(presented, 1u);
}

TEST_F(RenderFixture, ARedrawRequestPresentsTheLastPictureOnceMore) {
    ASSERT_TRUE(Open(320, 180));
    mode = ScreenMode::Playing;
    manager->RequestRedraw();
    manager->Render();
    EXPECT_EQ(presented, 1u);  // no picture yet: the status screen again

    decoder.PushSolid(32, 18, render_testing::Rgba{128, 128, 128, 255});
    manager->Render();
    EXPECT_EQ(presented, 2u);
    manager->RequestRedraw();
    manager->Render();
    // The request shows the last picture once more; the following Render, with no request and no
    // new frame, presents nothing.
    EXPECT_EQ(presented, 3u);
    manager->Render();
    EXPECT_EQ(presented, 3u);
}

TEST_F(RenderFixture, AVideoResetDropsTheFramesQueuedBeforeIt) {
    ASSERT_TRUE(Open(320, 180, /*prime=*/false));
    mode = ScreenMode::Playing;
    // The first playing tick starts from an empty queue.
    decoder.PushSolid(32, 18, render_testing::Rgba{128, 128, 128, 255});
    manager->Render();
    EXPECT_EQ(presented, 0u);

    decoder.PushSolid(32, 18, render_testing::Rgba{128, 128, 128, 255});
    manager->Render();
    EXPECT_EQ(presented, 1u);
    decoder.PushSolid(32, 18, render_testing::Rgba{128, 128, 128, 255});
    manager->RequestVideoReset();
    manager->Render();
    // The frame pushed before the reset is dropped, so this Render has nothing new to present.
    EXPECT_EQ(presented, 1u);
}

}  // namespace
}  // namespace hexar
