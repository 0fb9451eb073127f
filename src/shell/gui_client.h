#pragma once

#include <atomic>
#include <cstdint>

#include "session/cumora.h"
#include "session/session_observer.h"
#include "shell/gui_mode.h"

namespace hexar {

// The user's side of a session: owns the session and observes it. The GUI
// mode picks between the status screens and the video, and whether input
// reaches the game. The window binding (WindowClient) adds everything
// visible.
class GuiClient : public ISessionObserver {
public:
    using GuiMode = hexar::GuiMode;

    explicit GuiClient(SessionFactory& factory);
    ~GuiClient() override;
    GuiClient(const GuiClient&) = delete;
    GuiClient& operator=(const GuiClient&) = delete;

    Cumora& Session() { return session_; }
    const Cumora& Session() const { return session_; }

    void SetGuiMode(GuiMode mode);
    // Written by whichever thread raised the event, read by the UI thread.
    GuiMode GetGuiMode() const { return guiMode_.load(std::memory_order_relaxed); }

    void OnEvent(Event event) override;

    // The window is active and the view has the focus; the pointer is over
    // the view. The window binding keeps both with its input capture.
    virtual void SetFocused(bool focused) { (void)focused; }
    virtual void SetMouseInside(bool inside) { (void)inside; }

protected:
    virtual void OnGuiModeChanged(GuiMode mode) { (void)mode; }

    // Drops the frames queued for the renderer (entering the starting and
    // stopping modes); the window binding owns the renderer.
    virtual void RequestVideoReset() {}

private:
    std::atomic<GuiMode> guiMode_{GuiMode::None};
    Cumora session_;
};

}  // namespace hexar
