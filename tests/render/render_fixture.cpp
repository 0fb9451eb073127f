#include "render_fixture.h"

#include <epoxy/gl.h>

#include <cstring>
#include <string>

#include "xvfb_environment.h"

namespace hexar::render_testing {
namespace {

class RawDecoder : public IFrameDecoderImpl {
public:
    void Decode(FrameRecord& frame) override {
        if (frame.dataSize < 4) {
            return;
        }
        const uint16_t width = uint16_t(frame.data[0] | frame.data[1] << 8);
        const uint16_t height = uint16_t(frame.data[2] | frame.data[3] << 8);
        const uint32_t bytes = uint32_t(width) * height * 4;
        if (frame.dataSize < 4 + bytes || !frame.ResizePixels(bytes)) {
            return;
        }
        std::memcpy(frame.pixels, frame.data + 4, bytes);
        frame.width = width;
        frame.height = height;
    }
};

}  // namespace

RawFrameDecoder::RawFrameDecoder() {
    CreateDecoder();
}

void RawFrameDecoder::CreateDecoder() {
    InstallDecoder(std::make_unique<RawDecoder>());
}

void RawFrameDecoder::Push(uint16_t width, uint16_t height, const std::vector<Rgba>& pixels) {
    const uint32_t bytes = uint32_t(width) * height * 4;
    uint8_t* buffer = ReserveFrameBuffer(4 + bytes);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(pixels.size(), size_t(width) * height);
    buffer[0] = uint8_t(width);
    buffer[1] = uint8_t(width >> 8);
    buffer[2] = uint8_t(height);
    buffer[3] = uint8_t(height >> 8);
    std::memcpy(buffer + 4, pixels.data(), bytes);
    PublishFrame();
}

void RawFrameDecoder::PushSolid(uint16_t width, uint16_t height, Rgba colour) {
    Push(width, height, std::vector<Rgba>(size_t(width) * height, colour));
}

void RenderFixture::SetUp() {
    if (TestDisplay().empty()) {
        GTEST_SKIP() << "No X display for the render tests: " << TestDisplayReason();
    }
}

void RenderFixture::TearDown() {
    manager.reset();
    window.reset();
}

bool RenderFixture::Open(int w, int h, bool prime) {
    platform::GlWindow::Options options;
    options.title = "render test";
    options.width = w;
    options.height = h;
    options.resizable = false;
    std::string error;
    window = platform::GlWindow::Create(options, &error);
    if (window == nullptr) {
        ADD_FAILURE() << "No GL window: " << error;
        return false;
    }
    window->GetDrawableSize(&width, &height);
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
    manager = std::make_unique<RenderingManager>();
    RenderManagerParams params;
    params.outputWindow = window.get();
    params.presentedFrameCounter = &presented;
    params.frameDecoder = &decoder;
    params.guiMode = [this] { return mode; };
    params.clock = [this] { return seconds; };
    params.beforePresent = [this] {
        framebuffer.resize(size_t(width) * height * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, framebuffer.data());
        ++readBacks;
    };
    if (!manager->Initialize(params)) {
        ADD_FAILURE() << "RenderingManager::Initialize failed";
        return false;
    }
    if (prime) {
        const int saved = mode;
        mode = GuiMode_Playing;
        manager->Render();
        mode = saved;
    }
    return true;
}

Rgba RenderFixture::PixelAt(int x, int y) const {
    const size_t at = (size_t(height - 1 - y) * width + x) * 4;
    return Rgba{framebuffer[at], framebuffer[at + 1], framebuffer[at + 2], framebuffer[at + 3]};
}

}  // namespace hexar::render_testing
