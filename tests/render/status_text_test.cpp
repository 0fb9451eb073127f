#include <gtest/gtest.h>

#include "render_fixture.h"

namespace hexar {
namespace {

using render_testing::RenderFixture;

struct DotsCase {
    int mode;
    double seconds;
    int glyphBoxes;  // visible characters without the dots
    int dots;
};

class StatusText : public RenderFixture, public ::testing::WithParamInterface<DotsCase> {
protected:
    // Separate lit runs along a row crossing the bottom of every glyph box.
    int RunsOnTextRow() {
        // The line's bottom sits at y = 0.8 in clip space; glyph boxes
        // start 3 font pixels (= window pixels at scale 1) above it.
        const int row = int(height * 0.1f) - 4;
        int runs = 0;
        bool lit = false;
        for (int x = 0; x < width; ++x) {
            const bool now = PixelAt(x, row).r > 128;
            runs += (now && !lit) ? 1 : 0;
            lit = now;
        }
        return runs;
    }
};

TEST_P(StatusText, ShowsTheDotsOfItsTime) {
    const DotsCase& c = GetParam();
    ASSERT_TRUE(Open(640, 480));
    mode = c.mode;
    seconds = c.seconds;
    manager->Render();
    ASSERT_EQ(readBacks, 1);
    EXPECT_EQ(RunsOnTextRow(), c.glyphBoxes + c.dots) << "at " << c.seconds << " s";
    EXPECT_EQ(presented, 1u);
}

// "Launching game" has 13 visible characters, "Stopping game" 12.
INSTANTIATE_TEST_SUITE_P(Times, StatusText,
                         ::testing::Values(DotsCase{GuiMode_Launching, 0.0, 13, 0},
                                           DotsCase{GuiMode_Launching, 0.5, 13, 1},
                                           DotsCase{GuiMode_Launching, 1.0, 13, 2},
                                           DotsCase{GuiMode_Launching, 1.5, 13, 3},
                                           DotsCase{GuiMode_Launching, 1.99, 13, 3},
                                           DotsCase{GuiMode_Launching, 2.0, 13, 0},
                                           DotsCase{GuiMode_Connecting, 0.5, 13, 1},
                                           DotsCase{GuiMode_Stopping, 1.0, 12, 2},
                                           DotsCase{GuiMode_Stopping, 3.5, 12, 3}));

TEST_F(RenderFixture, EmptyQueueWhilePlayingPresentsNothing) {
    ASSERT_TRUE(Open(320, 180));
    mode = GuiMode_Playing;
    manager->Render();
    manager->Render();
    EXPECT_EQ(presented, 0u);
    EXPECT_EQ(readBacks, 0);

    decoder.PushSolid(32, 18, render_testing::Rgba{128, 128, 128, 255});
    manager->Render();
    EXPECT_EQ(presented, 1u);
    manager->Render();
    EXPECT_EQ(presented, 1u);
}

TEST_F(RenderFixture, AVideoResetDropsTheFramesQueuedBeforeIt) {
    ASSERT_TRUE(Open(320, 180, /*prime=*/false));
    mode = GuiMode_Playing;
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
    EXPECT_EQ(presented, 1u);
}

}  // namespace
}  // namespace hexar
