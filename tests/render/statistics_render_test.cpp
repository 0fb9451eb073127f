// The statistics overlay drawn over a video frame, and the picture without
// it when the font cannot be had.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <log4cplus/logger.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "fake_session_figure_source.h"
#include "foundation/clock.h"
#include "foundation/logging_setup.h"
#include "protocol/picture_code.h"
#include "recording_appender.h"
#include "render/font_asset.h"
#include "render_fixture.h"

namespace hexar {
namespace {

using render_testing::RawFrameDecoder;
using render_testing::RenderFixture;
using render_testing::Rgba;

constexpr uint16_t kFrameWidth = 1280, kFrameHeight = 720;

// A test picture in YCbCr (the H.264 kind): luma rises left to right, chroma
// changes top to bottom. Its RGB never exceeds about 0.8, so anything near
// white on screen is text.
std::vector<Rgba> TestPattern() {
    std::vector<Rgba> pixels(size_t(kFrameWidth) * kFrameHeight);
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int x = 0; x < kFrameWidth; ++x) {
            const auto luma = uint8_t(50 + 100 * x / kFrameWidth);
            const auto cb = uint8_t(102 + 50 * y / kFrameHeight);
            const auto cr = uint8_t(152 - 50 * y / kFrameHeight);
            pixels[size_t(y) * kFrameWidth + x] = Rgba{luma, cb, cr, 255};
        }
    }
    return pixels;
}

bool IsText(Rgba p) {
    return p.r >= 240 && p.g >= 240 && p.b >= 240;
}

class StatisticsOverlay : public RenderFixture {
protected:
    void SetUp() override {
        RenderFixture::SetUp();
        configure = [this](RenderManagerParams& params) {
            params.session = &session;
            params.frameDecoder = &queue;
            params.frameIntervalAverage = &frameIntervalAverage;
        };
    }

    RawFrameDecoder& Queue() { return queue; }

    int PixelX(float x) const { return int(std::lround((x + 1.0f) * 0.5f * float(width))); }
    int PixelRow(float y) const { return int(std::lround((1.0f - y) * 0.5f * float(height))); }

    int TextPixels(int top, int bottom, int left, int right) const {
        int count = 0;
        for (int y = std::max(top, 0); y < std::min(bottom, height); ++y) {
            for (int x = std::max(left, 0); x < std::min(right, width); ++x) {
                count += IsText(PixelAt(x, y));
            }
        }
        return count;
    }

    // The fixture's TearDown ends the manager before these go.
    testing_support::FakeSessionFigureSource session;
    RawFrameDecoder queue;
    double frameIntervalAverage = 0.1;
};

