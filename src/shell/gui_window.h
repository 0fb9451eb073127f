#pragma once

#include <cstdint>

namespace hexar {

namespace platform {
class GlWindow;
}

// Timer numbers of the main window, as the GUI client arms them.
enum GuiTimer : uint32_t {
    TickTimer = 2024,     // 1 ms: render, replay, gamepads, Measure
    TimeoutTimer = 2025,  // the session time-out (-q)
    PingTimer = 2026,     // 50 ms: UDP ping
};

// What the GUI client needs of the window it lives in. The window's event
// loop runs on the UI thread; PostWindowMessage may be called from any thread
// and is delivered there, through the same handling as the window's own
// messages.
class IGuiWindow {
public:
    virtual ~IGuiWindow() = default;
    virtual platform::GlWindow& GetGlWindow() = 0;
    virtual void SetWindowTimer(uint32_t id, uint32_t milliseconds) = 0;
    virtual void PostWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) = 0;
    // Draws what lies over the picture (panel, dialogs); the renderer calls
    // it after drawing and before presenting.
    virtual void DrawOverlays() = 0;
};

}  // namespace hexar
