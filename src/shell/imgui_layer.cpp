/*
 * Wraps one Dear ImGui context per GL window, with the SDL and OpenGL 3 back ends, two fonts, a
 * dark theme and an icon texture. Each entry point makes its own context current first, so layers
 * of separate windows can coexist. ProcessEvent feeds SDL events in and reports whether ImGui
 * wants them. BeginFrame and EndFrame bracket a frame, and DrawFrame runs the registered drawables
 * between them. A key released in the same frame it was pressed has its release held back until
 * the next BeginFrame.
 */
#include "shell/imgui_layer.h"

#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdint>
#include <fstream>

#include "foundation/logging.h"
#include "platform/app_icon.h"
#include "platform/gl_window.h"

namespace hexar {
namespace {

log::Logger gLogger("Cumora.ClientApp");

constexpr const char* kDialogFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kFixedFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr float kDialogFontPixels = 15.0f;  // about 8 points at 2 px per dialog unit
constexpr float kFixedFontPixels = 16.0f;
// Drawn larger than the 40-pixel dialog icon; the linear filters scale it down.
constexpr int kIconTexturePixels = 64;

// Makes `context` current for the lifetime of the scope and restores the
// previous one, so layers of different windows do not disturb each other.
class ContextScope {
public:
    explicit ContextScope(ImGuiContext* context) : previous_(ImGui::GetCurrentContext()) {
        ImGui::SetCurrentContext(context);
    }
    ~ContextScope() {
        // With no previous context, the new one simply stays current after the scope ends.
        if (previous_ != nullptr) {
            ImGui::SetCurrentContext(previous_);
        }
    }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    ImGuiContext* previous_;
};

// ImGui asserts on a font file it cannot open, so look before asking it.
bool Readable(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return file.good();
}

bool IsKeyboardEvent(Uint32 type) {
    return type == SDL_KEYDOWN || type == SDL_KEYUP || type == SDL_TEXTINPUT ||
           type == SDL_TEXTEDITING;
}

bool IsMouseEvent(Uint32 type) {
    return type == SDL_MOUSEMOTION || type == SDL_MOUSEBUTTONDOWN || type == SDL_MOUSEBUTTONUP ||
           type == SDL_MOUSEWHEEL;
}

ImVec4 Rgb(int r, int g, int b, float alpha = 1.0f) {
    return ImVec4(float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, alpha);
}

}  // namespace

// Starts from ImGui's dark colours and overrides only the entries listed; every other colour keeps
// its stock value.
void ApplyDarkTheme(ImGuiStyle& style) {
    ImGui::StyleColorsDark(&style);
    style.WindowRounding = 4.0f;
    style.FrameRounding = 3.0f;
    style.PopupRounding = 4.0f;
    style.WindowBorderSize = 1.0f;
    style.FrameBorderSize = 1.0f;
    style.WindowPadding = ImVec2(14.0f, 12.0f);
    style.FramePadding = ImVec2(6.0f, 4.0f);
    style.ItemSpacing = ImVec2(8.0f, 8.0f);

    ImVec4* colours = style.Colors;
    const ImVec4 panelGrey = Rgb(42, 42, 42);  // the notification panel's background
    const ImVec4 accent = Rgb(0, 150, 140);
    colours[ImGuiCol_Text] = Rgb(232, 232, 232);
    colours[ImGuiCol_TextDisabled] = Rgb(140, 140, 140);
    colours[ImGuiCol_WindowBg] = panelGrey;
    colours[ImGuiCol_ChildBg] = panelGrey;
    colours[ImGuiCol_PopupBg] = panelGrey;
    colours[ImGuiCol_Border] = Rgb(70, 70, 70);
    colours[ImGuiCol_BorderShadow] = Rgb(0, 0, 0, 0.0f);
    colours[ImGuiCol_FrameBg] = Rgb(28, 28, 28);
    colours[ImGuiCol_FrameBgHovered] = Rgb(36, 36, 36);
    colours[ImGuiCol_FrameBgActive] = Rgb(24, 24, 24);
    colours[ImGuiCol_TitleBg] = Rgb(30, 30, 30);
    colours[ImGuiCol_TitleBgActive] = Rgb(30, 30, 30);
    colours[ImGuiCol_TitleBgCollapsed] = Rgb(30, 30, 30);
    colours[ImGuiCol_Button] = Rgb(62, 62, 62);
    colours[ImGuiCol_ButtonHovered] = Rgb(80, 80, 80);
    colours[ImGuiCol_ButtonActive] = accent;
    colours[ImGuiCol_TextSelectedBg] = Rgb(0, 150, 140, 0.45f);
    colours[ImGuiCol_NavHighlight] = accent;
    colours[ImGuiCol_ModalWindowDimBg] = Rgb(0, 0, 0, 0.5f);
}

ImGuiLayer::ImGuiLayer(platform::GlWindow& window, ImGuiContext* context)
    : window_(window), context_(context) {}

std::unique_ptr<ImGuiLayer> ImGuiLayer::Create(platform::GlWindow& window, const Options& options,
                                               std::string* error) {
    IMGUI_CHECKVERSION();
    // The previous context is put back straight away; the scope below then selects the new one for
    // setup only.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* context = ImGui::CreateContext();
    // The layer owns the context from here, so an early return below destroys it in the
    // destructor.
    std::unique_ptr<ImGuiLayer> layer(new ImGuiLayer(window, context));
    ImGui::SetCurrentContext(previous);

    ContextScope scope(context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing of the layout is kept between runs
    io.LogFilename = nullptr;
    // Without manageCursor, the SDL back end leaves the system cursor shape alone.
    if (!options.manageCursor) {
        io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    }
    ApplyDarkTheme(ImGui::GetStyle());

    // Binds to the GL context that is current now, so the caller must have made the window's
    // context current.
    layer->sdlBackend_ = ImGui_ImplSDL2_InitForOpenGL(window.Handle(), SDL_GL_GetCurrentContext());
    if (!layer->sdlBackend_) {
        if (error != nullptr) {
            *error = "the SDL back end of Dear ImGui did not start";
        }
        return nullptr;
    }
    layer->glBackend_ = ImGui_ImplOpenGL3_Init("#version 330 core");
    if (!layer->glBackend_) {
        if (error != nullptr) {
            *error = "the OpenGL 3 back end of Dear ImGui did not start";
        }
        return nullptr;
    }
    layer->LoadFonts();
    layer->CreateIconTexture();
    return layer;
}

ImGuiLayer::~ImGuiLayer() {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context_);
    // The GL objects belong to this window's context.
    window_.MakeCurrent();
    if (iconTexture_ != 0) {
        const GLuint texture = iconTexture_;
        glDeleteTextures(1, &texture);
    }
    if (glBackend_) {
        ImGui_ImplOpenGL3_Shutdown();
    }
    if (sdlBackend_) {
        ImGui_ImplSDL2_Shutdown();
    }
    ImGui::DestroyContext(context_);  // leaves no context current
    // If the destroyed context was the current one, none is restored, since it no longer exists.
    if (previous != context_) {
        ImGui::SetCurrentContext(previous);
    }
}

void ImGuiLayer::LoadFonts() {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    // The first font is ImGui's default, used by the dialogs.
    if (Readable(kDialogFontPath)) {
        dialogFont_ = atlas.AddFontFromFileTTF(kDialogFontPath, kDialogFontPixels);
    }
    if (dialogFont_ == nullptr) {
        LOG_WARN(gLogger, "No font at %s, the dialogs use the built-in font", kDialogFontPath);
        dialogFont_ = atlas.AddFontDefault();
    }
    if (Readable(kFixedFontPath)) {
        fixedFont_ = atlas.AddFontFromFileTTF(kFixedFontPath, kFixedFontPixels);
    }
    if (fixedFont_ == nullptr) {
        LOG_WARN(gLogger, "No font at %s, the panel uses the built-in font", kFixedFontPath);
        // The panel falls back to the dialog font, whichever that turned out to be, instead of
        // adding a second default font.
        fixedFont_ = dialogFont_;
    }
}

void ImGuiLayer::CreateIconTexture() {
    const platform::IconImage icon = platform::DrawAppIcon(kIconTexturePixels);
    // The caller's 2D texture binding is saved and restored, so drawing code that relies on it is
    // not disturbed.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, icon.size, icon.size, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 icon.rgba.data());
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    iconTexture_ = texture;
}

ImTextureID ImGuiLayer::IconTexture() const {
    // The GL texture name travels in ImTextureID as an integer cast to a pointer; the OpenGL 3
    // back end reads it back as the texture to bind.
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(iconTexture_));
}