TEST_F(StatisticsOverlay, DrawsEveryLineOverThePicture) {
    ASSERT_TRUE(Open(kFrameWidth, kFrameHeight));
    ASSERT_TRUE(manager->HasOverlayFont());
    SessionFigures sessionFigures;
    sessionFigures.lobbyPlaying = 3;
    sessionFigures.lobbyConnected = 12;
    sessionFigures.server.gpuRenderTime = 2.5;
    sessionFigures.server.gpuEncodeTime = 4.25;
    sessionFigures.server.networkLatency = 0.012f;
    sessionFigures.stats.roundTrip = 0.048;
    sessionFigures.udpLostPings = 2;
    sessionFigures.recording = true;
    session.SetFigures(sessionFigures);
    manager->SetVideoFilter(VideoFilter::AdaptiveGaussian);
    manager->ToggleStatistics();
    const std::vector<Rgba> pattern = TestPattern();
    for (int i = 0; i < 3; ++i) {  // later blocks show the earlier frames' timing
        Queue().Push(kFrameWidth, kFrameHeight, pattern);
        manager->Render();
    }
    ASSERT_EQ(presented, 3u);
    const StatisticsFigures figures = manager->CollectStatistics();
    SaveScreenshot("statistics_overlay.png");
    const std::vector<std::string> lines = StatisticsLines(figures);
    EXPECT_THAT(lines, ::testing::Contains("Active Video Filter: Adaptive Gaussian Filter"));
    EXPECT_THAT(lines, ::testing::Contains("Lobby: 3 playing / 12 connected"));
    EXPECT_THAT(lines, ::testing::Contains("Recording events..."));
    // All three frames were timed, unless a slow machine (a sanitizer build
    // under load) took more than the window's second for them.
    const TimingFigure& drawn = figures.clientTiming.decodedToPresented;
    EXPECT_GE(drawn.count, 1);
    EXPECT_LE(drawn.count, 3);
    EXPECT_GT(drawn.worst, 0.0);
    EXPECT_EQ(figures.clientTiming.receiveToDecoded.count, drawn.count);
    EXPECT_LE(figures.clientTiming.presentInterval.count, 2);

    // The block sits on its dark panel in the video's top-left corner: each
    // line's box holds white text from the panel's left padding on; nothing
    // outside the panel is text, and the panel darkens the picture under it.
    ASSERT_TRUE(manager->HasOverlayFont());
    const StatisticsBlockLayout layout =
        LayoutStatisticsBlock(manager->GetOverlayFont(), lines, manager->GetViewport());
    ASSERT_EQ(layout.scale, StatisticsText::kGlyphScale) << "1280 x 720 has room for the block";
    const float step = layout.scale * 32.0f;
    const int left = int(layout.left + StatisticsText::kPadding);
    const int panelRight = int(std::ceil(layout.left + layout.width));
    const int panelBottom = int(std::ceil(layout.top + layout.height));
    EXPECT_EQ(TextPixels(0, height, 0, left - 3), 0);
    EXPECT_EQ(TextPixels(0, height, panelRight + 1, width), 0);
    EXPECT_EQ(TextPixels(panelBottom + 1, height, 0, width), 0);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const float top = layout.top + StatisticsText::kPadding + float(i) * step;
        const int upper = int(top), lower = int(top + step);
        EXPECT_GT(TextPixels(upper, lower, left, left + 40), 5);  // the first letters
        // Long lines reach far to the right; short ones stop early.
        const int expected = int(lines[i].size());
        const int reach = expected > 60 ? width / 3 : left + 10;
        EXPECT_GT(TextPixels(upper, lower, reach, width), 0) << "up to x " << reach;
    }
    // Between the text's lines the panel shows: the picture (at most 0.8
    // bright, see TestPattern) darkened to 40 %.
    const Rgba under = PixelAt(int(layout.left + 2), int(layout.top + 2));
    EXPECT_LE(under.r, 0.8 * 0.4 * 255 + 3);
    EXPECT_LE(under.g, 0.8 * 0.4 * 255 + 3);
    EXPECT_LE(under.b, 0.8 * 0.4 * 255 + 3);

    // The picture shows around the text: bottom right, converted from YCbCr.
    const Rgba corner = PixelAt(width - 5, height - 5);
    const double y = (50 + 100.0 * (kFrameWidth - 5) / kFrameWidth) / 255.0;
    const double cb = (102 + 50.0 * (kFrameHeight - 5) / kFrameHeight) / 255.0 - 128.0 / 255;
    const double cr = (152 - 50.0 * (kFrameHeight - 5) / kFrameHeight) / 255.0 - 128.0 / 255;
    EXPECT_NEAR(corner.r, (y + 1.4 * cr) * 255, 4);
    EXPECT_NEAR(corner.b, (y + 1.765 * cb) * 255, 4);
}

