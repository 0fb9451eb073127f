#include "host/frame_source.h"

#include <vector>

#include "host/scene.h"
#include "host/x11_screen_capture.h"
#include "host/y4m_reader.h"

namespace qorvan::host {
namespace {

// The scene answers input: it shows the game server's input state of the
// moment it is drawn.
class SceneFrameSource final : public FrameSource {
public:
    SceneFrameSource(uint32_t width, uint32_t height, std::shared_ptr<SharedSessionState> shared)
        : scene_(width, height), shared_(std::move(shared)) {}

    bool Fill(uint64_t frameNumber, uint8_t* rgb, std::string*) override {
        scene_.Render(frameNumber, rgb, ReadInput());
        return true;
    }

    bool FillsI420() const override { return true; }

    bool FillI420(uint64_t frameNumber, uint8_t* y, uint8_t* u, uint8_t* v, std::string*) override {
        scene_.RenderI420(frameNumber, y, u, v, ReadInput());
        return true;
    }

    std::optional<uint64_t> InputRecordsShown() const override { return shown_; }

private:
    // The game's input state now, as the picture drawn next shows it.
    hexar::InputCode ReadInput() {
        const GameInputState input =
            shared_ ? GameInputState::Unpack(shared_->inputState) : GameInputState{};
        shown_ = input.records;
        return {uint32_t(input.records & hexar::kPictureCodeMask), input.keyMarker};
    }

    Scene scene_;
    std::shared_ptr<SharedSessionState> shared_;
    uint64_t shown_ = 0;
};

// A recorded clip, read picture by picture (a 1080p clip of two seconds
// is 373 MB, too much to hold) and looped.
class ClipFrameSource final : public FrameSource {
public:
    explicit ClipFrameSource(std::unique_ptr<Y4mReader> clip)
        : clip_(std::move(clip)), i420_(clip_->PictureBytes()) {}

    bool Fill(uint64_t frameNumber, uint8_t* rgb, std::string* error) override {
        if (!clip_->ReadPicture(size_t(frameNumber % clip_->PictureCount()), i420_.data(), error)) {
            return false;
        }
        ConvertI420ToRgb(i420_.data(), clip_->Width(), clip_->Height(), rgb);
        return true;
    }

private:
    std::unique_ptr<Y4mReader> clip_;
    std::vector<uint8_t> i420_;
};

std::unique_ptr<FrameSource> OpenClip(const StreamingOptions& options, std::string* error) {
    std::unique_ptr<Y4mReader> clip = Y4mReader::Open(options.clipPath, error);
    if (!clip) {
        return nullptr;
    }
    if (clip->Width() != options.width || clip->Height() != options.height) {
        *error = options.clipPath + " is now " + std::to_string(clip->Width()) + "x" +
                 std::to_string(clip->Height()) + ", not the stream's " +
                 std::to_string(options.width) + "x" + std::to_string(options.height);
        return nullptr;
    }
    return std::make_unique<ClipFrameSource>(std::move(clip));
}

}  // namespace

bool FrameSource::FillI420(uint64_t, uint8_t*, uint8_t*, uint8_t*, std::string* error) {
    *error = "this picture source gives RGB pictures only";
    return false;
}

std::unique_ptr<FrameSource> CreateFrameSource(const StreamingOptions& options,
                                               std::string* error) {
    switch (options.source) {
        case PictureSource::Scene:
            return std::make_unique<SceneFrameSource>(options.width, options.height,
                                                      options.shared);
        case PictureSource::Clip:
            return OpenClip(options, error);
        case PictureSource::X11:
            return OpenX11ScreenCapture(options.x11Display, options.x11Window, options.width,
                                        options.height, error);
    }
    *error = "unknown picture source";
    return nullptr;
}

}  // namespace qorvan::host
