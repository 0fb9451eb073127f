/*
 * Turns the gathered StatisticsFigures into the text lines of the statistics block, fits a panel
 * for those lines into the letterboxed video area, and builds the panel and its text into one
 * mesh. StatisticsLines runs first. LayoutStatisticsBlock measures its lines with TextLineWidth
 * and picks the panel and the text scale. Build calls the layout, then appends the panel quad
 * before any glyph, so the panel holds the mesh's first kPanelIndexCount indices. The chosen
 * layout stays in the struct after Build.
 */
#include "render/statistics_overlay.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/text_format.h"
#include "render/overlay_font.h"
#include "render/video_filter.h"

namespace hexar {
namespace {

// %d of a figure kept as a double: truncated toward zero. Values beyond int
// (and NaN, from a figure not yet measured) are clamped rather than left to
// an undefined conversion.
int Truncate(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double kMax = double(std::numeric_limits<int>::max());
    constexpr double kMin = double(std::numeric_limits<int>::min());
    // INT_MAX and INT_MIN are exact as doubles, so the comparisons clamp cleanly: 3e9 gives
    // INT_MAX, and -0.7 falls through to int() and gives 0.
    return value >= kMax   ? std::numeric_limits<int>::max()
           : value <= kMin ? std::numeric_limits<int>::min()
                           : int(value);
}

// A figure with no samples prints a dash instead of zeros. Otherwise its three seconds values
// print in milliseconds, so a last of 0.0164 shows as 16.40.
std::string TimingLine(const char* name, const TimingFigure& figure) {
    if (figure.count == 0) {
        return FormatString("%s (ms): -", name);
    }
    return FormatString("%s (ms): %.2f (mean %.2f, worst %.2f)", name, figure.last * 1000.0,
                        figure.mean * 1000.0, figure.worst * 1000.0);
}

}  // namespace

std::string FormatBitRate(double bitsPerSecond) {
    // Callers pass bits, so the byte rates below are multiplied by 8 first.
    return BitRateText(bitsPerSecond);
}

std::vector<std::string> StatisticsLines(const StatisticsFigures& f) {
    std::vector<std::string> lines;
    lines.push_back("Version: " + f.version);
    lines.push_back(
        FormatString("Lobby: %d playing / %d connected", f.lobbyPlaying, f.lobbyConnected));
    // Rates are truncated, not rounded, so 59.94 frames per second shows as 59.
    lines.push_back(FormatString("FPS: %d (%d received, %d decoded, %d rendered) vsync %s",
                                 Truncate(f.framesPerSecond), Truncate(f.receivedRate),
                                 Truncate(f.decodedRate), Truncate(f.renderedRate),
                                 f.vsync ? "on" : "off"));
    lines.push_back(FormatString("[Resolution] Rendered: %dx%d  Displayed: %dx%d", f.renderedWidth,
                                 f.renderedHeight, f.displayWidth, f.displayHeight));
    // The decoder line, its optional note and the pipeline counts appear only while linked to a
    // client. Every other line is always present.
    if (f.linkedToClient) {
        lines.push_back(FormatString("%s: %.2f ms", f.decoderName.c_str(), f.decodeTime * 1000.0));
        // Such as the hardware decoder finding no implementation to run on.
        if (!f.decoderNote.empty()) {
            lines.push_back(f.decoderNote);
        }
        // Pictures a loss kept off the screen, and decoded pictures a newer
        // one replaced before the screen was ready for them.
        lines.push_back(
            FormatString("Video frames lost: %llu, frozen: %llu, skipped for display: %llu",
                         static_cast<unsigned long long>(f.pipeline.lost),
                         static_cast<unsigned long long>(f.pipeline.frozen),
                         static_cast<unsigned long long>(f.pipeline.skippedForDisplay)));
    }
    lines.push_back(FormatString("Active Video Filter: %s", VideoFilterName(f.videoFilter)));
    lines.push_back(FormatString("Active Deblocking Mode: %s", f.deblockingModeName.c_str()));
    lines.push_back(FormatString("[GPU] Server Side Render Time: %.2f ms, Encode: %.2f ms",
                                 f.serverRenderMs, f.serverEncodeMs));
    lines.push_back(FormatString("Round trip time (without image decode) (ms): %d",
                                 Truncate(f.roundTrip * 1000.0)));
    // The three latencies are kept in seconds and printed in milliseconds.
    lines.push_back(FormatString("Latency (Net/UDP/TCP ms): %.2f/%.2f/%.2f", f.latencyNet * 1000.0,
                                 f.latencyUdp * 1000.0, f.latencyTcp * 1000.0));
    // Each ping stands for 5 % of a second's worth (one every 50 ms).
    const int lossPercent = Truncate(double(float(f.udpLostPings) * 0.05f * 100.0f));
    // %02d pads single digits, so one lost ping prints 05%, and twenty print 100%.
    lines.push_back(FormatString("UDP loss: %02d%%, Scale: %.2f, QoS: %s", lossPercent,
                                 double(f.scale), f.qos ? "true" : "false"));
    lines.push_back(FormatString("Game frame time in API (ms): %.2f", f.gameFrameMs));
    lines.push_back(
        FormatString("Command buffer compression time on CPU (ms): %.2f", f.compressionMs));
    lines.push_back(
        FormatString("Command buffer decompression time on GPU (ms): %.2f", f.decompressionMs));
    lines.push_back(FormatString("Renderer frame time in API (ms): %.2f", f.rendererFrameMs));
    // The audio, video and other rates are bytes per second and are turned into bits. The
    // bandwidth figure is already in bits and is passed as it is.
    lines.push_back(FormatString("[Network] Audio: %s, Video: %s, Other: %s, BW: %s",
                                 FormatBitRate(f.audioBytesPerSecond * 8.0).c_str(),
                                 FormatBitRate(f.videoBytesPerSecond * 8.0).c_str(),
                                 FormatBitRate(f.otherBytesPerSecond * 8.0).c_str(),
                                 FormatBitRate(f.bandwidthBitsPerSecond).c_str()));
    // The client's own latency, frame by frame: where the time between a
    // frame's arrival and its appearance goes.
    lines.push_back(TimingLine("Client receive to decoded", f.clientTiming.receiveToDecoded));
    lines.push_back(TimingLine("Client decoded to presented", f.clientTiming.decodedToPresented));
    lines.push_back(TimingLine("Client present interval", f.clientTiming.presentInterval));
    // Shown only when the optional holds a value, converted from seconds to milliseconds.
    if (f.inputToPhoton) {
        lines.push_back(FormatString("Input to photon (ms): %.2f", *f.inputToPhoton * 1000.0));
    }
    if (f.recording) {
        lines.push_back("Recording events...");
    }
    if (f.replaying) {
        lines.push_back("Replaying events...");
    }
    return lines;
}

// `right` tracks the farthest right edge of any glyph, and `pen` the sum of the advances. The
// larger of the two is returned, so a trailing advance such as a space still counts. For a glyph
// with xoffset 1, width 10 and xadvance 9: right is 11 and pen is 9, giving 11.
float TextLineWidth(const OverlayFont& font, const char* text) {
    float pen = 0, right = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        // Looked up as the text builder does (signed characters).
        const auto code = uint32_t(int32_t(static_cast<signed char>(*p)));
        // A byte above 127 sign-extends to a code near 2^32, which is not found and adds no width.
        const auto found = font.glyphs.find(code);
        if (found == font.glyphs.end()) {
            continue;
        }
        const FontGlyph& g = found->second;
        right = std::max(right, pen + float(g.xoffset) + float(g.width));
        pen += float(g.xadvance);
    }
    return std::max(right, pen);
}

