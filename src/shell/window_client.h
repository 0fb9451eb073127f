#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/errors.h"
#include "platform/window_events.h"
#include "shell/gui_client.h"
#include "shell/gui_window.h"
#include "shell/input_capture_host.h"

namespace hexar {

class RenderingManager;
class NotificationPanel;
class WindowInputCapture;
class IInputCaptureHost;
namespace platform {
class IGamepadSource;
}

// The GUI client bound to the main window: sets the viewport up once the
// window exists, runs the periodic work from the window's timers, routes the
// window's messages (input capture included) and reports errors and
// notifications in the window's panel or in message boxes.
class WindowClient : public GuiClient {
public:
    // A box with an OK button; `critical` picks the stop icon.
    using MessageBoxFunction =
        std::function<void(const std::string& caption, const std::string& text, bool critical)>;

    // `renderer` draws into the window; it is kept here and the session
    // reports to it. Without one (tests) the client has no picture.
    WindowClient(SessionFactory& factory, std::unique_ptr<RenderingManager> renderer);
    explicit WindowClient(SessionFactory& factory);
    ~WindowClient() override;

    // Starts audio, network and rendering on `window` and the session. False
    // (after the box the failure calls for) when the window cannot be used;
    // a processor without SSE 4.2 ends the process with exit code 2.
    bool SetViewport(IGuiWindow& window, IInputCaptureHost& inputHost,
                     platform::IGamepadSource& gamepads);

    // The view's drawable area is now width x height pixels.
    void ResizeView(int width, int height);
    // One input event of the view; false stops the window's own handling of it (input capture
    // keeps Alt+key in game from the window).
    bool HandleInput(const platform::InputEvent& event);
    void HandleCursorRequest(const CursorRequest& request);
    // One of the window's own messages (input/window_messages.h): its timers, close and quit, a
    // queued frame.
    void HandleWindowMessage(uint32_t message, uint64_t first);

    // From now on errors go to `panel` (null: back to message boxes).
    void SetPanel(NotificationPanel* panel) { panel_.store(panel); }
    void SetMessageBoxFunction(MessageBoxFunction function) { messageBox_ = std::move(function); }

    RenderingManager* GetRenderer() const { return renderer_.get(); }
    WindowInputCapture* GetInputCapture() const { return inputCapture_.get(); }
    uint32_t PresentedFrames() const { return presentedFrameCounter_; }

    // The sound queued in the output device while playing, sampled with the
    // pings after a few seconds of play (the start fills it first).
    struct AudioQueueFigures {
        uint64_t samples = 0;
        double sum = 0, min = 0, max = 0;  // seconds
        // The device's underrun count at the first and the last sample.
        uint32_t underrunsAtFirst = 0, underrunsAtLast = 0;
    };
    const AudioQueueFigures& AudioQueue() const { return audioQueue_; }
    // Shown in the panel once, when the game starts playing without a sound
    // output (no sound server).
    static constexpr const char* kNoSoundOutputText = "No sound output: playing without sound";
    bool IsQuitting() const { return quitting_; }
    // An error was reported: the session ends because of it.
    bool ErrorReported() const { return errorReported_; }
    // An error came before any picture was shown: the window shows the error
    // panel alone, no status text that says the game is on its way.
    bool ShowsErrorScreen() const;
    // Message boxes open right now, on any thread.
    int OpenBoxes() const { return openBoxes_; }

    // ISessionObserver
    void SetCursorVisible(bool visible) override;
    void SetCursorClipRect(const int32_t rect[4]) override;
    void SetCursorPosition(int32_t x, int32_t y) override;
    void OnEvent(Event event) override;
    void OnError(const Error::Client& code, const char* text) override;
    void ReportCloudNotification(const std::string& text) override;
    void SetFocused(bool focused) override;
    void SetMouseInside(bool inside) override;

    // No window, or no OpenGL 3.3 in it: the "Fatal Error" box (it needs no
    // GL), before the program ends.
    void ReportGraphicsFailure();
    void ReportError(Error::Client code, const std::string& message);
    void ReportCriticalError(Error::Client code, const std::string& message);

protected:
    void RequestVideoReset() override;

private:
    void OnTick();
    void SampleAudioQueue();
    void NoticeMissingSoundOutput();
    void LogReportedError(Error::Client code, const std::string& message) const;
    void ShowBox(const std::string& caption, const std::string& text, bool critical) const;

    // Goes after the input capture and the rest, which may hold on to it.
    std::unique_ptr<RenderingManager> renderer_;
    IGuiWindow* window_ = nullptr;  // set by SetViewport
    std::unique_ptr<WindowInputCapture> inputCapture_;
    std::atomic<NotificationPanel*> panel_{nullptr};
    MessageBoxFunction messageBox_;
    uint32_t presentedFrameCounter_ = 0;
    bool quitting_ = false;
    std::atomic<bool> errorReported_{false};
    mutable std::atomic<int> openBoxes_{0};
    AudioQueueFigures audioQueue_;
    double playingSince_ = -1.0;
    bool soundOutputChecked_ = false;
    // Status screens are paced at the display's rate when no vsync does it.
    double lastStatusRender_ = -1.0;
};

// Whether the processor has SSE 4.2 (asked once).
bool ProcessorHasSse42();

}  // namespace hexar
