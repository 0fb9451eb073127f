#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/frame_timing.h"
#include "render/text_mesh.h"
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
    int videoFilter = 0;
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
    bool recording = false, replaying = false;
};

// The lines of the statistics block, top to bottom.
std::vector<std::string> StatisticsLines(const StatisticsFigures& figures);

// Bits per second as "%.2f <unit>", from bps up to Ebps.
std::string FormatBitRate(double bitsPerSecond);

// The statistics block's text mesh and the pen that places its lines.
struct StatisticsText {
    static constexpr float kLeft = -0.9f, kTop = 0.8f;
    static constexpr float kGlyphScale = 0.7f;

    TextMesh mesh;
    Float2 pen{kLeft, kTop};  // bottom-left of the next line's box

    // Appends one white line at the pen and moves the pen down one line. The
    // first line of an empty mesh starts at the top-left again.
    void AddLine(const OverlayFont& font, uint16_t displayWidth, uint16_t displayHeight,
                 const char* text);
    void Clear() {
        mesh.vertices.clear();
        mesh.indices.clear();
    }
};

}  // namespace hexar