bool ImGuiLayer::ProcessEvent(const SDL_Event& event) {
    ContextScope scope(context_);
    // If a key's press and release arrive before the same frame, the release is held back so ImGui
    // sees the key down. For example, Enter goes down and up within one pump: the press is
    // processed now, the release in the next BeginFrame, so IsKeyPressed still fires.
    if (event.type == SDL_KEYDOWN) {
        pressedSinceFrame_.push_back(event.key.keysym.scancode);
    } else if (event.type == SDL_KEYUP &&
               std::find(pressedSinceFrame_.begin(), pressedSinceFrame_.end(),
                         int(event.key.keysym.scancode)) != pressedSinceFrame_.end()) {
        heldReleases_.push_back(event);
        // The held release is still answered as a keyboard event, with the capture state as it
        // stands now.
        return ImGui::GetIO().WantCaptureKeyboard;
    }
    ImGui_ImplSDL2_ProcessEvent(&event);
    const ImGuiIO& io = ImGui::GetIO();
    if (IsKeyboardEvent(event.type)) {
        return io.WantCaptureKeyboard;
    }
    if (IsMouseEvent(event.type)) {
        return io.WantCaptureMouse;
    }
    // Other events (window, quit, devices) still reach ImGui but are never reported as captured.
    return false;
}

