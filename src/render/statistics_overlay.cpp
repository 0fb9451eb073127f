#include "render/statistics_overlay.h"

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
    return value >= kMax   ? std::numeric_limits<int>::max()
           : value <= kMin ? std::numeric_limits<int>::min()
                           : int(value);
}

std::string TimingLine(const char* name, const TimingFigure& figure) {
    if (figure.count == 0) {
        return FormatString("%s (ms): -", name);
    }
    return FormatString("%s (ms): %.2f (mean %.2f, worst %.2f)", name, figure.last * 1000.0,
                        figure.mean * 1000.0, figure.worst * 1000.0);
}

}  // namespace

std::string FormatBitRate(double bitsPerSecond) {
    return BitRateText(bitsPerSecond);
}

std::vector<std::string> StatisticsLines(const StatisticsFigures& f) {
    std::vector<std::string> lines;
    lines.push_back("Version: " + f.version);
    lines.push_back(
        FormatString("Lobby: %d playing / %d connected", f.lobbyPlaying, f.lobbyConnected));
    lines.push_back(FormatString("FPS: %d (%d received, %d decoded, %d rendered) vsync %s",
                                 Truncate(f.framesPerSecond), Truncate(f.receivedRate),
                                 Truncate(f.decodedRate), Truncate(f.renderedRate),
                                 f.vsync ? "on" : "off"));
    lines.push_back(FormatString("[Resolution] Rendered: %dx%d  Displayed: %dx%d", f.renderedWidth,
                                 f.renderedHeight, f.displayWidth, f.displayHeight));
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
    lines.push_back(FormatString("Latency (Net/UDP/TCP ms): %.2f/%.2f/%.2f", f.latencyNet * 1000.0,
                                 f.latencyUdp * 1000.0, f.latencyTcp * 1000.0));
    // Each ping stands for 5 % of a second's worth (one every 50 ms).
    const int lossPercent = Truncate(double(float(f.udpLostPings) * 0.05f * 100.0f));
    lines.push_back(FormatString("UDP loss: %02d%%, Scale: %.2f, QoS: %s", lossPercent,
                                 double(f.scale), f.qos ? "true" : "false"));
    lines.push_back(FormatString("Game frame time in API (ms): %.2f", f.gameFrameMs));
    lines.push_back(
        FormatString("Command buffer compression time on CPU (ms): %.2f", f.compressionMs));
    lines.push_back(
        FormatString("Command buffer decompression time on GPU (ms): %.2f", f.decompressionMs));
    lines.push_back(FormatString("Renderer frame time in API (ms): %.2f", f.rendererFrameMs));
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
    if (f.recording) {
        lines.push_back("Recording events...");
    }
    if (f.replaying) {
        lines.push_back("Replaying events...");
    }
    return lines;
}

void StatisticsText::AddLine(const OverlayFont& font, uint16_t displayWidth, uint16_t displayHeight,
                             const char* text) {
    const Float2 scale{2.0f / float(displayWidth) * kGlyphScale,
                       2.0f / float(displayHeight) * kGlyphScale};
    if (mesh.indices.empty()) {
        pen = Float2{kLeft, kTop};
    }
    AddTextLine(mesh, pen, font, scale, Float4{1, 1, 1, 1}, text);
    pen.y -= float(font.lineHeight) * scale.y;
}

}  // namespace hexar
