/*
 * Tests how a video filter is chosen and what it does to drawn frames. Names and the cycling order
 * are checked directly, and the setting is read through the property store, where out-of-range
 * values fall back to None. The fixture cases push frames through the test decoder, render them
 * and read pixels back. Each filtered result is compared with an unfiltered draw of the same
 * frame, so the comparison does not depend on the colour conversion.
 */
#include "render/video_filter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "foundation/properties.h"
#include "render_fixture.h"

namespace hexar {
namespace {

using render_testing::RenderFixture;
using render_testing::Rgba;

TEST(VideoFilterNames, AreTheOnesTheStatisticsShow) {
    EXPECT_STREQ(VideoFilterName(VideoFilter::None), "None");
    EXPECT_STREQ(VideoFilterName(VideoFilter::AdaptiveGaussian), "Adaptive Gaussian Filter");
    EXPECT_STREQ(VideoFilterName(VideoFilter::Bilateral), "Bilateral Filter");
    EXPECT_STREQ(VideoFilterName(VideoFilter::NonLocalMeans), "Non Local Means Filter");
    // A value past the last filter gets the fallback name.
    EXPECT_STREQ(VideoFilterName(VideoFilter(4)), "Unknown");
    // Cycling wraps from the last filter back to the first.
    EXPECT_EQ(NextVideoFilter(VideoFilter::NonLocalMeans), VideoFilter::None);
    EXPECT_EQ(NextVideoFilter(VideoFilter::None), VideoFilter::AdaptiveGaussian);
}

TEST(VideoFilterSetting, ComesFromTheSettingsAndFallsBackToNone) {
    ASSERT_TRUE(SetPropertyInt(kVideoFilterProperty, int(VideoFilter::Bilateral)));
    EXPECT_EQ(VideoFilterFromProperties(), VideoFilter::Bilateral);
    // 7 and -1 both lie outside the filter range, and both read back as None.
    ASSERT_TRUE(SetPropertyInt(kVideoFilterProperty, 7));
    EXPECT_EQ(VideoFilterFromProperties(), VideoFilter::None);
    ASSERT_TRUE(SetPropertyInt(kVideoFilterProperty, -1));
    EXPECT_EQ(VideoFilterFromProperties(), VideoFilter::None);
    // Leaves the property at None for whatever reads it next.
    ASSERT_TRUE(SetPropertyInt(kVideoFilterProperty, int(VideoFilter::None)));
}

// Frames drawn 1:1 (a 160 x 90 frame in a 160 x 90 window), so every window
// pixel is one texel.
constexpr uint16_t kW = 160, kH = 90;

// Adds one step to the render fixture: select a filter, push a frame and render. Callers then
// sample the result with PixelAt.
class FilterFixture : public RenderFixture {
protected:
    // Draws `pixels` through `filter` and returns the read-back frame.
    void Draw(VideoFilter filter, const std::vector<Rgba>& pixels) {
        manager->SetVideoFilter(filter);
        decoder.Push(kW, kH, pixels);
        manager->Render();
    }
};

class EveryFilter : public FilterFixture, public ::testing::WithParamInterface<VideoFilter> {};

TEST_P(EveryFilter, LeavesAFlatAreaUnchanged) {
    ASSERT_TRUE(Open(kW, kH));
    decoder.SetDecoderKind(DecoderKind::H264);
    // A single colour everywhere, so any averaging of neighbours must return that same colour,
    // within one step.
    const std::vector<Rgba> flat(size_t(kW) * kH, Rgba{120, 100, 150, 255});
    // The unfiltered draw gives the reference colour, so the check does not hinge on the exact
    // YCbCr output.
    Draw(VideoFilter::None, flat);
    const Rgba plain = PixelAt(80, 45);
    Draw(GetParam(), flat);
    // The centre and two points near opposite corners, where a filter's neighbour lookups reach
    // the frame border.
    for (auto [x, y] : {std::pair{80, 45}, std::pair{2, 2}, std::pair{157, 87}}) {
        const Rgba got = PixelAt(x, y);
        EXPECT_NEAR(got.r, plain.r, 1) << VideoFilterName(GetParam()) << " at " << x << "," << y;
        EXPECT_NEAR(got.g, plain.g, 1) << VideoFilterName(GetParam());
        EXPECT_NEAR(got.b, plain.b, 1) << VideoFilterName(GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, EveryFilter,
                         ::testing::Values(VideoFilter::AdaptiveGaussian, VideoFilter::Bilateral,
                                           VideoFilter::NonLocalMeans));

TEST_F(FilterFixture, AdaptiveGaussianKeepsAnEdgeAndSmoothsSmallNoise) {
    ASSERT_TRUE(Open(kW, kH));
    decoder.SetDecoderKind(DecoderKind::H264);
    // Left half dark, right half bright; a faint checkerboard on the dark
    // side (two luma steps, well below the threshold).
    std::vector<Rgba> image(size_t(kW) * kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            // The dark half alternates 60 and 62 by the parity of x + y. The right half is a flat
            // 200, so the edge lies between columns 79 and 80.
            const uint8_t luma = x < kW / 2 ? uint8_t(60 + ((x + y) % 2) * 2) : 200;
            image[size_t(y) * kW + x] = Rgba{luma, 128, 128, 255};
        }
    }
    Draw(VideoFilter::None, image);
    std::vector<Rgba> plain;
    // Columns 77 to 82 straddle the edge, three on each side.
    for (int x = kW / 2 - 3; x < kW / 2 + 3; ++x) {
        plain.push_back(PixelAt(x, 45));
    }
    // Neighbouring checker cells, taken before filtering.
    const Rgba noisyA = PixelAt(20, 20), noisyB = PixelAt(21, 20);

    Draw(VideoFilter::AdaptiveGaussian, image);
    // Next to the edge, on both sides, nothing from across it leaks in.
    for (int i = 0; i < 6; ++i) {
        const Rgba got = PixelAt(kW / 2 - 3 + i, 45);
        EXPECT_NEAR(got.r, plain[size_t(i)].r, 2) << "column " << kW / 2 - 3 + i;
    }
    // The checkerboard is averaged out.
    EXPECT_GE(std::abs(int(noisyA.r) - int(noisyB.r)), 2);
    const Rgba smoothA = PixelAt(20, 20), smoothB = PixelAt(21, 20);
    EXPECT_LE(std::abs(int(smoothA.r) - int(smoothB.r)), 1);
}

}  // namespace
}  // namespace hexar
