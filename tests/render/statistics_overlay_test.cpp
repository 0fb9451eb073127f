// The statistics block's lines, formats and layout, without drawing.
#include "render/statistics_overlay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "render/letterbox.h"
#include "render/overlay_font.h"

namespace hexar {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// The unit changes only once the value exceeds 1024: 1024 stays "1024.00 bps", while 1025 / 1024 =
// 1.0009 prints as "1.00 Kbps"; 5000000 / 1024 / 1024 = 4.768 gives "4.77 Mbps".
TEST(FormatBitRate, StepsThroughTheUnitsBy1024) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0, "0.00 bps"},
        {1024, "1024.00 bps"},
        {1025, "1.00 Kbps"},
        {5000000, "4.77 Mbps"},
        {3.0 * 1024 * 1024 * 1024, "3.00 Gbps"},
        {1536.0 * 1024 * 1024 * 1024 * 1024 * 1024, "1.50 Ebps"},
        // Beyond the last unit the value stays in it.
        {2048.0 * 1024 * 1024 * 1024 * 1024 * 1024 * 1024, "2048.00 Ebps"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatBitRate(c.value), c.text) << c.value;
    }
}

// Figures chosen so each line's rounding shows: rates such as 59.94 and 58.99 must come out
// truncated, and times given in seconds come out as milliseconds with two decimals. The other
// tests change single fields of a fresh copy.
StatisticsFigures SampleFigures() {
    StatisticsFigures f;
    f.version = "1.2.3";
    f.lobbyPlaying = 4;
    f.lobbyConnected = 9;
    f.framesPerSecond = 59.94;
    f.receivedRate = 60.9;
    f.decodedRate = 59.2;
    f.renderedRate = 58.99;
    f.vsync = true;
    f.renderedWidth = 1280;
    f.renderedHeight = 720;
    f.displayWidth = 1920;
    f.displayHeight = 1080;
    f.linkedToClient = true;
    f.decoderName = "H264";
    f.decodeTime = 0.004567;
    // As the expected lines read it, the third value is skipped for display, the fourth lost and
    // the fifth frozen; the first two appear in no expected line.
    f.pipeline = {100, 99, 3, 1, 5};
    f.videoFilter = VideoFilter::Bilateral;
    f.deblockingModeName = "Normal";
    f.serverRenderMs = 1.234;
    f.serverEncodeMs = 5.678;
    f.roundTrip = 0.0459;
    f.latencyNet = 0.0125f;
    f.latencyUdp = 0.0101;
    f.latencyTcp = 0.02;
    f.udpLostPings = 3;
    f.scale = 0.75f;
    f.qos = true;
    f.gameFrameMs = 16.6;
    f.compressionMs = 1.5;
    f.decompressionMs = 2.25;
    f.rendererFrameMs = 3;
    // Byte rates print as bits: 16000 * 8 = 128000, over 1024 is 125.00 Kbps; 625000 * 8 = 5000000
    // gives 4.77 Mbps; 100 * 8 = 800 bps. The bandwidth is already in bits, so 1025 gives 1.00
    // Kbps.
    f.audioBytesPerSecond = 16000;
    f.videoBytesPerSecond = 625000;
    f.otherBytesPerSecond = 100;
    f.bandwidthBitsPerSecond = 1025;
    // Each timing reads as latest, mean and worst in seconds, then a frame count, as the expected
    // lines print them: 0.003, 0.0025 and 0.0051 become "3.00 (mean 2.50, worst 5.10)".
    TimingFigure decode{0.003, 0.0025, 0.0051, 60};
    TimingFigure present{0.001, 0.0012, 0.002, 60};
    TimingFigure interval{0.0167, 0.01668, 0.0201, 59};
    f.clientTiming = {decode, present, interval};
    return f;
}