// A narrow window: the block shrinks to fit, so every line ends inside the
// window, on its panel, over a picture as bright as the text.
TEST_F(StatisticsOverlay, ANarrowWindowShowsTheWholeBlockOnItsPanel) {
    ASSERT_TRUE(Open(320, 480));
    ASSERT_TRUE(manager->HasOverlayFont());
    manager->ToggleStatistics();
    // Studio-range white (Y 235): without the panel the text would not show.
    Queue().PushSolid(320, 480, Rgba{235, 128, 128, 255});
    manager->Render();
    ASSERT_EQ(presented, 1u);
    SaveScreenshot("statistics_overlay_narrow.png");
    const std::vector<std::string> lines = StatisticsLines(manager->CollectStatistics());
    const StatisticsBlockLayout layout =
        LayoutStatisticsBlock(manager->GetOverlayFont(), lines, manager->GetViewport());
    ASSERT_GT(layout.scale, 0.0f);
    EXPECT_LT(layout.scale, StatisticsText::kGlyphScale) << "shrunk to fit";
    EXPECT_LE(layout.left + layout.width, float(width) - StatisticsText::kMargin + 0.01f);
    EXPECT_LE(layout.top + layout.height, float(height) - StatisticsText::kMargin + 0.01f);
    // The panel is dark; right of it the white picture shows.
    const Rgba panel = PixelAt(int(layout.left + 2), int(layout.top + 2));
    EXPECT_LE(panel.r, 0.4 * 255 + 3);
    EXPECT_GE(PixelAt(width - 2, height - 2).r, 220);
    // The widest line's end lies just inside the panel's right padding.
    const int right = int(layout.left + layout.width - StatisticsText::kPadding);
    int reaching = 0;
    for (int y = int(layout.top); y < int(layout.top + layout.height); ++y) {
        for (int x = right - 8; x < right; ++x) {
            reaching += PixelAt(x, y).r > panel.r + 60;  // text, brighter than the panel
        }
    }
    EXPECT_GT(reaching, 0) << "text near the panel's right edge";
}

TEST_F(StatisticsOverlay, HiddenUntilToggled) {
    ASSERT_TRUE(Open(640, 360));
    EXPECT_FALSE(manager->IsStatisticsVisible());
    Queue().PushSolid(64, 36, Rgba{120, 128, 128, 255});
    manager->Render();
    EXPECT_EQ(TextPixels(0, height, 0, width), 0);
    manager->ToggleStatistics();
    Queue().PushSolid(64, 36, Rgba{120, 128, 128, 255});
    manager->Render();
    EXPECT_GT(TextPixels(0, height, 0, width), 100);
    manager->ToggleStatistics();
    Queue().PushSolid(64, 36, Rgba{120, 128, 128, 255});
    manager->Render();
    EXPECT_EQ(TextPixels(0, height, 0, width), 0);
}

TEST_F(StatisticsOverlay, TheFilterShortcutIsNamedByTheNextBlock) {
    ASSERT_TRUE(Open(320, 180));
    std::vector<std::string> names;
    for (int i = 0; i <= kVideoFilterCount; ++i) {
        const std::vector<std::string> lines = StatisticsLines(manager->CollectStatistics());
        const auto line = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("Active Video Filter: ", 0) == 0;
        });
        ASSERT_NE(line, lines.end());
        names.push_back(*line);
        manager->CycleVideoFilter();
    }
    EXPECT_THAT(names, ::testing::ElementsAre("Active Video Filter: None",
                                              "Active Video Filter: Adaptive Gaussian Filter",
                                              "Active Video Filter: Bilateral Filter",
                                              "Active Video Filter: Non Local Means Filter",
                                              "Active Video Filter: None"));
}

// The renderer tells the session of each presented picture that shows the
// game got input (the session times key presses by them); pictures that show
// no input (a real game's) tell nothing. The session's figure is the overlay's.
TEST_F(StatisticsOverlay, PicturesShowingInputAreReportedAndTheFigureShown) {
    ASSERT_TRUE(Open(kFrameWidth, kFrameHeight));
    Queue().Push(kFrameWidth, kFrameHeight, TestPattern());
    manager->Render();
    EXPECT_TRUE(session.TakePresented().empty());
    EXPECT_FALSE(manager->CollectStatistics().inputToPhoton);

    std::vector<uint8_t> rgb(size_t(kFrameWidth) * kFrameHeight * 3, 100);
    DrawPictureCode(rgb.data(), kFrameWidth, kFrameHeight, 9, InputCode{1, true});
    std::vector<Rgba> scene(size_t(kFrameWidth) * kFrameHeight);
    for (size_t i = 0; i < scene.size(); ++i) {
        scene[i] = Rgba{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 255};
    }
    const double before = CounterSeconds();
    Queue().Push(kFrameWidth, kFrameHeight, scene);
    manager->Render();
    ASSERT_EQ(presented, 2u);
    const auto reported = session.TakePresented();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].shownRecords, 1u);
    EXPECT_GE(reported[0].presentedAt, before);
    EXPECT_LE(reported[0].presentedAt, CounterSeconds());

    SessionFigures sessionFigures;
    sessionFigures.inputToPhoton = 0.0345;
    session.SetFigures(sessionFigures);
    const StatisticsFigures figures = manager->CollectStatistics();
    ASSERT_TRUE(figures.inputToPhoton);
    EXPECT_DOUBLE_EQ(*figures.inputToPhoton, 0.0345);
    EXPECT_THAT(StatisticsLines(figures),
                ::testing::Contains(::testing::StartsWith("Input to photon (ms): ")));
}