void ImGuiLayer::Add(IImGuiDrawable* drawable) {
    // Null and duplicates are ignored, so each drawable is drawn at most once per frame.
    if (drawable != nullptr &&
        std::find(drawables_.begin(), drawables_.end(), drawable) == drawables_.end()) {
        drawables_.push_back(drawable);
    }
}

void ImGuiLayer::Remove(IImGuiDrawable* drawable) {
    drawables_.erase(std::remove(drawables_.begin(), drawables_.end(), drawable), drawables_.end());
}

void ImGuiLayer::DrawFrame() {
    BeginFrame();
    // A drawable may remove itself while drawing.
    const std::vector<IImGuiDrawable*> drawables = drawables_;
    for (IImGuiDrawable* drawable : drawables) {
        // A drawable added during this loop first draws in the next frame.
        drawable->DrawImGui(*this);
    }
    EndFrame();
}

void ImGuiLayer::BeginFrame() {
    // Set directly and left current, unlike the scoped entry points, because the UI code between
    // BeginFrame and EndFrame draws into this context.
    ImGui::SetCurrentContext(context_);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    // The keys pressed before this frame have now been seen down; their
    // releases count from the next one.
    pressedSinceFrame_.clear();
    std::vector<SDL_Event> releases;
    // The list is swapped out before replay; the releases go straight to the back end, not through
    // ProcessEvent, so they are not held again.
    releases.swap(heldReleases_);
    for (const SDL_Event& release : releases) {
        ImGui_ImplSDL2_ProcessEvent(&release);
    }
}

void ImGuiLayer::EndFrame() {
    ImGui::SetCurrentContext(context_);
    // Render only builds the draw lists; the GL calls happen in RenderDrawData below, into
    // whatever framebuffer is current.
    ImGui::Render();
    // The renderer may draw the picture into an sRGB framebuffer; the
    // interface colours are meant as they are written.
    const GLboolean srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    // The sRGB state is restored after drawing, so the renderer finds it as it left it.
    if (srgb) {
        glDisable(GL_FRAMEBUFFER_SRGB);
    }
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (srgb) {
        glEnable(GL_FRAMEBUFFER_SRGB);
    }
}

}  // namespace hexar
