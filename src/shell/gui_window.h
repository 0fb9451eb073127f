#pragma once

#include <cstdint>

namespace hexar {

namespace platform {
class GlWindow;
}

// The main window's timers, as the GUI client arms them; their numbers come
// back as the timer message's first integer.
enum class WindowTimer : uint32_t {
    Tick = 2024,     // 1 ms: render, replay, gamepads, Measure
    Timeout = 2025,  // the session time-out (-q)
    Ping = 2026,     // 50 ms: UDP ping
};

// What the GUI client needs of the window it lives in. The window's event
// loop runs on the UI thread; PostWindowMessage may be called from any thread
// and is delivered there, through the same handling as the window's own
// messages.
class IGuiWindow {
public:
    virtual ~IGuiWindow() = default;
    virtual platform::GlWindow& GetGlWindow() = 0;
    virtual void SetWindowTimer(WindowTimer timer, uint32_t milliseconds) = 0;
    virtual void PostWindowMessage(uint32_t message, uint64_t first, int64_t second) = 0;
    // Draws what lies over the picture (panel, dialogs); the renderer calls
    // it after drawing and before presenting.
    virtual void DrawOverlays() = 0;
};

}  // namespace hexar
