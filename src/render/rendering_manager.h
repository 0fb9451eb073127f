#pragma once

#include <epoxy/gl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "platform/gl_window.h"
#include "protocol/wire_messages.h"
#include "render/frame_timing.h"
#include "render/overlay_font.h"
#include "render/presented_frame_log.h"
#include "render/shader_catalogue.h"
#include "render/statistics_overlay.h"
#include "render/text_mesh.h"
#include "render/video_filter.h"
#include "session/collaborators.h"
#include "session/session_figures.h"
#include "session/viewport_info.h"

namespace hexar {

class FrameDecoder;

// What the window shows: a status screen, the video, or (an error before any picture) nothing the
// renderer draws.
enum class ScreenMode {
    Connecting,
    Launching,
    Playing,
    Stopping,
    Error,
};

struct RenderManagerParams {
    // The window presented into and restyled by SetFullscreen; its GL
    // context must be current on the thread that calls the manager.
    platform::GlWindow* outputWindow = nullptr;
    uint32_t* presentedFrameCounter = nullptr;
    // The queue of received frames (the session client's).
    FrameDecoder* frameDecoder = nullptr;
    // The session, whose figures the statistics show; may be null.
    ISessionFigureSource* session = nullptr;
    // What the window shows now.
    std::function<ScreenMode()> screenMode;
    double* frameIntervalAverage = nullptr;
    // Seconds since the manager's construction; the status-text animation
    // and the rates use it. Empty: the monotonic clock.
    std::function<double()> clock;
    // Called after drawing and before presenting (tests read pixels back).
    std::function<void()> beforePresent;
    // The folder holding the overlay font (kOverlayFontFileName and its
    // page). Empty: the default places (DefaultFontAssetDirectories).
    std::string fontDirectory;
};

// Puts everything the user sees into the client window through OpenGL:
// the animated status texts before and after a game, the letterboxed video
// while playing (through the shader of the decoder kind and video filter).
// All operations run on the thread owning the GL context except
// RequestSwapChainFormat.
class RenderingManager : public IRenderingManager {
public:
    RenderingManager();
    ~RenderingManager() override;
    RenderingManager(const RenderingManager&) = delete;
    RenderingManager& operator=(const RenderingManager&) = delete;

    // Creates every GL resource and compiles the shaders. False when any of
    // that fails (the reason is logged).
    bool Initialize(const RenderManagerParams& params);
    void Render();
    bool Resize(uint16_t width, uint16_t height);
    bool SetFullscreen(bool on);
    bool IsFullscreen() const { return fullscreen_; }

    void ToggleVsync();
    void ToggleStatistics() { statisticsVisible_ = !statisticsVisible_; }
    bool IsStatisticsVisible() const { return statisticsVisible_; }
    void RequestVideoReset() { resetVideoRequested_ = true; }
    // The next Render presents even without a new video frame (something
    // drawn over the picture, such as a panel, changed). Any thread.
    void RequestRedraw() { redrawRequested_ = true; }
    // The filter starts as the settings say (kVideoFilterProperty); the
    // developer shortcut cycles through them.
    void SetVideoFilter(VideoFilter filter) { videoFilter_ = filter; }
    void CycleVideoFilter();
    VideoFilter GetVideoFilter() const { return videoFilter_; }
    // Whether presentation waits for the display's refresh (false also
    // when vsync is wanted but the display refuses it).
    bool IsVsyncActive() const { return vsyncActive_; }
    bool IsSrgbFramebuffer() const { return srgbFramebuffer_; }
    // Whether the overlay font was loaded; without it no text is drawn.
    bool HasOverlayFont() const { return fontTexture_ != 0; }
    const OverlayFont& GetOverlayFont() const { return font_; }

    // Video pictures presented since the start (redraws of one not counted).
    uint64_t VideoFramesShown() const { return videoFramesShown_; }

    // The figures the statistics block would show now.
    StatisticsFigures CollectStatistics() const;

    // IRenderingManager
    // Any thread (the game connection maps cursor positions with it).
    ViewportInfo GetViewport() const override;
    void RequestSwapChainFormat(uint32_t format) override;
    double GetVideoByteRate() const override {
        return videoByteRate_.load(std::memory_order_relaxed);
    }

    // The six rates (per second) of the last update: audio, video and other
    // bytes received; frames received, decoded and presented.
    enum RateIndex {
        kAudioBytes,
        kVideoBytes,
        kOtherBytes,
        kFramesReceived,
        kFramesDecoded,
        kFramesPresented,
        kRateCount
    };
    double GetRate(RateIndex index) const { return rates_[index]; }
    void UpdateRates();

private:
    struct GpuMesh {
        GLuint vao = 0, vertexBuffer = 0, indexBuffer = 0;
        GLsizei indexCount = 0;
    };