StatisticsBlockLayout LayoutStatisticsBlock(const OverlayFont& font,
                                            const std::vector<std::string>& lines,
                                            const ViewportInfo& viewport) {
    StatisticsBlockLayout layout;
    float textWidth = 0;
    for (const std::string& line : lines) {
        textWidth = std::max(textWidth, TextLineWidth(font, line.c_str()));
    }
    // No lines give a height of 0, and the check below then returns the empty layout.
    const float textHeight = float(lines.size()) * float(font.lineHeight);
    // The picture's part of the window; the bars are not the video's.
    const float areaLeft = std::max(0.0f, viewport.offsetX);
    const float areaTop = std::max(0.0f, viewport.offsetY);
    const float areaWidth = float(viewport.displayWidth) - 2.0f * areaLeft;
    const float areaHeight = float(viewport.displayHeight) - 2.0f * areaTop;
    // Each side loses the margin plus the padding, 14 pixels, so the room is 28 pixels less than
    // the area in each direction.
    const float inset = StatisticsText::kMargin + StatisticsText::kPadding;
    const float roomWidth = areaWidth - 2.0f * inset;
    const float roomHeight = areaHeight - 2.0f * inset;
    // Returns the default layout (scale 0) when the text has no measurable size or the area leaves
    // no room. Text made only of glyphs the font lacks also ends here.
    if (textWidth <= 0 || textHeight <= 0 || roomWidth <= 0 || roomHeight <= 0) {
        return layout;
    }
    // Example: text 600 font pixels wide in a room 300 pixels wide gives min(0.7, 0.5, ...) = 0.5,
    // so every line fits across.
    layout.scale =
        std::min({StatisticsText::kGlyphScale, roomWidth / textWidth, roomHeight / textHeight});
    // The panel starts at the margin. The padding lies inside the panel, around the scaled text.
    layout.left = areaLeft + StatisticsText::kMargin;
    layout.top = areaTop + StatisticsText::kMargin;
    layout.width = textWidth * layout.scale + 2.0f * StatisticsText::kPadding;
    layout.height = textHeight * layout.scale + 2.0f * StatisticsText::kPadding;
    return layout;
}