// Whole-line equality pins order as well as text. Counts truncate (59.94 to 59, 60.9 to 60, a
// 0.0459 s round trip to 45 ms) while millisecond figures round to two places (0.004567 s to 4.57,
// 1.234 to 1.23); three lost UDP pings print as 15%.
TEST(StatisticsLines, EveryLineInItsFormatAndOrder) {
    EXPECT_THAT(
        StatisticsLines(SampleFigures()),
        ElementsAre("Version: 1.2.3", "Lobby: 4 playing / 9 connected",
                    "FPS: 59 (60 received, 59 decoded, 58 rendered) vsync on",
                    "[Resolution] Rendered: 1280x720  Displayed: 1920x1080", "H264: 4.57 ms",
                    "Video frames lost: 1, frozen: 5, skipped for display: 3",
                    "Active Video Filter: Bilateral Filter", "Active Deblocking Mode: Normal",
                    "[GPU] Server Side Render Time: 1.23 ms, Encode: 5.68 ms",
                    "Round trip time (without image decode) (ms): 45",
                    "Latency (Net/UDP/TCP ms): 12.50/10.10/20.00",
                    "UDP loss: 15%, Scale: 0.75, QoS: true", "Game frame time in API (ms): 16.60",
                    "Command buffer compression time on CPU (ms): 1.50",
                    "Command buffer decompression time on GPU (ms): 2.25",
                    "Renderer frame time in API (ms): 3.00",
                    "[Network] Audio: 125.00 Kbps, Video: 4.77 Mbps, Other: 800.00 bps, BW: 1.00 "
                    "Kbps",
                    "Client receive to decoded (ms): 3.00 (mean 2.50, worst 5.10)",
                    "Client decoded to presented (ms): 1.00 (mean 1.20, worst 2.00)",
                    "Client present interval (ms): 16.70 (mean 16.68, worst 20.10)"));
}

