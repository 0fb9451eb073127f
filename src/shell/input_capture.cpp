#include "shell/input_capture.h"

#include <cstring>

#include "input/key_codes.h"
#include "input/window_messages.h"
#include "platform/sdl_input_translation.h"
#include "protocol/wire_messages.h"
#include "render/video_filter.h"

namespace hexar {
namespace {

// Ctrl+Alt+Shift plus a key in this range may be a local shortcut.
constexpr uint64_t kShortcutFirst = 0x30;
constexpr uint64_t kShortcutLast = 0x70;

// Ctrl+Alt+Shift+digit: the view's client area at a fixed size.
struct ResizeShortcut {
    uint8_t key;
    int width, height;
};
constexpr ResizeShortcut kResizeShortcuts[] = {
    {vk::Digit(4), 720, 480},
    {vk::Digit(5), 1024, 576},
    {vk::Digit(6), 800, 600},
    {vk::Digit(7), 1280, 720},
};

int16_t WheelDelta(uint64_t wParam) {
    return int16_t(uint16_t((wParam >> 16) & 0xFFFF));
}

bool SameInputs(const platform::GamepadState& a, const platform::GamepadState& b) {
    return a.buttons == b.buttons && a.leftTrigger == b.leftTrigger &&
           a.rightTrigger == b.rightTrigger && a.thumbLX == b.thumbLX && a.thumbLY == b.thumbLY &&
           a.thumbRX == b.thumbRX && a.thumbRY == b.thumbRY;
}

}  // namespace

WindowInputCapture::WindowInputCapture(IInputSink& sink, IInputCaptureHost& host,
                                       std::function<int()> guiMode,
                                       platform::IGamepadSource& gamepads)
    : sink_(sink),
      host_(host),
      guiMode_(std::move(guiMode)),
      gamepadSource_(gamepads),
      uiThread_(std::this_thread::get_id()) {}

std::optional<bool> WindowInputCapture::HandleInputMessage(uint32_t message, uint64_t wParam,
                                                           int64_t lParam) {
    switch (message) {
        case wm::kActivate: {
            const bool active = wParam != 0;
            sink_.SetActive(active);
            SetFocused(active);
            return true;
        }
        case wm::kSetFocus:
            sink_.SetActive(true);
            SetFocused(true);
            return true;
        case wm::kKillFocus:
            sink_.SetActive(false);
            SetFocused(false);
            return true;
        case wm::kInput:
            if (wParam == rawinput::kForeground && focused_) {
                HandleRawInput(lParam);
            }
            return true;
        case wm::kKeyDown:
            HandleKeyDown(wParam);
            return true;
        case wm::kKeyUp:
            if (InGame() && focused_) {
                SendKey(InputEvent_KeyUp, wParam);
            }
            return true;
        case wm::kSysKeyDown:
            return HandleSystemKeyDown(wParam);
        case wm::kSysKeyUp:
            return HandleSystemKeyUp(wParam, lParam);
        case wm::kMouseMove:
            if (InGame() && MouseOk()) {
                float x, y;
                MapToVideo(lParam, x, y);
                sink_.SendInputEvent(MakeMouseMoveEvent(x, y));
            }
            // The view's part: the first move after the pointer came in marks it inside.
            if (!mouseInside_) {
                SetMouseInside(true);
            }
            return true;
        case wm::kLeftButtonDown:
            SendMouseButton(InputEvent_MouseDown, MouseButton::Left, lParam);
            return true;
        case wm::kLeftButtonUp:
            SendMouseButton(InputEvent_MouseUp, MouseButton::Left, lParam);
            return true;
        case wm::kRightButtonDown:
            SendMouseButton(InputEvent_MouseDown, MouseButton::Right, lParam);
            return true;
        case wm::kRightButtonUp:
            SendMouseButton(InputEvent_MouseUp, MouseButton::Right, lParam);
            return true;
        case wm::kMiddleButtonDown:
            SendMouseButton(InputEvent_MouseDown, MouseButton::Middle, lParam);
            return true;
        case wm::kMiddleButtonUp:
            SendMouseButton(InputEvent_MouseUp, MouseButton::Middle, lParam);
            return true;
        case wm::kExtraButtonDown:
            SendMouseButton(InputEvent_MouseDown, MouseButton::Extra, lParam);
            return true;
        case wm::kExtraButtonUp:
            SendMouseButton(InputEvent_MouseUp, MouseButton::Extra, lParam);
            return true;
        case wm::kMouseWheel:
            SendWheel(wParam, false);
            return true;
        case wm::kMouseHorizontalWheel:
            SendWheel(wParam, true);
            return true;
        case wm::kLeftButtonDoubleClick:
        case wm::kRightButtonDoubleClick:
        case wm::kMiddleButtonDoubleClick:
        case wm::kExtraButtonDoubleClick:
            return true;
        case wm::kMouseLeave:
            ApplyCursorClip();
            // The view's part: the pointer is no longer over it.
            SetMouseInside(false);
            return true;
        case wm::kAppShowCursor:
            ShowSystemCursor(wParam != 0);
            return true;
        case wm::kAppApplyCursorClip:
            ApplyCursorClip();
            return true;
        case wm::kAppSetCursorPosition:
            // The pointer may have left, or the focus gone, since the request was posted.
            if (MouseOk()) {
                host_.WarpCursor(int32_t(uint32_t(wParam)), int32_t(lParam));
            }
            return true;
        default:
            return std::nullopt;
    }
}

void WindowInputCapture::SetCursorVisible(bool visible) {
    cursorVisible_ = visible;
    if (MouseOk()) {
        host_.PostToUiThread(wm::kAppShowCursor, visible ? 1 : 0, 0);
    }
}

void WindowInputCapture::SetCursorClipRect(const int32_t rect[4]) {
    std::lock_guard lock(clipLock_);
    clipRect_ = CursorClipRect{rect[0], rect[1], rect[2], rect[3]};
    ApplyCursorClip();
}

void WindowInputCapture::SetCursorPosition(int32_t x, int32_t y) {
    if (!MouseOk()) {
        return;
    }
    if (OnUiThread()) {
        host_.WarpCursor(x, y);
    } else {
        host_.PostToUiThread(wm::kAppSetCursorPosition, uint64_t(uint32_t(x)), int64_t(y));
    }
}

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

void WindowInputCapture::ApplyCursorClip() {
    std::lock_guard lock(clipLock_);
    if (!OnUiThread()) {
        host_.PostToUiThread(wm::kAppApplyCursorClip, 0, 0);
        return;
    }
    if (!clipEnabled_ || IsNoClipRect(clipRect_)) {
        host_.ReleaseCursor();
    } else {
        host_.ConfineCursor(clipRect_);
    }
}

void WindowInputCapture::SetCursorClipEnabled(bool enabled) {
    std::lock_guard lock(clipLock_);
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
        host_.PostToUiThread(wm::kAppShowCursor, show ? 1 : 0, 0);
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
        slot.connected = gamepadSource_.ReadGamepad(index, state);
        if (slot.connected) {
            slot.current = state;
        }
    }
}

