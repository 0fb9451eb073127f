#pragma once

#include <SDL_events.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/gl_window.h"
#include "shell/imgui_layer.h"

namespace hexar {

// Dialog templates are laid out in dialog units; on screen one unit is this
// many pixels (about what an 8-point dialog font gives).
inline constexpr float kPixelsPerDialogUnit = 2.0f;
inline constexpr float DialogUnits(float units) {
    return units * kPixelsPerDialogUnit;
}

// A small window of its own for a dialog shown before the main window
// exists: centred, not resizable, with its own GL and ImGui contexts and the
// application icon. It reads SDL's event queue itself, so it is meant for
// times when no other window is running its loop. UI thread only.
class DialogWindow {
public:
    struct Options {
        std::string title;
        int clientWidth = 0, clientHeight = 0;
        bool caption = true;  // false: a borderless window
    };

    // Null with the reason in `error` when no window can be opened.
    static std::unique_ptr<DialogWindow> Create(const Options& options, std::string* error);
    ~DialogWindow();
    DialogWindow(const DialogWindow&) = delete;
    DialogWindow& operator=(const DialogWindow&) = delete;

    // Handles the events waiting for this window, waiting up to `waitMs` for
    // the first. Returns false once the user has asked to close the window.
    bool PumpEvents(int waitMs);

    // One frame: `contents` is drawn inside an ImGui window covering the
    // whole client area, then the frame is presented.
    void DrawFrame(const std::function<void(ImGuiLayer&)>& contents);

    SDL_Window* Handle() const { return window_->Handle(); }

private:
    DialogWindow() = default;
    bool HandleEvent(const SDL_Event& event);

    std::unique_ptr<platform::GlWindow> window_;
    std::unique_ptr<ImGuiLayer> layer_;
    uint32_t windowId_ = 0;
    bool closeRequested_ = false;
};

// Draws the application icon at `position` (window coordinates) and `size`.
void DrawIcon(ImGuiLayer& layer, ImVec2 position, float size);

}  // namespace hexar
