#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "render/frame_timing.h"
#include "render/text_mesh.h"
#include "render/video_filter.h"
#include "session/viewport_info.h"
#include "video/video_pipeline_counts.h"

namespace hexar {

struct OverlayFont;

// Every figure the statistics block shows, gathered once per drawn block.
// Times are in the units their sources keep: seconds unless named Ms.
struct StatisticsFigures {
    std::string version;
    int32_t lobbyPlaying = 0, lobbyConnected = 0;
    double framesPerSecond = 0;
    double receivedRate = 0, decodedRate = 0, renderedRate = 0;  // frames per second
    bool vsync = true;
    uint16_t renderedWidth = 0, renderedHeight = 0;
    uint16_t displayWidth = 0, displayHeight = 0;
    bool linkedToClient = false;  // shows the decoder line
    std::string decoderName;
    double decodeTime = 0;
    std::string decoderNote;  // a line under the decoder's, when the decoder has one
    VideoPipelineCounts pipeline;
    VideoFilter videoFilter = VideoFilter::None;
    std::string deblockingModeName;  // "No Decoder Available" without a decoder
    double serverRenderMs = 0, serverEncodeMs = 0;
    double roundTrip = 0;
    double latencyNet = 0, latencyUdp = 0, latencyTcp = 0;
    uint32_t udpLostPings = 0;
    float scale = 0;
    bool qos = false;
    double gameFrameMs = 0, compressionMs = 0, decompressionMs = 0, rendererFrameMs = 0;
    double audioBytesPerSecond = 0, videoBytesPerSecond = 0, otherBytesPerSecond = 0;
    double bandwidthBitsPerSecond = 0;
    FrameTimingSummary clientTiming;
    // From the last key press to the first picture showing the game got it;
    // only a game whose pictures say so gives it.
    std::optional<double> inputToPhoton;
    bool recording = false, replaying = false;
};

// The lines of the statistics block, top to bottom.
std::vector<std::string> StatisticsLines(const StatisticsFigures& figures);

// Bits per second as "%.2f <unit>", from bps up to Ebps.
std::string FormatBitRate(double bitsPerSecond);

// The width of `text` in font pixels, from the pen's start to the right
// edge of its last glyph (characters the font lacks are left out, as the
// text builder leaves them out).
float TextLineWidth(const OverlayFont& font, const char* text);

// Where the statistics block goes, in window pixels from the top-left: a
// dark panel in the top-left corner of the video area, sized to its text.
// The text is drawn at kGlyphScale where it fits and smaller where it does
// not, so a narrow window shows every line whole.
struct StatisticsBlockLayout {
    float scale = 0;  // window pixels per font pixel; 0: the area holds no panel
    float left = 0, top = 0, width = 0, height = 0;  // the panel
};

// The video area is the letterboxed picture: the window less its bars.
StatisticsBlockLayout LayoutStatisticsBlock(const OverlayFont& font,
                                            const std::vector<std::string>& lines,
                                            const ViewportInfo& viewport);

// The statistics block's mesh: the panel's quad first (kPanelIndexCount
// indices, drawn untextured), then the text's glyphs (drawn with the font).
struct StatisticsText {
    static constexpr float kGlyphScale = 0.7f;  // the most: the text's usual size
    static constexpr float kMargin = 8.0f;      // window pixels from the video area's edges
    static constexpr float kPadding = 6.0f;     // window pixels around the text
    // Dark and translucent: white text stays readable on any picture.
    static constexpr Float4 kPanelColour{0.0f, 0.0f, 0.0f, 0.6f};
    static constexpr int kPanelIndexCount = 6;

    TextMesh mesh;
    StatisticsBlockLayout layout;  // the last block's

    // Replaces the mesh by the block of `lines` for the viewport; leaves it
    // empty when the video area holds no panel.
    void Build(const OverlayFont& font, const std::vector<std::string>& lines,
               const ViewportInfo& viewport);
    void Clear() {
        mesh.vertices.clear();
        mesh.indices.clear();
    }
};

}  // namespace hexar
