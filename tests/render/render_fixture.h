#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl_window.h"
#include "render/rendering_manager.h"
#include "video/frame_decoder.h"

namespace hexar::render_testing {

// The overlay font the build made.
inline constexpr const char* kAssetDirectory = QORVAN_TEST_ASSET_DIR;
// Where tests leave pictures for people to look at.
inline constexpr const char* kArtefactDirectory = QORVAN_TEST_ARTEFACT_DIR;

struct Rgba {
    uint8_t r, g, b, a;
};

// A frame queue whose decoder takes the payload as raw pixels: a 4-byte
// header (width, height as little-endian uint16) and width x height RGBA
// pixels, whatever the decoder kind.
class RawFrameDecoder : public FrameDecoder {
public:
    // What the renderer asked the decoder for at the last decode, and
    // whether the decoder complies: with deliversBgra set, a frame decoded
    // while Bgra is preferred is marked Bgra (its payload bytes being taken
    // as B, G, R, A), as the H.264 decoder does.
    struct PixelFormatRequests {
        FramePixelFormat lastPreferred = FramePixelFormat::Native;
        bool deliversBgra = false;
    };

    RawFrameDecoder();
    void CreateDecoder() override;
    PixelFormatRequests& Requests() { return requests_; }
    // Queues a frame as the render connection would.
    void Push(uint16_t width, uint16_t height, const std::vector<Rgba>& pixels);
    void PushSolid(uint16_t width, uint16_t height, Rgba colour);

private:
    PixelFormatRequests requests_;
};

// A window of the given size with a rendering manager drawing into it; the
// frame drawn last is read back before every present.
class RenderFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the window and the manager; false (with a test failure) when
    // either cannot be had. `prime`: one playing tick on the empty queue uses
    // up the reset every manager starts with, so frames queued next are shown.
    bool Open(int width, int height, bool prime = true);

    // The pixel at (x, y) of the last presented frame, y counted from the top.
    Rgba PixelAt(int x, int y) const;

    // Writes the last presented frame as a PNG into kArtefactDirectory.
    void SaveScreenshot(const std::string& fileName) const;

    std::unique_ptr<platform::GlWindow> window;
    RawFrameDecoder decoder;
    std::unique_ptr<RenderingManager> manager;
    ScreenMode mode = ScreenMode::Playing;
    double seconds = 0.0;
    uint32_t presented = 0;
    int readBacks = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> framebuffer;  // bottom row first, as GL reads it
    // Runs on the parameters just before Initialize.
    std::function<void(RenderManagerParams&)> configure;
};

}  // namespace hexar::render_testing