void WindowInputCapture::SendGamepadChanges() {
    const int mode = guiMode_();
    if (!focused_ || (mode != kGuiModeStarting && mode != kGuiModePlaying)) {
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
    return guiMode_() == kGuiModePlaying;
}

void WindowInputCapture::HandleRawInput(int64_t lParam) {
    const auto* raw =
        reinterpret_cast<const platform::RawInputData*>(static_cast<intptr_t>(lParam));
    if (raw == nullptr) {
        return;
    }
    RawInputEvent event;
    switch (raw->type) {
        case rawinput::kTypeMouse:
            if (!MouseOk()) {
                return;
            }
            event = MakeRawMouseEvent(raw->mouse, raw->wParam);
            break;
        case rawinput::kTypeKeyboard:
            event = MakeRawKeyboardEvent(raw->keyboard, raw->wParam);
            break;
        case rawinput::kTypeHid:
            std::memset(&event, 0, sizeof(event));
            event.rawType = rawinput::kTypeHid;
            event.rawWParam = raw->wParam;
            std::memcpy(event.data, raw->data, sizeof(event.data));
            break;
        default:
            return;
    }
    event.rawSize = raw->size;
    sink_.SendRawInputEvent(event);

    if (raw->type == rawinput::kTypeKeyboard) {
        // Holding Ctrl+Alt+Shift frees the cursor; letting go of any of them confines it again.
        const bool allHeld = host_.IsModifierDown(vk::kMenu) &&
                             host_.IsModifierDown(vk::kControl) && host_.IsModifierDown(vk::kShift);
        SetCursorClipEnabled(!allHeld);
    }
}

bool WindowInputCapture::HandleShortcut(uint64_t key) {
    const bool alt = host_.IsModifierDown(vk::kMenu);
    const bool control = host_.IsModifierDown(vk::kControl);
    const bool shift = host_.IsModifierDown(vk::kShift);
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
            case vk::Digit(0): {
                const ViewportInfo viewport = host_.GetViewport();
                host_.ResizeClientArea(viewport.renderedWidth, viewport.renderedHeight, false);
                return true;
            }
            case vk::Letter('C'):
                if (developer) {
                    ShowSystemCursor(true);
                }
                return true;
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

void WindowInputCapture::HandleKeyDown(uint64_t key) {
    if (HandleShortcut(key)) {
        return;
    }
    if (InGame() && focused_) {
        SendKey(InputEvent_KeyDown, key);
    }
}

void WindowInputCapture::SendKey(InputEventKind kind, uint64_t key) {
    if (!vk::IsSendableKeyCode(key)) {
        return;
    }
    sink_.SendInputEvent(kind == InputEvent_KeyDown ? MakeKeyDownEvent(uint32_t(key))
                                                    : MakeKeyUpEvent(uint32_t(key)));
}

bool WindowInputCapture::HandleSystemKeyDown(uint64_t key) {
    const bool alt = host_.IsModifierDown(vk::kMenu);
    if (key == vk::kReturn && alt) {
        host_.SetFullscreen(!host_.IsFullscreen());
    }
    if (InGame() && focused_ && vk::IsSendableKeyCode(key)) {
        SendKey(InputEvent_KeyDown, key);
        // Alt+F4 goes on to close the window; other Alt combinations stay the game's.
        if (alt && key != vk::kF4) {
            return false;
        }
    }
    return true;
}

bool WindowInputCapture::HandleSystemKeyUp(uint64_t key, int64_t lParam) {
    if (!InGame() || !vk::IsSendableKeyCode(key)) {
        return true;
    }
    if (focused_) {
        SendKey(InputEvent_KeyUp, key);
    }
    return (uint64_t(lParam) & wm::kAltContextBit) == 0;
}

void WindowInputCapture::SendMouseButton(InputEventKind kind, MouseButton button, int64_t lParam) {
    if (!InGame() || !MouseOk()) {
        return;
    }
    float x, y;
    MapToVideo(lParam, x, y);
    sink_.SendInputEvent(kind == InputEvent_MouseDown ? MakeMouseDownEvent(button, x, y)
                                                      : MakeMouseUpEvent(button, x, y));
}

void WindowInputCapture::SendWheel(uint64_t wParam, bool horizontal) {
    if (!InGame() || !MouseOk()) {
        return;
    }
    const float delta = float(WheelDelta(wParam));
    sink_.SendInputEvent(horizontal ? MakeMouseWheelEvent(delta, 0.0f)
                                    : MakeMouseWheelEvent(0.0f, delta));
}

void WindowInputCapture::MapToVideo(int64_t lParam, float& x, float& y) const {
    const ViewportInfo viewport = host_.GetViewport();
    x = (float(platform::PointX(lParam)) - viewport.offsetX) * viewport.displayToRendered;
    y = (float(platform::PointY(lParam)) - viewport.offsetY) * viewport.displayToRendered;
}

}  // namespace hexar
