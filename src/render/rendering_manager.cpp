#include "render/rendering_manager.h"

#include <unistd.h>

#include "foundation/logging.h"
#include "foundation/process_counters.h"
#include "foundation/properties.h"
#include "foundation/version.h"
#include "protocol/picture_code.h"
#include "render/font_asset.h"
#include "render/letterbox.h"
#include "video/frame_decoder.h"
#include "video/mfx_decoder.h"

namespace hexar {
namespace {

hexar::log::Logger logger("Cumora.Render");

constexpr float kStatusTextX = -0.9f;
constexpr float kStatusTextY = 0.8f;

// Whether every window pixel of the picture is exactly one video texel.
bool IsOneToOne(const ViewportInfo& viewport) {
    return viewport.renderedToDisplay == 1.0f && viewport.offsetX == float(int(viewport.offsetX)) &&
           viewport.offsetY == float(int(viewport.offsetY));
}

bool IsYCbCrKind(DecoderKind kind) {
    return kind == DecoderKind::H264 || kind == DecoderKind::MFX;
}

// The GL format of pixels in `format`'s byte order.
GLenum UploadFormat(FramePixelFormat format) {
    return format == FramePixelFormat::Bgra ? GL_BGRA : GL_RGBA;
}

GLuint CreateTexture(GLsizei width, GLsizei height, const void* pixels,
                     FramePixelFormat format = FramePixelFormat::Native) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // Converted pictures ask for an unsized format, so the driver keeps the
    // bytes in the order they come (B, G, R, A, the order of the screen):
    // Mesa's software rasteriser then copies a pixel-for-pixel quad drawn
    // with the copy program instead of running a shader for every pixel.
    const GLint internalFormat = format == FramePixelFormat::Bgra ? GL_RGBA : GL_RGBA8;
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, UploadFormat(format),
                 GL_UNSIGNED_BYTE, pixels);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &texture);
        return 0;
    }
    return texture;
}

}  // namespace

RenderingManager::RenderingManager() = default;

RenderingManager::~RenderingManager() {
    if (params_.outputWindow == nullptr || !params_.outputWindow->MakeCurrent()) {
        return;
    }
    for (GpuMesh* mesh : {&connectingText_, &launchingText_, &stoppingText_, &videoQuad_,
                          &fullScreenQuad_, &statisticsMesh_}) {
        DestroyMesh(*mesh);
    }
    GLuint programs[] = {plainProgram_,     copyProgram_,      nlmPrePassProgram_,
                         videoPrograms_[0], videoPrograms_[1], videoPrograms_[2],
                         videoPrograms_[3]};
    for (GLuint program : programs) {
        glDeleteProgram(program);
    }
    GLuint textures[] = {videoTexture_, fontTexture_, intermediateTexture_, whiteTexture_};
    glDeleteTextures(4, textures);
    glDeleteFramebuffers(1, &intermediateFramebuffer_);
    glDeleteSamplers(1, &sampler_);
    glDeleteSamplers(1, &nearestSampler_);
    shaders_.reset();
}

double RenderingManager::Now() const {
    return params_.clock ? params_.clock() : clock_.SecondsSinceStart();
}

