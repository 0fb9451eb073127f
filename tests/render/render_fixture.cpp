#include "render_fixture.h"

#include <epoxy/gl.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_images.h"
#include "xvfb_environment.h"

namespace hexar::render_testing {
namespace {

class RawDecoder : public IFrameDecoderImpl {
public:
    explicit RawDecoder(RawFrameDecoder::PixelFormatRequests& requests) : requests_(requests) {}

    void SetPreferredPixelFormat(FramePixelFormat format) override {
        requests_.lastPreferred = format;
    }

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
        if (requests_.deliversBgra && requests_.lastPreferred == FramePixelFormat::Bgra) {
            frame.pixelFormat = FramePixelFormat::Bgra;
        }
    }

private:
    RawFrameDecoder::PixelFormatRequests& requests_;
};

}  // namespace

RawFrameDecoder::RawFrameDecoder() {
    CreateDecoder();
}

void RawFrameDecoder::CreateDecoder() {
    InstallDecoder(std::make_unique<RawDecoder>(requests_));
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
    if (testing_support::TestDisplay().empty()) {
        GTEST_SKIP() << "No X display for the render tests: "
                     << testing_support::TestDisplayReason();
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
    params.screenMode = [this] { return mode; };
    params.clock = [this] { return seconds; };
    params.beforePresent = [this] {
        framebuffer.resize(size_t(width) * height * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, framebuffer.data());
        ++readBacks;
    };
    params.fontDirectory = kAssetDirectory;
    if (configure) {
        configure(params);
    }
    if (!manager->Initialize(params)) {
        ADD_FAILURE() << "RenderingManager::Initialize failed";
        return false;
    }
    if (prime) {
        const ScreenMode saved = mode;
        mode = ScreenMode::Playing;
        manager->Render();
        mode = saved;
    }
    return true;
}

Rgba RenderFixture::PixelAt(int x, int y) const {
    const size_t at = (size_t(height - 1 - y) * width + x) * 4;
    return Rgba{framebuffer[at], framebuffer[at + 1], framebuffer[at + 2], framebuffer[at + 3]};
}

void RenderFixture::SaveScreenshot(const std::string& fileName) const {
    test::TestImage image;
    image.width = uint32_t(width);
    image.height = uint32_t(height);
    image.channels = 3;
    image.samples.reserve(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgba p = PixelAt(x, y);
            image.samples.insert(image.samples.end(), {p.r, p.g, p.b});
        }
    }
    const std::vector<uint8_t> png = test::EncodePng(image);
    std::filesystem::create_directories(kArtefactDirectory);
    const std::string path = std::string(kArtefactDirectory) + "/" + fileName;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    ASSERT_TRUE(out.good()) << "could not write " << path;
}

}  // namespace hexar::render_testing
