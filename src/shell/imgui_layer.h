#pragma once

#include <SDL_events.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

namespace hexar {

namespace platform {
class GlWindow;
}

class ImGuiLayer;

// Something drawn inside every frame of an ImGuiLayer (the notification
// panel, the About box). Runs on the UI thread between NewFrame and Render.
class IImGuiDrawable {
public:
    virtual ~IImGuiDrawable() = default;
    virtual void DrawImGui(ImGuiLayer& layer) = 0;
};

// One Dear ImGui context bound to one GlWindow: the SDL2 platform back end,
// the OpenGL 3 renderer, the fonts, the dark theme and the application icon
// as a texture. Several layers may exist at once (a start-up dialog has a
// window of its own); every call selects this layer's context first. All
// calls belong to the thread that owns the window's GL context.
class ImGuiLayer {
public:
    struct Options {
        // The main window's cursor belongs to the input code (shown, hidden
        // and confined at the game's request), so by default the layer leaves
        // it alone. A dialog window of its own lets ImGui pick the cursor shape.
        bool manageCursor = false;
    };

    // The window's GL context must be current on the calling thread. Null
    // with the reason in `error` when a back end cannot start.
    static std::unique_ptr<ImGuiLayer> Create(platform::GlWindow& window, const Options& options,
                                              std::string* error);
    ~ImGuiLayer();
    ImGuiLayer(const ImGuiLayer&) = delete;
    ImGuiLayer& operator=(const ImGuiLayer&) = delete;

    // Feeds one event to ImGui. True when ImGui wants that input (a dialog
    // has the keyboard, or the mouse is over one of its windows), so the
    // caller should not forward it to the game. Window and quit events are
    // never claimed.
    bool ProcessEvent(const SDL_Event& event);

    // Drawables are drawn in the order they were added; the caller keeps them
    // alive while they are added.
    void Add(IImGuiDrawable* drawable);
    void Remove(IImGuiDrawable* drawable);

    // BeginFrame, every drawable, EndFrame: one call per frame, after the
    // picture and before the buffer swap.
    void DrawFrame();

    // For callers that draw their own widgets in between.
    void BeginFrame();
    // Renders the frame into the window's default framebuffer.
    void EndFrame();

    platform::GlWindow& Window() { return window_; }
    ImFont* DialogFont() const { return dialogFont_; }
    // DejaVu Sans Mono at 16 px (ImGui's built-in font when it is missing).
    ImFont* FixedFont() const { return fixedFont_; }
    ImTextureID IconTexture() const;

private:
    ImGuiLayer(platform::GlWindow& window, ImGuiContext* context);
    void LoadFonts();
    void CreateIconTexture();

    platform::GlWindow& window_;
    ImGuiContext* context_;
    bool sdlBackend_ = false;
    bool glBackend_ = false;
    ImFont* dialogFont_ = nullptr;
    ImFont* fixedFont_ = nullptr;
    unsigned iconTexture_ = 0;
    std::vector<IImGuiDrawable*> drawables_;
    // A key pressed and released between two frames would never be seen down
    // by ImGui 1.86 (it samples key state once a frame). Such releases are
    // held back and handed over right after the next NewFrame.
    std::vector<int> pressedSinceFrame_;
    std::vector<SDL_Event> heldReleases_;
};

// Applies the client's dark theme to the current ImGui context: the panel's
// 0x2A2A2A grey for windows, light text, teal accents.
void ApplyDarkTheme(ImGuiStyle& style);

}  // namespace hexar