bool RenderingManager::Initialize(const RenderManagerParams& params) {
    params_ = params;
    if (const std::string path = GetPropertyString(kFrameLogProperty, ""); !path.empty()) {
        // The log names each presented picture by a digest of its planes,
        // so it can be checked against the encoder's.
        if (frameLog_.Open(path) && params_.frameDecoder != nullptr) {
            params_.frameDecoder->SetDigestPictures(true);
        }
    }
    platform::GlWindow* window = params_.outputWindow;
    if (window == nullptr || !window->MakeCurrent()) {
        LOG_ERROR(logger, "No GL context to render into");
        return false;
    }
    if (epoxy_gl_version() < 33) {
        LOG_ERROR(logger, "OpenGL 3.3 is needed, the driver offers %d.%d", epoxy_gl_version() / 10,
                  epoxy_gl_version() % 10);
        return false;
    }
    LOG_INFO(logger, "OpenGL %s on %s", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
             reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    // The framebuffer follows the window, so the display starts at its size.
    int width = 0, height = 0;
    window->GetDrawableSize(&width, &height);
    if (width > 0 && height > 0) {
        SetViewportDisplaySize(viewport_, uint16_t(width), uint16_t(height));
        PublishViewport();
    }

    shaders_ = std::make_unique<ShaderManager>();
    if (!LinkPrograms()) {
        return false;
    }

    // The display-sized target of the two-pass filter.
    intermediateWidth_ = viewport_.displayWidth;
    intermediateHeight_ = viewport_.displayHeight;
    intermediateTexture_ = CreateTexture(intermediateWidth_, intermediateHeight_, nullptr);
    if (intermediateTexture_ == 0) {
        LOG_ERROR(logger, "Could not create the intermediate target");
        return false;
    }
    glGenFramebuffers(1, &intermediateFramebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, intermediateFramebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           intermediateTexture_, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        LOG_ERROR(logger, "Intermediate target incomplete (0x%x)", status);
        return false;
    }
    glViewport(0, 0, viewport_.displayWidth, viewport_.displayHeight);

    glGenSamplers(1, &sampler_);
    glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glBindSampler(0, sampler_);
    glBindSampler(1, sampler_);
    // For video shown pixel for pixel, where filtering changes nothing and
    // software rasterisers save much of their time.
    glGenSamplers(1, &nearestSampler_);
    glSamplerParameteri(nearestSampler_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(nearestSampler_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(nearestSampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(nearestSampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);

    if (!LoadOverlayResources()) {
        return false;
    }

    TextMesh quad;
    AddQuad(quad, {0, 0}, {2 * viewport_.quadScaleX, 2 * viewport_.quadScaleY}, {1, 1, 1, 1},
            {0, 0}, {1, 1});
    TextMesh fullScreen;
    AddQuad(fullScreen, {0, 0}, {2, 2}, {1, 1, 1, 1}, {0, 0}, {1, 1});
    if (!BuildStatusText(connectingText_, "Connecting to system...", {1, 1, 1, 1}) ||
        !BuildStatusText(launchingText_, "Launching game...", {0.8f, 0.8f, 0.8f, 1.0f}) ||
        !CreateMesh(videoQuad_, quad, GL_DYNAMIC_DRAW) ||
        !CreateMesh(fullScreenQuad_, fullScreen, GL_STATIC_DRAW) ||
        !BuildStatusText(stoppingText_, "Stopping game...", {0.8f, 0.8f, 0.8f, 1.0f}) ||
        !CreateMesh(statisticsMesh_, TextMesh{}, GL_STREAM_DRAW)) {
        LOG_ERROR(logger, "Could not create the meshes");
        return false;
    }

    videoFilter_ = VideoFilterFromProperties();
    LOG_INFO(logger, "Video filter: %s", VideoFilterName(videoFilter_));
    initialized_ = true;
    vsync_ = !vsync_;
    ToggleVsync();
    lastRateUpdate_ = Now();
    return true;
}

bool RenderingManager::LinkPrograms() {
    const ShaderObject* vertex = nullptr;
    auto get = [this](ShaderEffect effect, ShaderStage stage, int permutation,
                      const ShaderObject** shader, ShaderOption option) {
        if (shaders_->GetShader(effect, stage, permutation, shader, option) != kShaderOk) {
            LOG_ERROR(logger, "Shader failed: %s", shaders_->LastError().c_str());
            return false;
        }
        return true;
    };
    if (!get(ShaderEffect::Video, ShaderStage::Vertex, 0, &vertex, ShaderOption::None)) {
        return false;
    }
    auto link = [&](ShaderEffect effect, int permutation, GLuint* program,
                    ShaderOption option = ShaderOption::None) {
        const ShaderObject* pixel = nullptr;
        if (!get(effect, ShaderStage::Pixel, permutation, &pixel, option)) {
            return false;
        }
        std::string error;
        *program = LinkShaderProgram(*vertex, *pixel, &error);
        if (*program == 0) {
            LOG_ERROR(logger, "Linking effect %d permutation %d failed: %s", int(effect),
                      permutation, error.c_str());
            return false;
        }
        return true;
    };
    // The video quad is always white: its programs skip the vertex colour.
    constexpr ShaderOption kVideo = ShaderOption::WhiteVertexColour;
    return link(ShaderEffect::Video, VideoPermutation(0, 0, 0), &plainProgram_) &&
           link(ShaderEffect::Video, VideoPermutation(0, 0, 0), &copyProgram_, kVideo) &&
           link(ShaderEffect::Video, VideoPermutation(1, 0, 0), &videoPrograms_[0], kVideo) &&
           link(ShaderEffect::Video, VideoPermutation(1, 0, 1), &videoPrograms_[1], kVideo) &&
           link(ShaderEffect::Video, VideoPermutation(1, 0, 2), &videoPrograms_[2], kVideo) &&
           link(ShaderEffect::NlmFinal, 0, &videoPrograms_[3], kVideo) &&
           link(ShaderEffect::NlmPrePass, 0, &nlmPrePassProgram_);
}

bool RenderingManager::CreateMesh(GpuMesh& mesh, const TextMesh& data, GLenum usage) {
    DestroyMesh(mesh);
    glGenVertexArrays(1, &mesh.vao);
    glBindVertexArray(mesh.vao);
    glGenBuffers(1, &mesh.vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, mesh.vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.vertices.size() * sizeof(OverlayVertex)),
                 data.vertices.data(), usage);
    glGenBuffers(1, &mesh.indexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(data.indices.size() * sizeof(uint16_t)),
                 data.indices.data(), usage);
    constexpr GLsizei stride = sizeof(OverlayVertex);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(OverlayVertex, x)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(OverlayVertex, u)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(OverlayVertex, r)));
    glBindVertexArray(0);
    mesh.indexCount = GLsizei(data.indices.size());
    return glGetError() == GL_NO_ERROR;
}

void RenderingManager::DestroyMesh(GpuMesh& mesh) {
    if (mesh.vao != 0) {
        glDeleteVertexArrays(1, &mesh.vao);
        glDeleteBuffers(1, &mesh.vertexBuffer);
        glDeleteBuffers(1, &mesh.indexBuffer);
    }
    mesh = GpuMesh{};
}

bool RenderingManager::LoadOverlayResources() {
    FontAsset asset;
    std::string error;
    bool loaded = false;
    if (!params_.fontDirectory.empty()) {
        loaded = LoadFontAsset(params_.fontDirectory, &asset, &error);
    } else {
        // The first place holding the font file is the one used.
        const std::vector<std::string> directories = DefaultFontAssetDirectories();
        error = std::string(kOverlayFontFileName) + " not found in:";
        for (const std::string& directory : directories) {
            if (access((directory + "/" + kOverlayFontFileName).c_str(), F_OK) == 0) {
                loaded = LoadFontAsset(directory, &asset, &error);
                break;
            }
            error += " " + directory;
        }
    }
    if (!loaded) {
        // The picture does not need the font: video is drawn, text is not.
        LOG_ERROR(logger, "Overlay font unavailable, drawing without text: %s", error.c_str());
        font_ = OverlayFont{};
        return true;
    }
    fontTexture_ = CreateTexture(asset.image.width, asset.image.height, asset.image.pixels.data());
    // One white texel: the statistics panel is drawn with the text's program.
    const uint8_t white[4] = {255, 255, 255, 255};
    whiteTexture_ = CreateTexture(1, 1, white);
    if (fontTexture_ == 0 || whiteTexture_ == 0) {
        LOG_ERROR(logger, "Could not create the font texture");
        return false;
    }
    font_ = std::move(*asset.font);
    return true;
}

bool RenderingManager::BuildStatusText(GpuMesh& mesh, const char* text, Float4 colour) {
    TextMesh data;
    const Float2 scale{textScale_ * 2.0f / viewport_.displayWidthF,
                       textScale_ * 2.0f / viewport_.displayHeightF};
    if (fontTexture_ != 0) {  // without a font the text stays empty
        AddTextLine(data, {kStatusTextX, kStatusTextY}, font_, scale, colour, text);
    }
    return CreateMesh(mesh, data, GL_STATIC_DRAW);
}

void RenderingManager::DrawStatus(const GpuMesh& mesh) {
    // The three trailing dots appear one by one every half second.
    const auto t = int64_t(Now() * 2.0);
    const GLsizei count = mesh.indexCount - GLsizei(6 * (3 - (t % 4)));
    glClearColor(clearColour_[0], clearColour_[1], clearColour_[2], clearColour_[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    if (fontTexture_ == 0) {
        return;
    }
    glUseProgram(plainProgram_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, fontTexture_);
    glBindSampler(0, sampler_);
    glBindVertexArray(mesh.vao);
    if (count > 0) {
        glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_SHORT, nullptr);
    }
}

void RenderingManager::Render() {
    if (!initialized_) {
        return;
    }
    const ScreenMode mode = params_.screenMode ? params_.screenMode() : ScreenMode::Connecting;
    const bool redraw = redrawRequested_.exchange(false);
    bool present = true;
    switch (mode) {
        case ScreenMode::Connecting:
        case ScreenMode::Launching:
            DrawStatus(launchingText_);
            break;
        case ScreenMode::Stopping:
            DrawStatus(stoppingText_);
            break;
        case ScreenMode::Playing: {
            // Nothing new: neither draw nor present, unless something drawn
            // over the picture changed and needs the picture under it again.
            if (!UpdateVideo()) {
                if (!redraw) {
                    present = false;
                    break;
                }
                if (videoTexture_ == 0) {
                    // No picture yet (or none the decoder can make): the
                    // status screen stays, with the statistics over it.
                    DrawStatus(launchingText_);
                    break;
                }
            }
            const GLuint program =
                videoTextureFormat_ == FramePixelFormat::Bgra ? copyProgram_ : SelectVideoProgram();
            // Without bars the picture covers every pixel: nothing to clear.
            if (viewport_.offsetX != 0.0f || viewport_.offsetY != 0.0f) {
                glClearColor(clearColour_[0], clearColour_[1], clearColour_[2], clearColour_[3]);
                glClear(GL_COLOR_BUFFER_BIT);
            }
            if (program == videoPrograms_[int(VideoFilter::NonLocalMeans)]) {
                RunNlmPrePass();
            }
            glUseProgram(program);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, videoTexture_);
            glBindSampler(0, IsOneToOne(viewport_) ? nearestSampler_ : sampler_);
            glBindVertexArray(videoQuad_.vao);
            // YCbCr pictures are opaque (their decoders write alpha 255), so
            // blending would give the same pixels; without it a software
            // rasteriser need not read the back buffer.
            const bool opaque = program != plainProgram_;
            if (opaque) {
                glDisable(GL_BLEND);
            }
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
            if (opaque) {
                glEnable(GL_BLEND);
            }
            break;
        }
        default:
            break;
    }
    if (present) {
        UpdateRates();
        if (statisticsVisible_) {
            // The picture goes to the rasteriser on its own first: a software
            // rasteriser copies a converted picture only when nothing else is
            // drawn with it, and the text needs its shaders.
            glFlush();
            DrawStatistics();
        }
        Present();
    }
    std::lock_guard<std::mutex> lock(formatLock_);
    if (formatRequestPending_) {
        formatRequestPending_ = false;
        ChangeSwapChainFormat(requestedFormat_);
    }
}

void RenderingManager::Present() {
    if (params_.beforePresent) {
        params_.beforePresent();
    }
    params_.outputWindow->SwapBuffers();
    if (videoFrameDrawn_) {
        videoFrameDrawn_ = false;
        ++videoFramesShown_;
        const double presentedAt = CounterSeconds();
        frameTiming_.AddPresentedFrame(drawnFrameReceivedAt_, drawnFrameDecodedAt_, presentedAt);
        frameLog_.Write(drawnFrameSequence_, drawnFrameReceivedAt_, drawnFrameDecodedAt_,
                        presentedAt, drawnFrameDigest_, drawnFrameInput_);
        if (drawnFrameInput_ && params_.session != nullptr) {
            params_.session->PicturePresented(*drawnFrameInput_, presentedAt);
        }
    }
    counters::Add(counters::Counter::FramesPresented);
    if (params_.presentedFrameCounter != nullptr) {
        ++*params_.presentedFrameCounter;
    }
}

bool RenderingManager::UpdateVideo() {
    FrameDecoder* decoder = params_.frameDecoder;
    if (decoder == nullptr) {
        return false;
    }
    if (resetVideoRequested_.exchange(false)) {
        decoder->ResetQueue();
    }
    const FrameRecord* frame = decoder->DecodeNextFrame(
        WantsConvertedFrames() ? FramePixelFormat::Bgra : FramePixelFormat::Native);
    if (frame == nullptr) {
        return false;
    }
    // A frame the decoder could not turn into a picture has nothing to show.
    const uint64_t bytes = uint64_t(frame->width) * frame->height * 4;
    if (bytes == 0 || bytes > frame->pixelSize) {
        return false;
    }
    bool recreated = false;
    if (!UploadFrameTexture(frame->pixels, frame->width, frame->height, frame->pixelFormat,
                            &recreated)) {
        return false;
    }
    if (recreated) {
        SetRenderedSize(frame->width, frame->height);
    }
    videoFrameDrawn_ = true;
    drawnFrameReceivedAt_ = frame->receivedAt;
    drawnFrameDecodedAt_ = frame->decodedAt;
    drawnFrameSequence_ = frame->sequence;
    drawnFrameDigest_ =
        frame->hasDigest ? std::optional<uint64_t>(frame->digest) : std::optional<uint64_t>();
    // A few blocks of the picture; a game's own pictures fail the markers.
    const bool lumaFirst = frame->pixelFormat == FramePixelFormat::Native &&
                           IsYCbCrKind(params_.frameDecoder->GetDecoderKind());
    const std::optional<InputCode> input =
        ReadInputCode({frame->pixels, frame->width, frame->height, 4, lumaFirst});
    drawnFrameInput_ = input ? std::optional<uint32_t>(input->lastRecord) : std::nullopt;
    const double now = Now();
    if (params_.frameIntervalAverage != nullptr) {
        // The render connection reads the average on the socket thread.
        std::atomic_ref<double> average(*params_.frameIntervalAverage);
        average.store((now - lastFrameTime_) * 0.2 + average.load() * 0.8);
    }
    lastFrameTime_ = now;
    return true;
}

bool RenderingManager::WantsConvertedFrames() const {
    return IsYCbCrKind(params_.frameDecoder->GetDecoderKind()) &&
           videoFilter_ == VideoFilter::None && IsOneToOne(viewport_);
}

bool RenderingManager::UploadFrameTexture(const uint8_t* pixels, uint16_t width, uint16_t height,
                                          FramePixelFormat format, bool* recreated) {
    *recreated = false;
    if (videoTexture_ != 0 && videoTextureWidth_ == width && videoTextureHeight_ == height &&
        videoTextureFormat_ == format) {
        glBindTexture(GL_TEXTURE_2D, videoTexture_);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, UploadFormat(format),
                        GL_UNSIGNED_BYTE, pixels);
        return true;
    }
    if (videoTexture_ != 0 && videoTextureFormat_ != format) {
        LOG_INFO(logger, format == FramePixelFormat::Bgra
                             ? "Video frames now come as RGB from the decoder, shown as they are"
                             : "Video frames now come in their decoder's format, converted here");
    }
    if (videoTexture_ != 0) {
        glDeleteTextures(1, &videoTexture_);
        videoTexture_ = 0;
        videoTextureWidth_ = videoTextureHeight_ = 0;
    }
    videoTexture_ = CreateTexture(width, height, pixels, format);
    if (videoTexture_ == 0) {
        LOG_WARN(logger, "Could not create a %ux%u video texture", width, height);
        return false;
    }
    videoTextureWidth_ = width;
    videoTextureHeight_ = height;
    videoTextureFormat_ = format;
    *recreated = true;
    return true;
}

