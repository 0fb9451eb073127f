#include "shell/main_window.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include "foundation/logging.h"
#include "input/key_codes.h"
#include "input/window_messages.h"
#include "platform/app_icon.h"
#include "platform/posted_messages.h"
#include "platform/system_cursor.h"
#include "render/rendering_manager.h"
#include "shell/input_capture.h"
#include "shell/view_input_records.h"

namespace hexar {
namespace {

const log::Logger gLogger("Cumora.MainFrame");

using Clock = WindowTimers::Clock;

// The first view, before the user or a shortcut resizes it.
constexpr int kInitialViewWidth = 1280;
constexpr int kInitialViewHeight = 720;
// The view behind an error that came before any picture (the status
// screens' grey).
constexpr float kErrorScreenGrey = 0.1f;

// The longest the loop sleeps when no timer is due (it wakes for events).
constexpr std::chrono::milliseconds kLongestWait{100};

}  // namespace

MainWindow::MainWindow(SessionFactory& factory)
    : client_(factory, std::make_unique<RenderingManager>()) {}

MainWindow::~MainWindow() {
    // Errors reported while the client shuts down go to message boxes.
    client_.SetPanel(nullptr);
}

bool MainWindow::Create() {
    platform::GlWindow::Options options;
    options.title = "QorvanClient";
    options.width = kInitialViewWidth;
    options.height = kInitialViewHeight;
    options.visible = false;
    std::string error;
    window_ = platform::GlWindow::Create(options, &error);
    if (window_ == nullptr) {
        LOG_ERROR(gLogger, "Cannot create the window: %s", error.c_str());
        // Started from a browser, a log line alone is never seen.
        client_.ReportGraphicsFailure();
        return false;
    }
    platform::SetWindowIcon(window_->Handle());
    return OnCreate();
}

bool MainWindow::OnCreate() {
    translator_ = std::make_unique<platform::SdlEventTranslator>(window_->Handle());
    gamepads_ = std::make_unique<platform::GameControllers>();

    std::string error;
    imgui_ = ImGuiLayer::Create(*window_, ImGuiLayer::Options{}, &error);
    if (imgui_ == nullptr) {
        // Errors then go to message boxes instead of the panel.
        LOG_WARN(gLogger, "No panel and dialogs over the video: %s", error.c_str());
    } else {
        panel_.SetPlacement(PanelPlacement::Start, PanelPlacement::End);  // top right
        panel_.SetTextColour(kNotificationTextColour);
        imgui_->Add(&panel_);
        imgui_->Add(&about_);
    }
    ResizeClientArea(kInitialViewWidth, kInitialViewHeight, true);

    // The panel takes errors from the moment the session starts: a lobby
    // that cannot be reached reports before the window is shown, and a box
    // from the lobby's thread could end up behind the window.
    if (imgui_ != nullptr) {
        client_.SetPanel(&panel_);
    }
    if (!client_.SetViewport(*this, *this, *gamepads_)) {
        client_.SetPanel(nullptr);
        return false;
    }
    return true;
}

void MainWindow::SetTitle(const std::string& title) {
    SDL_SetWindowTitle(window_->Handle(), title.c_str());
}

void MainWindow::ShowWindow() {
    SDL_ShowWindow(window_->Handle());
    SDL_RaiseWindow(window_->Handle());
}

void MainWindow::RunMessageLoop() {
    SDL_Event event;
    while (!destroyed_) {
        const auto wait = timers_.TimeUntilNext(Clock::now(), kLongestWait);
        if (SDL_WaitEventTimeout(&event, int(wait.count())) != 0) {
            DispatchEvent(event);
            while (!destroyed_ && SDL_PollEvent(&event) != 0) {
                DispatchEvent(event);
            }
        }
        for (const uint32_t id : timers_.TakeDue(Clock::now())) {
            if (destroyed_) {
                break;
            }
            client_.HandleWindowMessage(wm::kTimer, id);
        }
        // The panel's slides and its 10 s run on the loop's clock; while it
        // or the About box is up, the picture is redrawn under them.
        panel_.Tick();
        if ((panel_.NeedsFrames() || about_.IsOpen()) && client_.GetRenderer() != nullptr) {
            client_.GetRenderer()->RequestRedraw();
        }
    }
}

void MainWindow::DispatchEvent(const SDL_Event& event) {
    if (const auto posted = platform::PostedWindowMessage(event)) {
        HandlePostedMessage(*posted);
        return;
    }
    if (gamepads_->HandleEvent(event)) {
        return;
    }
    if (event.type == SDL_QUIT) {  // the desktop session ends, or a signal
        Close();
        return;
    }
    // A dialog over the video (the About box) keeps its input from the game.
    if (imgui_ != nullptr && imgui_->ProcessEvent(event)) {
        return;
    }
    if (const auto windowEvent = translator_->Translate(event)) {
        HandleWindowEvent(*windowEvent);
    }
}

void MainWindow::HandlePostedMessage(const platform::PostedMessage& posted) {
    switch (posted.message) {
        case wm::kClose:
            Close();
            return;
        case wm::kQuit:
            client_.HandleWindowMessage(posted.message, posted.first);
            destroyed_ = true;
            return;
        case wm::kAppShowCursor:
            client_.HandleCursorRequest(
                {posted.first != 0 ? CursorRequest::Kind::Show : CursorRequest::Kind::Hide});
            return;
        case wm::kAppApplyCursorClip:
            client_.HandleCursorRequest({CursorRequest::Kind::ApplyClip});
            return;
        case wm::kAppSetCursorPosition:
            client_.HandleCursorRequest({CursorRequest::Kind::MoveTo,
                                         int32_t(uint32_t(posted.first)), int32_t(posted.second)});
            return;
        default:
            client_.HandleWindowMessage(posted.message, posted.first);
            return;
    }
}

void MainWindow::HandleWindowEvent(const platform::WindowEvent& event) {
    if (const auto* input = std::get_if<platform::InputEvent>(&event)) {
        HandleInputEvent(*input);
    } else if (const auto* resized = std::get_if<platform::ViewResized>(&event)) {
        client_.ResizeView(resized->width, resized->height);
    } else {
        Close();
    }
}

void MainWindow::HandleInputEvent(const platform::InputEvent& event) {
    // The session hears of the window's activation before the view takes the focus, and after
    // the view has let go of it (released what was held).
    const auto* focus = std::get_if<platform::FocusChange>(&event);
    if (focus != nullptr && focus->focused) {
        client_.Session().Notify(OnActivated);
    }
    const bool goesOn = client_.HandleInput(event);
    if (focus != nullptr && !focus->focused) {
        client_.Session().Notify(OnDeactivated);
    }
    const auto* key = std::get_if<platform::KeyEvent>(&event);
    if (!goesOn || key == nullptr) {
        return;
    }
    // What the window does by default with a key the client let pass.
    const GameKey game = GameKeyOf(*key);
    if (game.pressed && game.system && game.alt && game.virtualKey == vk::kF4) {
        // On a desktop the window manager closes the window itself.
        PostWindowMessage(wm::kClose, 0, 0);
    } else if (game.pressed && !game.system && game.virtualKey == vk::kF1 && game.NoModifiers() &&
               client_.GetGuiMode() != GuiClient::GuiMode::Playing && imgui_ != nullptr) {
        // Outside the game no key goes to it: F1 opens the About box.
        about_.Open();
    }
}

void MainWindow::Close() {
    client_.HandleWindowMessage(wm::kClose, 0);
    OnClose();
}

void MainWindow::OnClose() {
    if (client_.Session().TestFlag(IsMulticonnection) ||
        !client_.Session().TestFlag(IsGameStarted) || client_.Session().TestFlag(IsGameQuitting)) {
        destroyed_ = true;
        return;
    }
    // The game server ends the game; its end closes the window.
    client_.Session().Game().RequestQuit();
}

void MainWindow::SetWindowTimer(WindowTimer timer, uint32_t milliseconds) {
    timers_.SetTimer(uint32_t(timer), std::chrono::milliseconds(milliseconds), Clock::now());
}

void MainWindow::PostWindowMessage(uint32_t message, uint64_t first, int64_t second) {
    if (!platform::PostWindowMessage(message, first, second)) {
        LOG_ERROR(gLogger, "Cannot post message %u: %s", message, SDL_GetError());
    }
}

void MainWindow::DrawOverlays() {
    if (client_.ShowsErrorScreen()) {
        // The renderer drew nothing: the panel goes on an empty view.
        glClearColor(kErrorScreenGrey, kErrorScreenGrey, kErrorScreenGrey, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    if (imgui_ != nullptr) {
        imgui_->DrawFrame();
    }
}

void MainWindow::ResizeClientArea(int width, int height, bool centre) {
    if (window_ == nullptr || width <= 0 || height <= 0) {
        return;
    }
    // The request is in pixels; SDL sizes windows in screen coordinates,
    // which differ on a HiDPI screen.
    const platform::WindowScale scale = platform::QueryWindowScale(window_->Handle());
    if (scale.drawableWidth > 0 && scale.drawableHeight > 0) {
        width = int(int64_t(width) * scale.windowWidth / scale.drawableWidth);
        height = int(int64_t(height) * scale.windowHeight / scale.drawableHeight);
    }
    SDL_SetWindowSize(window_->Handle(), width, height);
    if (centre) {
        SDL_SetWindowPosition(window_->Handle(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
}

bool MainWindow::IsFullscreen() const {
    const RenderingManager* renderer = client_.GetRenderer();
    return renderer != nullptr && renderer->IsFullscreen();
}

void MainWindow::SetFullscreen(bool on) {
    RenderingManager* renderer = client_.GetRenderer();
    if (renderer == nullptr || renderer->IsFullscreen() == on) {
        return;
    }
    if (renderer->SetFullscreen(on)) {
        LOG_INFO(gLogger, "Full screen %s.", on ? "on" : "off");
    } else {
        LOG_WARN(gLogger, "Full screen could not be turned %s: %s", on ? "on" : "off",
                 SDL_GetError());
    }
}

void MainWindow::ToggleVsync() {
    if (RenderingManager* renderer = client_.GetRenderer()) {
        renderer->ToggleVsync();
    }
}

void MainWindow::ToggleStatistics() {
    if (RenderingManager* renderer = client_.GetRenderer()) {
        renderer->ToggleStatistics();
    }
}

void MainWindow::CycleVideoFilter() {
    if (RenderingManager* renderer = client_.GetRenderer()) {
        renderer->CycleVideoFilter();
    }
}

ViewportInfo MainWindow::GetViewport() const {
    const RenderingManager* renderer = client_.GetRenderer();
    return renderer != nullptr ? renderer->GetViewport() : ViewportInfo{};
}

void MainWindow::PostCursorRequest(const CursorRequest& request) {
    switch (request.kind) {
        case CursorRequest::Kind::Show:
        case CursorRequest::Kind::Hide:
            PostWindowMessage(wm::kAppShowCursor, request.kind == CursorRequest::Kind::Show, 0);
            return;
        case CursorRequest::Kind::ApplyClip:
            PostWindowMessage(wm::kAppApplyCursorClip, 0, 0);
            return;
        case CursorRequest::Kind::MoveTo:
            PostWindowMessage(wm::kAppSetCursorPosition, uint64_t(uint32_t(request.x)),
                              int64_t(request.y));
            return;
    }
}

void MainWindow::ShowSystemCursor(bool show) {
    platform::ShowSystemCursor(show);
}

void MainWindow::ConfineCursor(const CursorClipRect& rect) {
    if (window_ != nullptr) {
        platform::ConfineCursor(window_->Handle(), rect);
    }
}

void MainWindow::ReleaseCursor() {
    if (window_ != nullptr) {
        platform::ReleaseCursor(window_->Handle());
    }
}

void MainWindow::WarpCursor(int x, int y) {
    if (window_ != nullptr) {
        platform::WarpCursor(window_->Handle(), x, y);
    }
}

}  // namespace hexar
