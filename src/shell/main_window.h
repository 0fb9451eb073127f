#pragma once

#include <memory>
#include <string>

#include "platform/game_controllers.h"
#include "platform/gl_window.h"
#include "platform/posted_messages.h"
#include "platform/sdl_event_translator.h"
#include "platform/window_events.h"
#include "shell/dialogs.h"
#include "shell/gui_window.h"
#include "shell/imgui_layer.h"
#include "shell/input_capture_host.h"
#include "shell/notification_panel.h"
#include "shell/window_client.h"
#include "shell/window_timers.h"

namespace hexar {

// The client's one window: its whole area is the video view, with the
// notification panel and the About box drawn over it. It embeds the session
// client, owns the window's timers and runs the event loop.
class MainWindow final : public IGuiWindow, public IInputCaptureHost {
public:
    explicit MainWindow(SessionFactory& factory);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    WindowClient& Client() { return client_; }

    // Creates the window (hidden, 1280 x 720 view, centred), the panel and
    // the viewport: audio, network, rendering and the session start here.
    // False when the program cannot go on (the reason was shown or logged).
    bool Create();
    void SetTitle(const std::string& title);
    void ShowWindow();

    // Runs until the window closes or the client quits.
    void RunMessageLoop();

    // IGuiWindow
    platform::GlWindow& GetGlWindow() override { return *window_; }
    void SetWindowTimer(WindowTimer timer, uint32_t milliseconds) override;
    void PostWindowMessage(uint32_t message, uint64_t first, int64_t second) override;
    void DrawOverlays() override;

    // IInputCaptureHost
    void ResizeClientArea(int width, int height, bool centre) override;
    bool IsFullscreen() const override;
    void SetFullscreen(bool on) override;
    void ToggleVsync() override;
    void ToggleStatistics() override;
    void CycleVideoFilter() override;
    ViewportInfo GetViewport() const override;
    void PostCursorRequest(const CursorRequest& request) override;
    void ShowSystemCursor(bool show) override;
    void ConfineCursor(const CursorClipRect& rect) override;
    void ReleaseCursor() override;
    void WarpCursor(int x, int y) override;

private:
    bool OnCreate();
    void OnClose();
    void DispatchEvent(const SDL_Event& event);
    void HandlePostedMessage(const platform::PostedMessage& posted);
    void HandleWindowEvent(const platform::WindowEvent& event);
    void HandleInputEvent(const platform::InputEvent& event);
    // The window's close button, the desktop session's end, or Alt+F4.
    void Close();

    // Destroyed in reverse: the client (and the renderer it owns) goes while
    // the window's GL context still exists.
    std::unique_ptr<platform::GlWindow> window_;
    std::unique_ptr<platform::SdlEventTranslator> translator_;
    std::unique_ptr<platform::GameControllers> gamepads_;
    std::unique_ptr<ImGuiLayer> imgui_;
    NotificationPanel panel_;
    AboutDialog about_;
    WindowTimers timers_;
    bool destroyed_ = false;
    WindowClient client_;
};

}  // namespace hexar