void RenderingManager::SetRenderedSize(uint16_t width, uint16_t height) {
    if (SetViewportRenderedSize(viewport_, width, height)) {
        PublishViewport();
        UpdateVideoQuad();
    }
}

void RenderingManager::UpdateVideoQuad() {
    TextMesh quad;
    AddQuad(quad, {0, 0}, {2 * viewport_.quadScaleX, 2 * viewport_.quadScaleY}, {1, 1, 1, 1},
            {0, 0}, {1, 1});
    glBindBuffer(GL_ARRAY_BUFFER, videoQuad_.vertexBuffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(quad.vertices.size() * sizeof(OverlayVertex)),
                    quad.vertices.data());
}

GLuint RenderingManager::SelectVideoProgram() const {
    if (!IsYCbCrKind(params_.frameDecoder->GetDecoderKind())) {
        return plainProgram_;
    }
    return videoPrograms_[int(videoFilter_)];
}

void RenderingManager::RunNlmPrePass() {
    glBindFramebuffer(GL_FRAMEBUFFER, intermediateFramebuffer_);
    glViewport(0, 0, intermediateWidth_, intermediateHeight_);
    glUseProgram(nlmPrePassProgram_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, videoTexture_);
    glBindSampler(0, sampler_);  // the pass relies on bilinear averaging
    glBindVertexArray(fullScreenQuad_.vao);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, viewport_.displayWidth, viewport_.displayHeight);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, intermediateTexture_);
}