    double Now() const;
    bool CreateMesh(GpuMesh& mesh, const TextMesh& data, GLenum usage);
    void DestroyMesh(GpuMesh& mesh);
    bool BuildStatusText(GpuMesh& mesh, const char* text, Float4 colour);
    bool LoadOverlayResources();
    void DrawStatistics();
    bool LinkPrograms();
    void DrawStatus(const GpuMesh& mesh);
    bool UpdateVideo();
    bool UploadFrameTexture(const uint8_t* pixels, uint16_t width, uint16_t height,
                            FramePixelFormat format, bool* recreated);
    // Whether the next frames should come converted to RGB by the decoder:
    // YCbCr pictures shown pixel for pixel without a filter, which the
    // screen can then take as they are.
    bool WantsConvertedFrames() const;
    void SetRenderedSize(uint16_t width, uint16_t height);
    void UpdateVideoQuad();
    GLuint SelectVideoProgram() const;
    void RunNlmPrePass();
    bool ChangeSwapChainFormat(uint32_t format);
    void Present();

    RenderManagerParams params_;
    bool initialized_ = false;

    // Settings.
    VideoFilter videoFilter_ = VideoFilter::None;
    float textScale_ = 1.0f;
    float clearColour_[4] = {0.1f, 0.1f, 0.1f, 1.0f};
    bool vsync_ = true;
    bool vsyncActive_ = false;
    std::atomic<bool> resetVideoRequested_{true};
    std::atomic<bool> redrawRequested_{false};
    bool statisticsVisible_ = false;
    bool fullscreen_ = false;
    platform::WindowRect savedWindowRect_;
    std::mutex formatLock_;
    bool formatRequestPending_ = false;
    uint32_t requestedFormat_ = uint32_t(SwapChainFormat::R8G8B8A8_UNORM);
    uint32_t currentFormat_ = uint32_t(SwapChainFormat::R8G8B8A8_UNORM);
    bool srgbFramebuffer_ = false;

    ViewportInfo viewport_;  // the render thread's own
    // A copy for other threads, updated with every change.
    mutable std::mutex viewportLock_;
    ViewportInfo publishedViewport_;
    void PublishViewport();

    // Clock.
    PerfClock clock_;
    double lastFrameTime_ = 0.0;
    double lastRateUpdate_ = 0.0;
    double rates_[kRateCount] = {};
    std::atomic<double> videoByteRate_{0.0};  // read from other threads

    // Meshes.
    GpuMesh connectingText_, launchingText_, stoppingText_;
    GpuMesh videoQuad_;       // follows the letterbox
    GpuMesh fullScreenQuad_;  // never updated; the filter pre-pass draws it
    GpuMesh statisticsMesh_;  // refilled from statisticsText_ every drawn block
    StatisticsText statisticsText_;

    // The client's own timing of presented video frames.
    FrameTimingWindow frameTiming_;
    bool videoFrameDrawn_ = false;  // this tick drew a new video frame
    uint64_t videoFramesShown_ = 0;
    uint64_t drawnFrameSequence_ = 0;
    PresentedFrameLog frameLog_;  // the setting kFrameLogProperty
    double drawnFrameReceivedAt_ = 0, drawnFrameDecodedAt_ = 0;
    std::optional<uint64_t> drawnFrameDigest_;
    // The input records the drawn picture shows, when it is a picture that
    // shows them (protocol/picture_code.h).
    std::optional<uint32_t> drawnFrameInput_;

    // GL objects.
    std::unique_ptr<ShaderManager> shaders_;
    GLuint plainProgram_ = 0;
    GLuint copyProgram_ = 0;  // the texture as it is: pictures the decoder converted
    GLuint videoPrograms_[kVideoFilterCount] = {};  // YCbCr, by video filter
    GLuint nlmPrePassProgram_ = 0;
    GLuint sampler_ = 0;         // linear, clamped
    GLuint nearestSampler_ = 0;  // for video drawn 1:1
    GLuint videoTexture_ = 0;
    uint16_t videoTextureWidth_ = 0, videoTextureHeight_ = 0;
    FramePixelFormat videoTextureFormat_ = FramePixelFormat::Native;
    GLuint fontTexture_ = 0;
    GLuint whiteTexture_ = 0;  // the statistics panel's one texel
    GLuint intermediateTexture_ = 0, intermediateFramebuffer_ = 0;
    uint16_t intermediateWidth_ = 0, intermediateHeight_ = 0;
    OverlayFont font_;
};

}  // namespace hexar
