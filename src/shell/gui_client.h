#pragma once

#include <atomic>
#include <cstdint>

#include "session/cumora.h"
#include "session/session_observer.h"

namespace hexar {

// The user's side of a session: owns the session and observes it. The GUI
// mode picks between the status screens and the video, and whether input
// reaches the game. The window binding (WindowClient) adds everything
// visible.
class GuiClient : public ISessionObserver {
public:
    enum GUIMode : uint32_t {
        GUIModeNone = 0,      // start-up, no game asked for yet
        GUIModeStarting = 1,  // the game is being started
        GUIModePlaying = 2,   // video shown, keyboard and mouse forwarded
        GUIModeStopping = 3,  // the game is being stopped
    };

    explicit GuiClient(SessionFactory& factory);
    ~GuiClient() override;
    GuiClient(const GuiClient&) = delete;
    GuiClient& operator=(const GuiClient&) = delete;

    Cumora& Session() { return session_; }
    const Cumora& Session() const { return session_; }

    void SetGUIMode(GUIMode mode);
    // Written by whichever thread raised the event, read by the UI thread.
    GUIMode GetGUIMode() const { return guiMode_.load(std::memory_order_relaxed); }

    void OnEvent(Event event) override;

    // The window is active and the view has the focus; the pointer is over
    // the view. The window binding keeps both with its input capture.
    virtual void SetFocused(bool focused) { (void)focused; }
    virtual void SetMouseInside(bool inside) { (void)inside; }

protected:
    virtual void OnGUIModeChanged(GUIMode mode) { (void)mode; }

    // Drops the frames queued for the renderer (entering the starting and
    // stopping modes); the window binding owns the renderer.
    virtual void RequestVideoReset() {}

private:
    std::atomic<GUIMode> guiMode_{GUIModeNone};
    Cumora session_;
};

}  // namespace hexar