// Without a usable font the video is drawn, the text is not, and the log
// says why once.
struct BrokenAssetCase {
    const char* name;
    bool writeFiles;
    const char* fontBytes;
};

class WithoutFont : public RenderFixture, public ::testing::WithParamInterface<BrokenAssetCase> {
protected:
    void SetUp() override {
        RenderFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        LoggingConfig config;
        config.filtersFile.clear();
        SetupLogging(config);
        log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(recorder.get()));
        directory = ::testing::TempDir() + "without_font_" + GetParam().name;
        std::filesystem::remove_all(directory);
        if (GetParam().writeFiles) {
            std::filesystem::create_directories(directory);
            std::ofstream(directory + "/" + kOverlayFontFileName) << GetParam().fontBytes;
            std::filesystem::copy_file(
                std::string(render_testing::kAssetDirectory) + "/" + kOverlayFontPageFileName,
                directory + "/" + kOverlayFontPageFileName);
        }
        configure = [this](RenderManagerParams& params) { params.fontDirectory = directory; };
    }
    void TearDown() override {
        RenderFixture::TearDown();
        log4cplus::Logger::getRoot().removeAppender(log4cplus::SharedAppenderPtr(recorder.get()));
        ShutdownLogging();
        std::filesystem::remove_all(directory);
    }

    std::vector<std::string> ErrorLines() {
        std::vector<std::string> errors;
        for (const std::string& line : recorder->Lines()) {
            if (line.rfind("ERROR", 0) == 0) {
                errors.push_back(line);
            }
        }
        return errors;
    }

    std::string directory;
    log4cplus::helpers::SharedObjectPtr<testing_support::RecordingAppender> recorder{
        new testing_support::RecordingAppender};
};

TEST_P(WithoutFont, VideoIsDrawnTextIsNotAndOneErrorIsLogged) {
    ::testing::internal::CaptureStderr();
    const bool opened = Open(320, 180);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened);
    EXPECT_FALSE(manager->HasOverlayFont());

    manager->ToggleStatistics();
    decoder.SetDecoderKind(DecoderKind::STBI);  // plain RGB
    decoder.PushSolid(32, 18, Rgba{200, 40, 90, 255});
    manager->Render();
    ASSERT_EQ(presented, 1u);
    for (int y = 0; y < height; y += 7) {
        for (int x = 0; x < width; x += 7) {
            const Rgba p = PixelAt(x, y);
            ASSERT_EQ(std::vector<int>({p.r, p.g, p.b}), std::vector<int>({200, 40, 90}))
                << "at " << x << "," << y;
        }
    }
    // The status screens are the bare background.
    mode = ScreenMode::Launching;
    seconds = 1.5;
    manager->Render();
    const Rgba background = PixelAt(0, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgba p = PixelAt(x, y);
            ASSERT_EQ(p.r, background.r) << "at " << x << "," << y;
        }
    }
    const std::vector<std::string> errors = ErrorLines();
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(recorder->Lines());
    EXPECT_THAT(errors[0], ::testing::HasSubstr("Overlay font unavailable"));
}

INSTANTIATE_TEST_SUITE_P(Assets, WithoutFont,
                         ::testing::Values(BrokenAssetCase{"missing", false, ""},
                                           BrokenAssetCase{"broken", true, "BMF\3\7"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderFixture, TheDefaultPlacesIncludeTheBuildTree) {
    configure = [](RenderManagerParams& params) { params.fontDirectory.clear(); };
    ASSERT_TRUE(Open(320, 180));
    EXPECT_TRUE(manager->HasOverlayFont());
}

}  // namespace
}  // namespace hexar
