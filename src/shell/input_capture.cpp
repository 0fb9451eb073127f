/*
 * Turns the view's input events into input records for the sink and carries out the game server's
 * cursor wishes on the UI thread. HandleInput dispatches each event by type. Keys send a raw
 * record, pass through the local shortcuts and system-key rules, then go to the game as key
 * events. Pointer, button and wheel records go out only while the window is focused and the
 * pointer is inside; game events also need the Playing mode. Cursor calls from other threads are
 * posted as CursorRequests and come back through HandleCursorRequest. The clip rectangle and flag
 * sit under one recursive lock, and TickGamepads polls every slot and sends changed controllers.
 */
#include "shell/input_capture.h"

#include <type_traits>
#include <variant>

#include "input/key_codes.h"
#include "protocol/wire_messages.h"
#include "render/video_filter.h"

namespace hexar {
namespace {

// Ctrl+Alt+Shift plus a key in this range may be a local shortcut.
constexpr uint8_t kShortcutFirst = 0x30;
// HandleShortcut gives up at once on a Ctrl+Alt+Shift key outside 0x30..0x70 inclusive, so such a
// key goes on to the game.
constexpr uint8_t kShortcutLast = 0x70;

// Ctrl+Alt+Shift+digit: the view's client area at a fixed size.
struct ResizeShortcut {
    uint8_t key;
    int width, height;
};
// These are checked before the switch in HandleShortcut; the first match resizes and keeps the
// window's top-left corner. For example, Ctrl+Alt+Shift+7 gives a 1280x720 client area.
constexpr ResizeShortcut kResizeShortcuts[] = {
    {vk::Digit(4), 720, 480},
    {vk::Digit(5), 1024, 576},
    {vk::Digit(6), 800, 600},
    {vk::Digit(7), 1280, 720},
};

// Only the buttons, triggers and thumb axes are compared. A change in any of them makes
// SendGamepadChanges send that slot.
bool SameInputs(const platform::GamepadState& a, const platform::GamepadState& b) {
    return a.buttons == b.buttons && a.leftTrigger == b.leftTrigger &&
           a.rightTrigger == b.rightTrigger && a.thumbLX == b.thumbLX && a.thumbLY == b.thumbLY &&
           a.thumbRX == b.thumbRX && a.thumbRY == b.thumbRY;
}

}  // namespace

// The constructing thread is recorded as the UI thread; OnUiThread compares against it to choose
// between acting now and posting a request.
WindowInputCapture::WindowInputCapture(IInputSink& sink, IInputCaptureHost& host,
                                       std::function<GuiMode()> guiMode,
                                       platform::IGamepadSource& gamepads)
    : sink_(sink),
      host_(host),
      guiMode_(std::move(guiMode)),
      gamepadSource_(gamepads),
      uiThread_(std::this_thread::get_id()) {}

// Only key events can return false; every other kind of event returns true.
bool WindowInputCapture::HandleInput(const platform::InputEvent& event) {
    return std::visit(
        [this](const auto& input) {
            using Input = std::decay_t<decltype(input)>;
            if constexpr (std::is_same_v<Input, platform::KeyEvent>) {
                return HandleKey(input);
            } else {
                if constexpr (std::is_same_v<Input, platform::PointerMotion>) {
                    HandlePointerMotion(input);
                } else if constexpr (std::is_same_v<Input, platform::PointerButtonEvent>) {
                    HandlePointerButton(input);
                } else if constexpr (std::is_same_v<Input, platform::WheelEvent>) {
                    HandleWheel(input);
                } else if constexpr (std::is_same_v<Input, platform::FocusChange>) {
                    HandleFocusChange(input.focused);
                } else {
                    // Compilation fails here unless PointerLeft is the last alternative, so a new
                    // event type cannot be silently ignored.
                    static_assert(std::is_same_v<Input, platform::PointerLeft>);
                    HandlePointerLeft();
                }
                return true;
            }
        },
        event);
}

// Runs on the UI thread, so ShowSystemCursor and ApplyCursorClip act directly instead of posting
// again.
void WindowInputCapture::HandleCursorRequest(const CursorRequest& request) {
    switch (request.kind) {
        case CursorRequest::Kind::Show:
        case CursorRequest::Kind::Hide:
            ShowSystemCursor(request.kind == CursorRequest::Kind::Show);
            return;
        case CursorRequest::Kind::ApplyClip:
            ApplyCursorClip();
            return;
        case CursorRequest::Kind::MoveTo:
            // The pointer may have left, or the focus gone, since the request was posted.
            if (MouseOk()) {
                host_.WarpCursor(request.x, request.y);
            }
            return;
    }
}

// Order: the raw record and the clip toggle come first, then system keys take their own path.
// Other key-downs go through the shortcuts, and key-ups reach the game only in game while focused.
bool WindowInputCapture::HandleKey(const platform::KeyEvent& event) {
    const GameKey key = GameKeyOf(event);
    if (key.virtualKey == 0) {
        // Nothing at all is sent for it, not even a raw record.
        return true;  // a key the game has no name for
    }
    if (focused_) {
        // Raw input goes to the game whatever the mode: it tracks the keyboard from the start.
        sink_.SendRawInputEvent(MakeRawKeyboardEvent(key.raw));
        // Holding Ctrl+Alt+Shift frees the cursor; letting go of any of them confines it again.
        SetCursorClipEnabled(!key.AllModifiers());
    }
    if (key.system) {
        return key.pressed ? HandleSystemKeyDown(key) : HandleSystemKeyUp(key);
    }
    if (key.pressed) {
        HandleKeyDown(key);
    } else if (InGame() && focused_) {
        SendKey(InputEvent_KeyUp, key.virtualKey);
    }
    return true;
}

// On the first motion after the pointer enters, mouseInside_ is still false, so that motion sends
// no records before it marks the pointer inside.
void WindowInputCapture::HandlePointerMotion(const platform::PointerMotion& motion) {
    if (motion.deltaX != 0 || motion.deltaY != 0) {
        SendRawMouse(RawMouseMotion(motion.deltaX, motion.deltaY));
    }
    if (InGame() && MouseOk()) {
        float x, y;
        MapToVideo(motion.x, motion.y, x, y);
        sink_.SendInputEvent(MakeMouseMoveEvent(x, y));
    }
    // The first motion after the pointer came in marks it inside.
    if (!mouseInside_) {
        SetMouseInside(true);
    }
}

void WindowInputCapture::HandlePointerButton(const platform::PointerButtonEvent& event) {
    // The raw button record goes out even for clicks the game event below skips.
    SendRawMouse(RawMouseButton(event.button, event.pressed));
    if (IsDoubleClick(event) || !InGame() || !MouseOk()) {
        return;
    }
    float x, y;
    MapToVideo(event.x, event.y, x, y);
    const MouseButton button = GameMouseButtonOf(event.button);
    sink_.SendInputEvent(event.pressed ? MakeMouseDownEvent(button, x, y)
                                       : MakeMouseUpEvent(button, x, y));
}

// Each non-zero axis sends a raw record and a game wheel event, vertical first.
void WindowInputCapture::HandleWheel(const platform::WheelEvent& wheel) {
    if (wheel.vertical != 0) {
        SendRawMouse(RawMouseWheel(wheel.vertical, false));
        SendWheel(wheel.vertical, false);
    }
    if (wheel.horizontal != 0) {
        SendRawMouse(RawMouseWheel(wheel.horizontal, true));
        SendWheel(wheel.horizontal, true);
    }
}

void WindowInputCapture::HandleFocusChange(bool focused) {
    sink_.SetActive(focused);
    SetFocused(focused);
}

void WindowInputCapture::HandlePointerLeft() {
    ApplyCursorClip();
    SetMouseInside(false);
}

void WindowInputCapture::SendRawMouse(const RawInputEvent& record) {
    if (MouseOk()) {
        sink_.SendRawInputEvent(record);
    }
}

// The wish is always stored, but posted only while the pointer may be used. Otherwise SetFocused,
// SetMouseInside or OnGameStarted apply it later from cursorVisible_.
void WindowInputCapture::SetCursorVisible(bool visible) {
    cursorVisible_ = visible;
    if (MouseOk()) {
        host_.PostCursorRequest({visible ? CursorRequest::Kind::Show : CursorRequest::Kind::Hide});
    }
}

void WindowInputCapture::SetCursorClipRect(const int32_t rect[4]) {
    std::lock_guard lock(clipLock_);
    clipRect_ = CursorClipRect{rect[0], rect[1], rect[2], rect[3]};
    // Takes the recursive lock again; from the socket thread it only posts ApplyClip.
    ApplyCursorClip();
}

void WindowInputCapture::SetCursorPosition(int32_t x, int32_t y) {
    if (!MouseOk()) {
        return;
    }
    if (OnUiThread()) {
        host_.WarpCursor(x, y);
    } else {
        // HandleCursorRequest checks MouseOk again when the move is carried out.
        host_.PostCursorRequest({CursorRequest::Kind::MoveTo, x, y});
    }
}

// On gaining focus, the explicit ApplyCursorClip re-confines the cursor in game even when clipping
// was already enabled, since SetCursorClipEnabled does nothing on an unchanged flag. On losing
// focus, it sends neutral gamepad input unless replaying, releases the cursor and shows it.
void WindowInputCapture::SetFocused(bool focused) {
    focused_ = focused;
    if (focused) {
        SetCursorClipEnabled(true);
        if (InGame()) {
            ApplyCursorClip();
        }
        if (mouseInside_) {
            ShowSystemCursor(cursorVisible_);
        }
        return;
    }
    // Nothing may stay held in the game while the player is elsewhere.
    if (!sink_.IsReplaying()) {
        sink_.SendNeutralGamepadEvent();
    }
    SetCursorClipEnabled(false);
    ShowSystemCursor(true);
}

void WindowInputCapture::SetMouseInside(bool inside) {
    mouseInside_ = inside;
    // The server's wish counts only while the pointer is inside and the window is focused;
    // otherwise the cursor is shown.
    ShowSystemCursor(inside && focused_ ? cursorVisible_.load() : true);
}

void WindowInputCapture::OnSessionEvent(Event event) {
    switch (event) {
        case OnGameStarted:
            ShowSystemCursor(cursorVisible_);
            return;
        case OnStoppingGame:
        case OnGameStopped:
            SetCursorClipEnabled(false);
            ShowSystemCursor(true);
            return;
        default:
            return;
    }
}

// The posted request carries no rectangle, so the UI thread applies whatever rectangle is current
// when it runs.
void WindowInputCapture::ApplyCursorClip() {
    std::lock_guard lock(clipLock_);
    if (!OnUiThread()) {
        host_.PostCursorRequest({CursorRequest::Kind::ApplyClip});
        return;
    }
    // Disabled clipping or the all-0x7FFFFFFF rectangle both mean release.
    if (!clipEnabled_ || IsNoClipRect(clipRect_)) {
        host_.ReleaseCursor();
    } else {
        host_.ConfineCursor(clipRect_);
    }
}

void WindowInputCapture::SetCursorClipEnabled(bool enabled) {
    std::lock_guard lock(clipLock_);
    // An unchanged flag returns early, so repeated key events do not re-apply the clip.
    if (clipEnabled_ == enabled) {
        return;
    }
    clipEnabled_ = enabled;
    ApplyCursorClip();
}

void WindowInputCapture::ShowSystemCursor(bool show) {
    if (OnUiThread()) {
        host_.ShowSystemCursor(show);
    } else {
        host_.PostCursorRequest({show ? CursorRequest::Kind::Show : CursorRequest::Kind::Hide});
    }
}

void WindowInputCapture::TickGamepads() {
    if (quitting_) {
        return;
    }
    PollGamepads();
    SendGamepadChanges();
}

void WindowInputCapture::PollGamepads() {
    for (uint32_t index = 0; index < gamepads_.size(); ++index) {
        GamepadSlot& slot = gamepads_[index];
        if (slot.connected) {
            slot.previous = slot.current;
        }
        // A failed read leaves the last state in place, so a controller that comes back in a
        // different state is noticed at once.
        platform::GamepadState state = slot.current;
        // The connected flag follows each read; a failed read keeps the slot's states untouched.
        slot.connected = gamepadSource_.ReadGamepad(index, state);
        if (slot.connected) {
            slot.current = state;
        }
    }
}

void WindowInputCapture::SendGamepadChanges() {
    const GuiMode mode = guiMode_();
    // Gamepads also count while Starting, unlike InGame, which accepts only Playing.
    if (!focused_ || (mode != GuiMode::Starting && mode != GuiMode::Playing)) {
        return;
    }
    for (uint32_t index = 0; index < gamepads_.size(); ++index) {
        const GamepadSlot& slot = gamepads_[index];
        if (!slot.connected || SameInputs(slot.current, slot.previous)) {
            continue;
        }
        const platform::GamepadState& state = slot.current;
        const Input::GamepadEvent event{
            index,         state.buttons, state.leftTrigger, state.rightTrigger,
            state.thumbLX, state.thumbLY, state.thumbRX,     state.thumbRY};
        sink_.SendInputEvent(MakeGamepadEvent(event));
    }
}

// Locked because the socket thread writes the rectangle.
CursorClipRect WindowInputCapture::ClipRect() const {
    std::lock_guard lock(clipLock_);
    return clipRect_;
}

bool WindowInputCapture::HasClipRect() const {
    std::lock_guard lock(clipLock_);
    return !IsNoClipRect(clipRect_);
}

bool WindowInputCapture::IsClipEnabled() const {
    std::lock_guard lock(clipLock_);
    return clipEnabled_;
}

bool WindowInputCapture::InGame() const {
    return guiMode_() == GuiMode::Playing;
}

// With Ctrl+Alt+Shift, a recognised key returns true and the game never sees it; unknown keys
// return false. Without all three, only developers get actions, and the key is never consumed. Alt
// wins over Control for F6.
bool WindowInputCapture::HandleShortcut(const GameKey& gameKey) {
    const uint8_t key = gameKey.virtualKey;
    const bool alt = gameKey.alt;
    const bool control = gameKey.control;
    const bool shift = gameKey.shift;
    const bool developer = sink_.DeveloperShortcuts();

    if (alt && control && shift) {
        if (key < kShortcutFirst || key > kShortcutLast) {
            return false;
        }
        for (const ResizeShortcut& resize : kResizeShortcuts) {
            if (key == resize.key) {
                host_.ResizeClientArea(resize.width, resize.height, false);
                return true;
            }
        }
        switch (key) {
            // Ctrl+Alt+Shift+0 sizes the client area to the video's rendered size.
            case vk::Digit(0): {
                const ViewportInfo viewport = host_.GetViewport();
                host_.ResizeClientArea(viewport.renderedWidth, viewport.renderedHeight, false);
                return true;
            }
            // C and X are consumed for everyone but act only for developers.
            case vk::Letter('C'):
                if (developer) {
                    ShowSystemCursor(true);
                }
                return true;
            // For non-developers, E is not consumed and goes to the game.
            case vk::Letter('E'):
                if (!developer) {
                    return false;
                }
                if (sink_.IsRecording()) {
                    sink_.StopRecordingEvents();
                } else {
                    sink_.StartRecordingEvents("");
                }
                return true;
            case vk::Letter('I'):
                return true;
            case vk::Letter('V'):
                host_.ToggleVsync();
                return true;
            case vk::Letter('X'):
                if (developer) {
                    ShowSystemCursor(false);
                }
                return true;
            case kVideoFilterShortcutKey:
                // Like C and X: consumed, and acting for developers only.
                if (developer) {
                    host_.CycleVideoFilter();
                }
                return true;
            case vk::kF1:
                if (developer) {
                    sink_.RequestLobbyStatus();
                }
                return true;
            default:
                return false;
        }
    }

    if (!developer) {
        return false;
    }
    if (key == vk::kInsert || key == vk::kDelete) {
        host_.ToggleStatistics();
    } else if (key == vk::kF6 && alt) {
        sink_.RequestBandwidthTest();
    } else if (key == vk::kF6 && control) {
        sink_.RequestQosToggle();
    }
    return false;
}

// A consumed shortcut sends no key-down; a key-up for it still reaches the game through HandleKey.
void WindowInputCapture::HandleKeyDown(const GameKey& key) {
    if (HandleShortcut(key)) {
        return;
    }
    if (InGame() && focused_) {
        SendKey(InputEvent_KeyDown, key.virtualKey);
    }
}

void WindowInputCapture::SendKey(InputEventKind kind, uint8_t key) {
    // Keys that cannot be sent are dropped here, for both down and up.
    if (!vk::IsSendableKeyCode(key)) {
        return;
    }
    sink_.SendInputEvent(kind == InputEvent_KeyDown ? MakeKeyDownEvent(key) : MakeKeyUpEvent(key));
}

// Alt+Return toggles fullscreen in any mode. For example, in game and focused, Alt+Return also
// sends a key-down and returns false, so the window does nothing further with it. Alt+F4 returns
// true.
bool WindowInputCapture::HandleSystemKeyDown(const GameKey& key) {
    if (key.virtualKey == vk::kReturn && key.alt) {
        host_.SetFullscreen(!host_.IsFullscreen());
    }
    if (InGame() && focused_ && vk::IsSendableKeyCode(key.virtualKey)) {
        SendKey(InputEvent_KeyDown, key.virtualKey);
        // Alt+F4 goes on to close the window; other Alt combinations stay the game's.
        if (key.alt && key.virtualKey != vk::kF4) {
            return false;
        }
    }
    return true;
}

// A sendable key-up in game returns false when Alt is held, matching the key-down's swallowing.
bool WindowInputCapture::HandleSystemKeyUp(const GameKey& key) {
    if (!InGame() || !vk::IsSendableKeyCode(key.virtualKey)) {
        return true;
    }
    if (focused_) {
        SendKey(InputEvent_KeyUp, key.virtualKey);
    }
    return !key.alt;
}

void WindowInputCapture::SendWheel(int16_t delta, bool horizontal) {
    if (!InGame() || !MouseOk()) {
        return;
    }
    // The delta becomes a float on the x axis for horizontal wheels and on y otherwise.
    sink_.SendInputEvent(horizontal ? MakeMouseWheelEvent(float(delta), 0.0f)
                                    : MakeMouseWheelEvent(0.0f, float(delta)));
}

void WindowInputCapture::MapToVideo(int viewX, int viewY, float& x, float& y) const {
    const ViewportInfo viewport = host_.GetViewport();
    // Example: viewX 300, offsetX 100 and displayToRendered 0.5 give x = (300 - 100) * 0.5 = 100.
    x = (float(viewX) - viewport.offsetX) * viewport.displayToRendered;
    y = (float(viewY) - viewport.offsetY) * viewport.displayToRendered;
}

}  // namespace hexar