ViewportInfo RenderingManager::GetViewport() const {
    std::lock_guard<std::mutex> lock(viewportLock_);
    return publishedViewport_;
}

void RenderingManager::PublishViewport() {
    std::lock_guard<std::mutex> lock(viewportLock_);
    publishedViewport_ = viewport_;
}

bool RenderingManager::Resize(uint16_t width, uint16_t height) {
    if (width == 0 || height == 0) {
        return false;
    }
    SetViewportDisplaySize(viewport_, width, height);
    PublishViewport();
    if (initialized_) {
        glViewport(0, 0, width, height);
        UpdateVideoQuad();
    }
    return true;
}

bool RenderingManager::SetFullscreen(bool on) {
    if (on == fullscreen_) {
        return true;
    }
    platform::GlWindow* window = params_.outputWindow;
    if (window == nullptr) {
        return false;
    }
    if (on) {
        savedWindowRect_ = window->GetRect();
        if (!window->SetDesktopFullscreen(true)) {
            return false;
        }
    } else {
        if (!window->SetDesktopFullscreen(false)) {
            return false;
        }
        window->SetRect(savedWindowRect_);
    }
    fullscreen_ = on;
    return true;
}

StatisticsFigures RenderingManager::CollectStatistics() const {
    StatisticsFigures f;
    const ClientVersionRecord version = ClientVersion();
    // Until the update check has recorded it, the version built in.
    f.version = VersionText(version.valid ? version.version : RunningProductVersion());
    if (params_.frameIntervalAverage != nullptr && *params_.frameIntervalAverage > 0) {
        f.framesPerSecond = 1.0 / *params_.frameIntervalAverage;
    }
    f.receivedRate = rates_[kFramesReceived];
    f.decodedRate = rates_[kFramesDecoded];
    f.renderedRate = rates_[kFramesPresented];
    f.vsync = vsync_;
    f.renderedWidth = viewport_.renderedWidth;
    f.renderedHeight = viewport_.renderedHeight;
    f.displayWidth = viewport_.displayWidth;
    f.displayHeight = viewport_.displayHeight;
    f.videoFilter = videoFilter_;
    f.audioBytesPerSecond = rates_[kAudioBytes];
    f.videoBytesPerSecond = rates_[kVideoBytes];
    f.otherBytesPerSecond = rates_[kOtherBytes];
    f.clientTiming = frameTiming_.Summarise(CounterSeconds());

    const FrameDecoder* decoder = params_.frameDecoder;
    IFrameDecoderImpl* impl = decoder != nullptr ? decoder->GetDecoder() : nullptr;
    f.deblockingModeName = impl != nullptr ? impl->GetDeblockingModeName() : "No Decoder Available";
    if (params_.session == nullptr || decoder == nullptr) {
        return f;
    }
    f.linkedToClient = true;
    f.decoderName = DecoderDisplayName(decoder->GetDecoderKind());
    f.decodeTime = decoder->GetLastDecodeTime();
    f.pipeline = decoder->GetPipelineCounts();
    if (const auto* mfx = dynamic_cast<const hexar::MFXDecoder*>(impl)) {
        // The decoder in use: the software one once it has taken over.
        f.decoderName = mfx->DisplayName();
        const char* note = mfx->StatusNote();
        f.decoderNote = note != nullptr ? note : "";
    }
    const SessionFigures session = params_.session->CollectSessionFigures();
    f.lobbyPlaying = session.lobbyPlaying;
    f.lobbyConnected = session.lobbyConnected;
    const FrameInfo& server = session.server;
    const RenderStats& stats = session.stats;
    f.serverRenderMs = server.gpuRenderTime;
    f.serverEncodeMs = server.gpuEncodeTime;
    f.gameFrameMs = server.gameFrameTime;
    f.compressionMs = server.compressionTime;
    f.decompressionMs = server.decompressionTime;
    f.rendererFrameMs = server.rendererFrameTime;
    f.latencyNet = server.networkLatency;
    f.scale = server.scale;
    f.roundTrip = stats.roundTrip;
    f.latencyUdp = stats.udpRoundTrip;
    f.latencyTcp = stats.tcpRoundTrip;
    f.udpLostPings = session.udpLostPings;
    f.qos = session.qos;
    f.bandwidthBitsPerSecond = session.bandwidthBitsPerSecond;
    f.recording = session.recording;
    f.replaying = session.replaying;
    f.inputToPhoton = session.inputToPhoton;
    return f;
}