// Each case edits a fresh copy of the sample and names lines that must and must not appear, so a
// case checks only the lines it lists.
TEST(StatisticsLines, VariantsOfTheSession) {
    struct Case {
        const char* name;
        void (*change)(StatisticsFigures&);
        std::vector<const char*> present, absent;
    };
    const Case cases[] = {
        {"vsync off",
         [](StatisticsFigures& f) { f.vsync = false; },
         {"FPS: 59 (60 received, 59 decoded, 58 rendered) vsync off"},
         {}},
        {"no loss",
         [](StatisticsFigures& f) { f.udpLostPings = 0; },
         {"UDP loss: 00%, Scale: 0.75, QoS: true"},
         {}},
        {"no client",
         [](StatisticsFigures& f) {
             // Without a client the decoder time line is left out, which the case checks by its
             // absence.
             f.linkedToClient = false;
             f.deblockingModeName = "No Decoder Available";
         },
         {"Active Deblocking Mode: No Decoder Available"},
         {"H264: 4.57 ms"}},
        {"no frames in the last second",
         [](StatisticsFigures& f) { f.clientTiming = {}; },
         {"Client receive to decoded (ms): -", "Client decoded to presented (ms): -",
          "Client present interval (ms): -"},
         {}},
        {"a game whose pictures show its input",
         [](StatisticsFigures& f) { f.inputToPhoton = 0.03125; },
         {"Input to photon (ms): 31.25"},
         {}},
        {"recording",
         [](StatisticsFigures& f) { f.recording = true; },
         {"Recording events..."},
         {"Replaying events..."}},
        {"figures not measured yet",
         [](StatisticsFigures& f) {
             // Unmeasured figures still print numbers: a NaN round trip prints 0, and a rate of
             // 1e300, far beyond int range, is clamped to 2147483647.
             f.roundTrip = std::numeric_limits<double>::quiet_NaN();
             f.framesPerSecond = 1e300;
         },
         {"Round trip time (without image decode) (ms): 0",
          "FPS: 2147483647 (60 received, 59 decoded, 58 rendered) vsync on"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatisticsFigures f = SampleFigures();
        c.change(f);
        const std::vector<std::string> lines = StatisticsLines(f);
        for (const char* line : c.present) {
            EXPECT_THAT(lines, Contains(std::string(line)));
        }
        for (const char* line : c.absent) {
            EXPECT_THAT(lines, Not(Contains(std::string(line))));
        }
    }
    // Recording comes before replaying, each on its own line, at the end.
    StatisticsFigures both = SampleFigures();
    both.recording = both.replaying = true;
    const std::vector<std::string> lines = StatisticsLines(both);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Recording events...");
    EXPECT_EQ(lines.back(), "Replaying events...");
}

// A font with a single glyph, 10 by 20 pixels with a 12-pixel advance on a 32-pixel line, so
// widths and positions in the layout tests can be worked by hand; every other character has no
// glyph.
OverlayFont OneGlyphFont() {
    OverlayFont font;
    font.lineHeight = 32;
    font.base = 26;
    font.scaleW = 512;
    font.scaleH = 256;
    FontGlyph a;
    a.id = 'A';
    a.width = 10;
    a.height = 20;
    a.xadvance = 12;
    font.glyphs['A'] = a;
    return font;
}

ViewportInfo Viewport(uint16_t displayWidth, uint16_t displayHeight, uint16_t videoWidth,
                      uint16_t videoHeight) {
    ViewportInfo viewport;
    SetViewportRenderedSize(viewport, videoWidth, videoHeight);
    SetViewportDisplaySize(viewport, displayWidth, displayHeight);
    return viewport;
}

// A line's width is the furthest right reach of any glyph, the larger of pen advance and box edge:
// with an offset of 5 the second "A" starts at 12 and its box ends at 12 + 5 + 10 = 27, past the
// 24 the advances reach.
TEST(StatisticsText, LineWidthReachesTheLastGlyphsRightEdge) {
    OverlayFont font = OneGlyphFont();
    EXPECT_EQ(TextLineWidth(font, ""), 0.0f);
    EXPECT_EQ(TextLineWidth(font, "A"), 12.0f);            // advance beyond the box
    EXPECT_EQ(TextLineWidth(font, "AxA"), 24.0f);          // missing characters take no room
    font.glyphs['A'].xoffset = 5;                          // the box beyond the advance
    EXPECT_EQ(TextLineWidth(font, "AA"), 12.0f + 5 + 10);  // 27
}

// The panel sits in the video area's top-left corner and fits its text:
// at the usual size where the area has room, smaller where it has not,
// never beyond the area (the bars of a letterboxed picture included).
TEST(StatisticsText, ThePanelFitsItsTextInsideTheVideoArea) {
    const OverlayFont font = OneGlyphFont();
    // The widest line holds ten glyphs of 12 pixels, 120 font pixels; three lines of 32 make 96
    // high.
    const std::vector<std::string> lines = {"AAAAAAAAAA", "AA", "AAAAA"};  // 120 font px wide
    const float textWidth = 120, textHeight = 3 * 32;
    // Text starts margin plus padding in from each edge of the area, so a shrunk scale is the
    // area's size less twice this, over the text's size.
    const float inset = StatisticsText::kMargin + StatisticsText::kPadding;
    struct Case {
        const char* name;
        ViewportInfo viewport;
        float scale;
    };
    // At 60 pixels wide the width limits the scale, at 50 high the height. A 1280x720 picture in a
    // 100x400 window is fitted to the width, 100 * 720 / 1280 = 56.25 pixels high, which then
    // limits the scale; at 200x800 its 112.5 pixels still leave room.
    const Case cases[] = {
        {"room to spare", Viewport(1280, 720, 1280, 720), StatisticsText::kGlyphScale},
        {"narrow window", Viewport(60, 720, 60, 720), (60 - 2 * inset) / textWidth},
        {"low window", Viewport(640, 50, 640, 50), (50 - 2 * inset) / textHeight},
        // A 16:9 picture in a tall window: bars above and below.
        {"letterboxed", Viewport(200, 800, 1280, 720), StatisticsText::kGlyphScale},
        {"letterboxed and small", Viewport(100, 400, 1280, 720), (56.25f - 2 * inset) / textHeight},
        // A 4:3 picture in a wide window: bars left and right.
        {"pillarboxed", Viewport(1920, 600, 400, 300), StatisticsText::kGlyphScale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StatisticsBlockLayout layout = LayoutStatisticsBlock(font, lines, c.viewport);
        EXPECT_FLOAT_EQ(layout.scale, c.scale);
        // The bars are equal on both sides, so the area's right edge is the display width less the
        // left offset, and likewise for the bottom.
        const float areaLeft = c.viewport.offsetX, areaTop = c.viewport.offsetY;
        const float areaRight = c.viewport.displayWidth - c.viewport.offsetX;
        const float areaBottom = c.viewport.displayHeight - c.viewport.offsetY;
        EXPECT_FLOAT_EQ(layout.left, areaLeft + StatisticsText::kMargin);
        EXPECT_FLOAT_EQ(layout.top, areaTop + StatisticsText::kMargin);
        EXPECT_NEAR(layout.width, textWidth * c.scale + 2 * StatisticsText::kPadding, 1e-3);
        EXPECT_NEAR(layout.height, textHeight * c.scale + 2 * StatisticsText::kPadding, 1e-3);
        EXPECT_LE(layout.left + layout.width, areaRight - StatisticsText::kMargin + 1e-3);
        EXPECT_LE(layout.top + layout.height, areaBottom - StatisticsText::kMargin + 1e-3);
    }
    // A window too small for any panel draws none.
    const StatisticsBlockLayout none = LayoutStatisticsBlock(font, lines, Viewport(20, 20, 20, 20));
    // A zero scale marks a panel that cannot fit; Build then emits no indices at all.
    EXPECT_EQ(none.scale, 0.0f);
    StatisticsText text;
    text.Build(font, lines, Viewport(20, 20, 20, 20));
    EXPECT_TRUE(text.mesh.indices.empty());
}

// The mesh: the panel's dark quad first, then each line's glyphs one
// scaled line height below the last, inside the panel's padding.
TEST(StatisticsText, PanelQuadThenLinesDownFromTheTopLeft) {
    const OverlayFont font = OneGlyphFont();
    StatisticsText text;
    text.Build(font, {"A", "A"}, Viewport(1280, 720, 1280, 720));
    // Three quads of four vertices and six indices each: the panel, then one for each "A".
    ASSERT_EQ(text.mesh.vertices.size(), 12u);
    ASSERT_EQ(text.mesh.indices.size(), 18u);
    // Window pixels to clip space; y is flipped, so pixel row 0 is clip +1.
    const auto clipX = [](float x) { return x / 1280.0f * 2.0f - 1.0f; };
    const auto clipY = [](float y) { return 1.0f - y / 720.0f * 2.0f; };
    const float scale = StatisticsText::kGlyphScale, margin = StatisticsText::kMargin;
    const float padding = StatisticsText::kPadding;
    // The panel: corner 0 bottom-left, corner 2 top-right; its colour.
    const OverlayVertex* panel = &text.mesh.vertices[0];
    EXPECT_NEAR(panel[0].x, clipX(margin), 1e-5);
    EXPECT_NEAR(panel[2].y, clipY(margin), 1e-5);
    // The panel is 12 font pixels wide (one advance) and 64 high (two lines of 32), scaled, plus
    // padding on both sides.
    EXPECT_NEAR(panel[2].x, clipX(margin + 12 * scale + 2 * padding), 1e-5);
    EXPECT_NEAR(panel[0].y, clipY(margin + 64 * scale + 2 * padding), 1e-5);
    EXPECT_EQ(panel[0].r, 0.0f);
    EXPECT_EQ(panel[0].a, StatisticsText::kPanelColour.a);
    // Corner 0 of each glyph: the glyph box bottom, lineHeight - yoffset -
    // height = 12 font pixels above the line's bottom.
    const OverlayVertex* first = &text.mesh.vertices[4];
    const OverlayVertex* second = &text.mesh.vertices[8];
    EXPECT_NEAR(first[0].x, clipX(margin + padding), 1e-5);
    EXPECT_NEAR(first[0].y, clipY(margin + padding + (32 - 12) * scale), 1e-5);
    // The second line sits one scaled line height lower: 32 * scale pixels, which is 32 * scale *
    // 2 / 720 in clip units.
    EXPECT_NEAR(first[0].y - second[0].y, 32 * scale * 2.0f / 720.0f, 1e-5);
    // Corner 1 lies the glyph's 10-pixel box width to the right of corner 0, not its 12-pixel
    // advance.
    EXPECT_NEAR(first[1].x - first[0].x, 10 * scale * 2.0f / 1280.0f, 1e-6);
    EXPECT_EQ(first[0].r, 1.0f);
    EXPECT_EQ(first[0].a, 1.0f);

    // Clear empties the mesh, so nothing is drawn until the next Build.
    text.Clear();
    EXPECT_TRUE(text.mesh.indices.empty());
}

}  // namespace
}  // namespace hexar
