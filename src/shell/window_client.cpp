/*
 * Connects the GUI session to its window. SetViewport checks the processor, creates the input
 * capture, starts audio and networking, and initializes the renderer with callbacks into this
 * client. It then connects to the lobby and arms the Ping, Tick and optional Timeout timers. The
 * window passes its timer, close, quit and frame-queued messages to HandleWindowMessage, which
 * drives OnTick and, on each ping, audio-queue sampling. Session errors go through OnError, which
 * sorts each code into a panel-or-box error, a critical box, or nothing. Errors and notifications
 * appear in the notification panel when one is set and otherwise in a message box, whose open
 * count is kept in openBoxes_.
 */
#include "shell/window_client.h"

#include <algorithm>
#include <cstdio>

#include "foundation/clock.h"
#include "foundation/logging.h"
#include "foundation/process_exit.h"
#include "foundation/termination.h"
#include "h264/cpu_features.h"
#include "input/window_messages.h"
#include "platform/message_box.h"
#include "render/rendering_manager.h"
#include "shell/exit_codes.h"
#include "shell/input_capture.h"
#include "shell/notification_panel.h"

namespace hexar {
namespace {

const log::Logger gLogger("Cumora.MFCGUIClient");

// Measure stamps go out at most this often while playing.
constexpr uint32_t kMeasureIntervalMs = 100;
// Status screens without vsync: drawn at a display's pace, not every tick.
constexpr double kStatusFrameSeconds = 1.0 / 60.0;

// The audio queue is sampled once the start has filled it.
constexpr double kAudioQueueSettleSeconds = 3.0;

// What the window shows in each mode. After an error that came before any
// picture the renderer clears nothing and draws no text, and the window draws
// its panel on a cleared view.
ScreenMode ScreenModeOf(GuiClient::GuiMode mode, bool errorScreen) {
    // Checked before the mode, so the error screen replaces whatever the mode would show, Playing
    // included.
    if (errorScreen) {
        return ScreenMode::Error;
    }
    switch (mode) {
        case GuiClient::GuiMode::None:
            return ScreenMode::Connecting;
        case GuiClient::GuiMode::Starting:
            return ScreenMode::Launching;
        case GuiClient::GuiMode::Playing:
            return ScreenMode::Playing;
        case GuiClient::GuiMode::Stopping:
            return ScreenMode::Stopping;
    }
    // Reached only for a value outside the listed enumerators; it falls back to the connecting
    // screen.
    return ScreenMode::Connecting;
}

// Process-wide, as the stamps of all windows share one pace.
uint32_t gLastMeasureTime = 0;

// The milliseconds are truncated to 32 bits, so they wrap after about 49.7 days; the unsigned
// subtraction in OnTick still gives the right interval across a wrap.
uint32_t TickCountMs() {
    return uint32_t(uint64_t(CounterSeconds() * 1000.0));
}

enum class Report { Error, Critical, None };

// Error reports to the panel, or to a box followed by process exit when no panel is set. Critical
// always shows a stop-icon box. None reports nothing.
Report ReportFor(Error::Client code) {
    using namespace Error;
    switch (code) {
        case UserName_TooShort:
        case UserName_TooLong:
        case Invalid_Address:
        case Lobby_Connection_Timeout:
        case Lobby_Connection_Lost:
        case Lobby_Reported:
        case JSON:
        case Lobby_MaxUsers:
        case Lobby_AlreadyLoggedIn:
        case Renderer_Connection_Timeout:
        case Renderer_Connection_Failed:
        case Renderer_Connection_Lost:
        case Renderer_Connection_Termination:
        case BadData_Video:
        case Game_Connection_Timeout:
        case Game_Connection_Failed:
        case Game_Connection_Lost:
        case Game_Connection_Termination:
        case Game_Start_Failed:
        case BadData_Audio:
            return Report::Error;
        case Requirement_CPU_SSE42:
        case DecoderNotFound:
        case DecoderInvalid:
        case ReplayFile_Loading:
        case InitAudio_Failed:
        case InitNetwork_Failed:
            return Report::Critical;
        default:
            // Invalid_Password, Lobby_Connection_Failed, Lobby_Connection_Termination
            // and unknown codes: the core has logged them.
            return Report::None;
    }
}

}  // namespace

bool ProcessorHasSse42() {
    return h264::CpuHas(h264::kCpuSse42);
}

WindowClient::WindowClient(SessionFactory& factory) : WindowClient(factory, nullptr) {}

// The renderer is handed to the session only when one is given; otherwise UseRenderingManager is
// not called here.
WindowClient::WindowClient(SessionFactory& factory, std::unique_ptr<RenderingManager> renderer)
    : GuiClient(factory), renderer_(std::move(renderer)) {
    if (renderer_ != nullptr) {
        Session().UseRenderingManager(renderer_.get());
    }
}

WindowClient::~WindowClient() {
    // The socket callbacks end before the input capture and the renderer go.
    Session().ShutdownNetworking();
    // Detaches the session's renderer and the decoder's hook, which posts to the window, before
    // the members they point at are destroyed.
    Session().UseRenderingManager(nullptr);
    Session().GetFrameDecoder().SetFrameQueuedHook(nullptr);
    // Reset only after networking has stopped, so no socket callback can reach the capture while
    // it is being destroyed.
    inputCapture_.reset();
}

bool WindowClient::SetViewport(IGuiWindow& window, IInputCaptureHost& inputHost,
                               platform::IGamepadSource& gamepads) {
    // The check comes first, so nothing else has started when OnError shows the critical box and
    // the process exits with code 2.
    if (!ProcessorHasSse42()) {
        OnError(Error::Requirement_CPU_SSE42, nullptr);
        ExitAtOnce(2);
    }
    // Before the network starts: the connections call the cursor hooks.
    inputCapture_ = std::make_unique<WindowInputCapture>(
        Session().Input(), inputHost, [this] { return GetGuiMode(); }, gamepads);
    // Audio is optional. With a stream, the mute setting is applied before Start, and a failed
    // start aborts setup before networking begins.
    if (IAudioStream* audio = Session().GetAudioStream()) {
        audio->SetMuted(Session().settings.audioMuted);
        if (!audio->Start()) {
            OnError(Error::InitAudio_Failed, nullptr);
            return false;
        }
    }
    if (!Session().InitializeNetworking()) {
        OnError(Error::InitNetwork_Failed, nullptr);
        return false;
    }
    if (renderer_ == nullptr) {
        LOG_ERROR(gLogger, "No rendering manager.");
        return false;
    }
    // The callbacks capture this client and the window by reference, so both must outlive the
    // renderer's use of them; screenMode combines the current GUI mode with ShowsErrorScreen each
    // time the renderer calls it.
    RenderManagerParams params;
    params.outputWindow = &window.GetGlWindow();
    params.presentedFrameCounter = &presentedFrameCounter_;
    params.frameDecoder = &Session().GetFrameDecoder();
    params.session = &Session();
    params.screenMode = [this] { return ScreenModeOf(GetGuiMode(), ShowsErrorScreen()); };
    params.frameIntervalAverage = &Session().Figures().frameIntervalAverage;
    params.beforePresent = [&window] { window.DrawOverlays(); };
    // On failure window_ stays null and neither the lobby connection nor the timers start.
    if (!renderer_->Initialize(params)) {
        ReportGraphicsFailure();
        return false;
    }
    // Set only once the renderer is ready; the timeout and close paths check it for null before
    // posting.
    window_ = &window;
    // A frame is shown as soon as it is queued, not up to a tick later.
    Session().GetFrameDecoder().SetFrameQueuedHook(
        [&window] { window.PostWindowMessage(wm::kAppFrameQueued, 0, 0); });
    Session().ConnectToLobby();
    // Ping every 50 ms drives the UDP pings and audio sampling; Tick every 1 ms drives OnTick,
    // which paces status redraws itself.
    window.SetWindowTimer(WindowTimer::Ping, 50);
    window.SetWindowTimer(WindowTimer::Tick, 1);
    const int32_t timeoutMs = Session().settings.timeoutMs;
    // Zero or a negative value means no timeout timer; when the timer fires, HandleWindowMessage
    // posts kQuit.
    if (timeoutMs > 0) {
        LOG_INFO(gLogger, "Setting timeout of %d ms\n", int(timeoutMs));
        window.SetWindowTimer(WindowTimer::Timeout, uint32_t(timeoutMs));
    }
    return true;
}

void WindowClient::ResizeView(int width, int height) {
    // Non-positive sizes are ignored, and larger sizes are clamped so the 16-bit cast cannot wrap:
    // 70000 becomes 65535 rather than 4464.
    if (width > 0 && height > 0 && renderer_ != nullptr) {
        renderer_->Resize(uint16_t(std::min(width, 0xFFFF)), uint16_t(std::min(height, 0xFFFF)));
    }
}

bool WindowClient::HandleInput(const platform::InputEvent& event) {
    // Without an input capture every event passes on to the window's own handling.
    return inputCapture_ == nullptr || inputCapture_->HandleInput(event);
}

void WindowClient::HandleCursorRequest(const CursorRequest& request) {
    if (inputCapture_ != nullptr) {
        inputCapture_->HandleCursorRequest(request);
    }
}

// For kTimer, `first` carries the timer id; the other messages ignore it.
void WindowClient::HandleWindowMessage(uint32_t message, uint64_t first) {
    switch (message) {
        // Close only logs. quitting_ is left unchanged, so ticks keep running until kQuit arrives.
        case wm::kClose:
            std::fputs("Quitting...\n", stdout);
            std::fflush(stdout);
            return;
        case wm::kQuit:
            std::fputs("Quitting...\n", stdout);
            std::fflush(stdout);
            // From now on, queued-frame and tick messages no longer call OnTick, and the capture
            // is told as well.
            quitting_ = true;
            if (inputCapture_ != nullptr) {
                inputCapture_->SetQuitting();
            }
            return;
        case wm::kAppFrameQueued:
            if (!quitting_) {
                OnTick();
            }
            return;
        case wm::kTimer:
            switch (WindowTimer(first)) {
                case WindowTimer::Tick:
                    if (!quitting_) {
                        OnTick();
                    }
                    return;
                case WindowTimer::Timeout:
                    LOG_INFO(gLogger, "Quitting due to timeout.");
                    if (window_ != nullptr) {
                        // Quitting goes through the message queue and reaches the kQuit case above
                        // on a later dispatch.
                        window_->PostWindowMessage(wm::kQuit, 0, 0);
                    }
                    return;
                case WindowTimer::Ping:
                    // Runs every 50 ms even outside play; SampleAudioQueue resets its own start
                    // time there.
                    Session().Render().SendUdpPing();
                    SampleAudioQueue();
                    return;
                // Unknown timer ids are ignored.
                default:
                    return;
            }
        default:
            return;
    }
}

// Runs on every 1 ms tick and on every queued frame. It renders, advances replay and gamepads,
// then sends a measure stamp while playing.
void WindowClient::OnTick() {
    const GuiMode mode = GetGuiMode();
    if (renderer_ != nullptr) {
        // The animated status texts need no more than the display's rate;
        // with vsync the swap paces them, without it the tick would redraw
        // them a thousand times a second.
        const double now = CounterSeconds();
        // Playing without a picture yet (or with a decoder that makes none)
        // keeps the status screen up, redrawn like the other status screens.
        const bool noPicture = mode == GuiMode::Playing && renderer_->VideoFramesShown() == 0;
        // Example without vsync: with ticks 1 ms apart, a status screen is drawn only once 1/60 s
        // (about 16.7 ms) has passed since the last status draw, so roughly one tick in seventeen
        // renders. Playing with a picture renders on every tick.
        const bool statusScreen = mode != GuiMode::Playing || noPicture;
        if (!statusScreen || renderer_->IsVsyncActive() ||
            now - lastStatusRender_ >= kStatusFrameSeconds) {
            if (statusScreen) {
                // lastStatusRender_ starts at -1, so the first status screen is drawn at once.
                lastStatusRender_ = now;
            }
            if (noPicture) {
                // Requested on each drawn tick while no video frame has been shown.
                renderer_->RequestRedraw();
            }
            renderer_->Render();
        }
    }
    // Replay and gamepads advance even when there is no renderer.
    Session().Input().Recording().TickReplay();
    if (inputCapture_ != nullptr) {
        inputCapture_->TickGamepads();
    }
    if (mode == GuiMode::Playing) {
        const uint32_t now = TickCountMs();
        // The comparison is strictly greater, so stamps come at least 101 ms apart on 1 ms ticks.
        // Since gLastMeasureTime starts at 0, the first stamp waits until the tick count exceeds
        // 100.
        if (now - gLastMeasureTime > kMeasureIntervalMs) {
            gLastMeasureTime = now;
            Session().Game().SendMeasure();  // sends nothing while the game connection is down
        }
    }
}

// Called on each 50 ms ping. Leaving play resets the start time, so a new play waits the full 3 s
// again; the figures themselves keep accumulating across plays.
void WindowClient::SampleAudioQueue() {
    if (GetGuiMode() != GuiMode::Playing) {
        playingSince_ = -1.0;
        return;
    }
    const double now = CounterSeconds();
    if (playingSince_ < 0) {
        playingSince_ = now;
        // The first ping of a play also checks for a missing sound output.
        NoticeMissingSoundOutput();
    }
    const IAudioStream* audio = Session().GetAudioStream();
    // Example: a play starting at t=10 s is sampled only by pings at t>=13 s.
    if (audio == nullptr || now - playingSince_ < kAudioQueueSettleSeconds) {
        return;
    }
    const double queued = audio->QueuedSeconds();
    // Negative readings are skipped and not counted as samples.
    if (queued < 0) {
        return;
    }
    AudioQueueFigures& q = audioQueue_;
    q.underrunsAtLast = audio->Underruns();
    // The first counted sample seeds min, max and the first underrun count; later samples only
    // widen min and max, and sum / samples gives the mean.
    if (q.samples == 0) {
        q.underrunsAtFirst = q.underrunsAtLast;
    }
    q.min = q.samples == 0 ? queued : std::min(q.min, queued);
    q.max = q.samples == 0 ? queued : std::max(q.max, queued);
    q.sum += queued;
    ++q.samples;
}

// Once, as the picture appears: a video without sound and without a word
// would look like a fault of the game. The player's log line says what failed.
void WindowClient::NoticeMissingSoundOutput() {
    const IAudioStream* audio = Session().GetAudioStream();
    // The flag is set only once a stream exists, so a play without a stream leaves the check for a
    // later play.
    if (soundOutputChecked_ || audio == nullptr) {
        return;
    }
    soundOutputChecked_ = true;
    if (audio->HasOutput()) {
        return;
    }
    LOG_WARN(gLogger, "%s", kNoSoundOutputText);
    // Without a panel the warning goes only to the log and no box is shown.
    if (NotificationPanel* panel = panel_.load()) {
        panel->ShowNotification(kNoSoundOutputText);
        if (renderer_ != nullptr) {
            renderer_->RequestRedraw();
        }
    }
}

void WindowClient::RequestVideoReset() {
    if (renderer_ != nullptr) {
        renderer_->RequestVideoReset();
    }
}

// Cursor and focus calls from the session are dropped until SetViewport has created the input
// capture.
void WindowClient::SetCursorVisible(bool visible) {
    if (inputCapture_ != nullptr) {
        inputCapture_->SetCursorVisible(visible);
    }
}

void WindowClient::SetCursorClipRect(const int32_t rect[4]) {
    if (inputCapture_ != nullptr) {
        inputCapture_->SetCursorClipRect(rect);
    }
}

void WindowClient::SetCursorPosition(int32_t x, int32_t y) {
    if (inputCapture_ != nullptr) {
        inputCapture_->SetCursorPosition(x, y);
    }
}

void WindowClient::SetFocused(bool focused) {
    if (inputCapture_ != nullptr) {
        inputCapture_->SetFocused(focused);
    }
}

void WindowClient::SetMouseInside(bool inside) {
    if (inputCapture_ != nullptr) {
        inputCapture_->SetMouseInside(inside);
    }
}

// The base class handles the event first; this override only adds the window's reactions.
void WindowClient::OnEvent(Event event) {
    GuiClient::OnEvent(event);
    switch (event) {
        case OnDisconnectedGame:
            // The game ended at the server's request: the window closes.
            if (Session().TestFlag(IsGameQuitting) && window_ != nullptr) {
                window_->PostWindowMessage(wm::kClose, 0, 0);
            }
            break;
        case OnGameStarted:
        case OnStoppingGame:
        case OnGameStopped:
            // Only the start and stop transitions reach the input capture.
            if (inputCapture_ != nullptr) {
                inputCapture_->OnSessionEvent(event);
            }
            break;
        default:
            break;
    }
}

// The message is formatted for every code, including those reported as None, which then go
// nowhere.
void WindowClient::OnError(const Error::Client& code, const char* text) {
    const std::string message = Error::FormatErrorMessage(code, text);
    switch (ReportFor(code)) {
        case Report::Error:
            ReportError(code, message);
            break;
        case Report::Critical:
            ReportCriticalError(code, message);
            break;
        case Report::None:
            break;
    }
}

void WindowClient::LogReportedError(Error::Client code, const std::string& message) const {
    LOG_ERROR(gLogger, "[SeId '%s'] (%d)::%s::%s", Session().Lobby().sessionId.c_str(), int(code),
              Error::ErrorName(code), message.c_str());
}

bool WindowClient::ShowsErrorScreen() const {
    // True once an error has been reported, as long as no video frame has been shown; without a
    // renderer, any reported error counts.
    return errorReported_ && (renderer_ == nullptr || renderer_->VideoFramesShown() == 0);
}

// With a panel the process continues; without one, a box is shown and the process exits with
// kSessionError once the box returns.
void WindowClient::ReportError(Error::Client code, const std::string& message) {
    // Set before logging and display, so the next render already shows the error screen.
    errorReported_ = true;
    LogReportedError(code, message);
    if (NotificationPanel* panel = panel_.load()) {
        // The first error stays; the program ends once it has been seen.
        panel->ShowError(message);
        if (renderer_ != nullptr) {
            renderer_->RequestRedraw();
        }
        return;
    }
    ShowBox("Error", message, false);
    LOG_WARN(gLogger, "Error Notification Message Box have been displayed, terminate.");
    ExitAtOnce(exit_code::kSessionError);
}

void WindowClient::ReportGraphicsFailure() {
    static const char kText[] =
        "Your computer doesn't seem to support OpenGL 3.3, Try to update your video drivers.";
    LOG_FATAL(gLogger, "%s", kText);
    // Shown as critical; this function does not exit, and SetViewport returns false after it.
    ShowBox("Fatal Error", kText, true);
}

void WindowClient::ReportCriticalError(Error::Client code, const std::string& message) {
    errorReported_ = true;
    LogReportedError(code, message);
    // Always a box, even when a panel is set, and no exit here.
    ShowBox("Error", message, true);
}

void WindowClient::ReportCloudNotification(const std::string& text) {
    LOG_INFO(gLogger, "%s", text.c_str());
    if (NotificationPanel* panel = panel_.load()) {
        panel->ShowNotification(text);
        if (renderer_ != nullptr) {
            renderer_->RequestRedraw();
        }
        return;
    }
    // Notifications never end the process; without a panel they go to a non-critical box.
    ShowBox("Cloud Notification", text, false);
}

void WindowClient::ShowBox(const std::string& caption, const std::string& text,
                           bool critical) const {
    // Counted, so the end of the window does not wait for a box nobody sees.
    ++openBoxes_;
    // The guard decrements the count on every return path, including the early return after a
    // custom function.
    struct Closed {
        std::atomic<int>& count;
        ~Closed() { --count; }
    } closed{openBoxes_};
    // A set function replaces the platform box entirely.
    if (messageBox_) {
        messageBox_(caption, text, critical);
        return;
    }
    // If the platform box cannot be shown, the text goes to stderr instead.
    if (!platform::ShowErrorBox(caption.c_str(), text)) {
        std::fprintf(stderr, "qorvan-client: %s\n", text.c_str());
    }
}

}  // namespace hexar