void RenderingManager::DrawStatistics() {
    if (fontTexture_ == 0) {
        return;
    }
    statisticsText_.Build(font_, StatisticsLines(CollectStatistics()), viewport_);
    const TextMesh& mesh = statisticsText_.mesh;
    if (mesh.indices.size() <= size_t(StatisticsText::kPanelIndexCount)) {
        return;  // a window too small for the panel
    }
    glBindVertexArray(statisticsMesh_.vao);
    // Re-specifying the stores gives the driver fresh memory each block, so
    // it never waits for the previous block's draw.
    glBindBuffer(GL_ARRAY_BUFFER, statisticsMesh_.vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(mesh.vertices.size() * sizeof(OverlayVertex)),
                 mesh.vertices.data(), GL_STREAM_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, statisticsMesh_.indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(mesh.indices.size() * sizeof(uint16_t)),
                 mesh.indices.data(), GL_STREAM_DRAW);
    glUseProgram(plainProgram_);
    glActiveTexture(GL_TEXTURE0);
    glBindSampler(0, sampler_);
    // The panel first, in its own colour (a white texel times the vertex
    // colour), then the text over it.
    glBindTexture(GL_TEXTURE_2D, whiteTexture_);
    glDrawElements(GL_TRIANGLES, StatisticsText::kPanelIndexCount, GL_UNSIGNED_SHORT, nullptr);
    glBindTexture(GL_TEXTURE_2D, fontTexture_);
    glDrawElements(
        GL_TRIANGLES, GLsizei(mesh.indices.size()) - StatisticsText::kPanelIndexCount,
        GL_UNSIGNED_SHORT,
        reinterpret_cast<const void*>(StatisticsText::kPanelIndexCount * sizeof(uint16_t)));
    statisticsText_.Clear();
}

