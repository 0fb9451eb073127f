#include "host/frame_source.h"

#include "host/scene.h"
#include "host/x11_screen_capture.h"

namespace qorvan::host {
namespace {

class SceneFrameSource final : public FrameSource {
public:
    SceneFrameSource(uint32_t width, uint32_t height) : scene_(width, height) {}

    bool Fill(uint64_t frameNumber, uint8_t* rgb, std::string*) override {
        scene_.Render(frameNumber, rgb);
        return true;
    }

private:
    const Scene scene_;
};

}  // namespace

std::unique_ptr<FrameSource> CreateFrameSource(const StreamingOptions& options,
                                               std::string* error) {
    switch (options.source) {
        case PictureSource::Scene:
            return std::make_unique<SceneFrameSource>(options.width, options.height);
        case PictureSource::X11:
            return OpenX11ScreenCapture(options.x11Display, options.x11Window, options.width,
                                        options.height, error);
    }
    *error = "unknown picture source";
    return nullptr;
}

}  // namespace qorvan::host