void StatisticsText::Build(const OverlayFont& font, const std::vector<std::string>& lines,
                           const ViewportInfo& viewport) {
    // Cleared first, so an area with no room leaves an empty mesh and a zero scale for the caller
    // to test.
    Clear();
    layout = LayoutStatisticsBlock(font, lines, viewport);
    if (layout.scale <= 0) {
        return;
    }
    // Window pixels (y down) to clip space (y up).
    const float toClipX = 2.0f / float(viewport.displayWidth);
    const float toClipY = 2.0f / float(viewport.displayHeight);
    // The y axis is flipped: window y grows downward, clip y grows upward.
    const Float2 centre{(layout.left + layout.width * 0.5f) * toClipX - 1.0f,
                        1.0f - (layout.top + layout.height * 0.5f) * toClipY};
    // Texcoords 0,0 to 1,1 cover the whole texture. The panel's indices are drawn untextured, so
    // only the colour matters.
    AddQuad(mesh, centre, {layout.width * toClipX, layout.height * toClipY}, kPanelColour, {0, 0},
            {1, 1});
    const Float2 scale{layout.scale * toClipX, layout.scale * toClipY};
    // Lines are stepped at the font's line height times the same scale as the glyphs.
    const float lineHeight = float(font.lineHeight) * layout.scale;
    const float x = (layout.left + kPadding) * toClipX - 1.0f;
    for (size_t i = 0; i < lines.size(); ++i) {
        // The pen is the bottom-left of the line's box.
        const float bottom = layout.top + kPadding + float(i + 1) * lineHeight;
        AddTextLine(mesh, {x, 1.0f - bottom * toClipY}, font, scale, Float4{1, 1, 1, 1},
                    lines[i].c_str());
    }
}

}  // namespace hexar