void RenderingManager::CycleVideoFilter() {
    videoFilter_ = NextVideoFilter(videoFilter_);
    LOG_INFO(logger, "Video filter: %s", VideoFilterName(videoFilter_));
}

void RenderingManager::ToggleVsync() {
    vsync_ = !vsync_;
    if (!initialized_) {
        return;
    }
    if (!vsync_) {
        params_.outputWindow->SetSwapInterval(0);
        vsyncActive_ = false;
        LOG_INFO(logger, "Presentation: vsync off, presenting at once");
        return;
    }
    vsyncActive_ = params_.outputWindow->SetSwapInterval(1);
    if (vsyncActive_) {
        LOG_INFO(logger, "Presentation: vsync on (swap interval 1)");
    } else {
        params_.outputWindow->SetSwapInterval(0);
        LOG_INFO(logger,
                 "Presentation: the display gives no vsync; presenting at once, paced by the "
                 "frame arrivals");
    }
}

void RenderingManager::RequestSwapChainFormat(uint32_t format) {
    std::lock_guard<std::mutex> lock(formatLock_);
    formatRequestPending_ = true;
    requestedFormat_ = format;
}

bool RenderingManager::ChangeSwapChainFormat(uint32_t format) {
    if (format == currentFormat_) {
        return true;
    }
    // The server's number may name no format we know (the default).
    switch (SwapChainFormat(format)) {
        case SwapChainFormat::R8G8B8A8_UNORM:
        case SwapChainFormat::B8G8R8A8_UNORM:
        case SwapChainFormat::B8G8R8X8_UNORM:
            glDisable(GL_FRAMEBUFFER_SRGB);
            srgbFramebuffer_ = false;
            break;
        case SwapChainFormat::R8G8B8A8_UNORM_SRGB:
        case SwapChainFormat::B8G8R8A8_UNORM_SRGB:
        case SwapChainFormat::B8G8R8X8_UNORM_SRGB:
            glEnable(GL_FRAMEBUFFER_SRGB);
            srgbFramebuffer_ = true;
            break;
        default:
            LOG_WARN(logger, "Swap-chain format %u is not supported; keeping format %u", format,
                     currentFormat_);
            return false;
    }
    LOG_INFO(logger, "Swap-chain format %u (%s)", format, srgbFramebuffer_ ? "sRGB" : "linear");
    currentFormat_ = format;
    return true;
}

void RenderingManager::UpdateRates() {
    const double now = Now();
    const double elapsed = now - lastRateUpdate_;
    if (elapsed <= 0.25) {
        return;
    }
    constexpr counters::Counter kCounters[kRateCount] = {
        counters::Counter::AudioBytesReceived, counters::Counter::VideoBytesReceived,
        counters::Counter::OtherBytesReceived, counters::Counter::FramesReceived,
        counters::Counter::FramesDecoded,      counters::Counter::FramesPresented,
    };
    for (int i = 0; i < kRateCount; ++i) {
        rates_[i] = double(counters::TakeAndReset(kCounters[i])) / elapsed;
    }
    videoByteRate_.store(rates_[kVideoBytes], std::memory_order_relaxed);
    lastRateUpdate_ = now;
}

}  // namespace hexar
