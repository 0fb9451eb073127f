/*
 * Turns SDL events for one window into the window-system messages the rest of the program expects,
 * and passes each one to a Deliver callback. Translate lets posted messages through first, then
 * filters by window id and dispatches by event type. Keys, button presses, wheel turns and motion
 * with a relative change first deliver a raw-input message whose lParam points at a RawInputData
 * on the stack, and then the ordinary message. The translator's state is the wheel remainders and
 * the modifiers of the last key event, which IsModifierDown reads.
 */
#include "platform/sdl_input_translation.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "input/key_codes.h"
#include "input/window_messages.h"
#include "platform/key_translation.h"

namespace hexar::platform {
namespace {

// Key-message lParam layout: repeat count in the low word, scan code from bit 16 up, then flag
// bits; every translated event reports a repeat count of 1.
constexpr uint32_t kRepeatCount = 1;
constexpr uint32_t kExtendedKeyBit = 1u << 24;
constexpr uint32_t kAltContextBit = 1u << 29;
constexpr uint32_t kPreviousStateBit = 1u << 30;
constexpr uint32_t kTransitionBit = 1u << 31;

// WM_ACTIVATE's wParam for a window activated other than by a click.
constexpr uint64_t kActivated = 1;

// Zeroes everything, including the device handle and padding, so fields a caller leaves unset read
// as 0. `size` counts only the header and this device's data, not the whole union.
RawInputData BlankRawInput(uint32_t type, size_t deviceDataSize) {
    RawInputData raw;
    std::memset(&raw, 0, sizeof(raw));
    raw.type = type;
    raw.size = uint32_t(rawinput::kHeaderSize + deviceDataSize);
    raw.wParam = rawinput::kForeground;
    return raw;
}

// This is the address of a stack object and stays valid only while deliver runs, which is why each
// caller delivers the record before it returns.
int64_t PointerTo(const RawInputData& raw) {
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(&raw));
}

// A raw mouse notification that carries only button or wheel changes.
void DeliverRawMouseButtons(uint16_t buttonFlags, uint16_t buttonData,
                            const SdlInputTranslator::Deliver& deliver) {
    RawInputData raw = BlankRawInput(rawinput::kTypeMouse, sizeof(rawinput::RawMouse));
    // Marked relative with zero movement, so the record reports buttons or wheel without moving
    // the mouse.
    raw.mouse.flags = rawinput::kMouseMoveRelative;
    raw.mouse.buttonFlags = buttonFlags;
    raw.mouse.buttonData = buttonData;
    deliver({wm::kInput, rawinput::kForeground, PointerTo(raw)});
}

// The window system's rule for which key messages are "system" ones: Alt held without Ctrl,
// the Alt key itself, or F10 (the menu key of old).
bool IsSystemKey(uint8_t virtualKey, bool altDown, bool controlDown) {
    return virtualKey == vk::kMenu || virtualKey == vk::FunctionKey(10) ||
           (altDown && !controlDown);
}

int64_t PackSize(int width, int height) {
    // Each dimension is clamped to 0..65535, and the width takes the low word; 1920x1080 packs to
    // 1920 | (1080 << 16).
    const auto word = [](int value) { return int64_t(uint16_t(std::clamp(value, 0, 0xFFFF))); };
    return word(width) | (word(height) << 16);
}

// The messages and raw-input flags of one mouse button.
struct ButtonMessages {
    uint8_t sdlButton;
    uint32_t down, up, doubleClick;
    uint16_t rawDown, rawUp;
    uint64_t heldBit;      // its bit in mouse messages' wParam
    uint64_t extraButton;  // high word of wParam for the extra buttons
};

// clang-format off
constexpr ButtonMessages kButtons[] = {
    {SDL_BUTTON_LEFT, wm::kLeftButtonDown, wm::kLeftButtonUp, wm::kLeftButtonDoubleClick,
     rawinput::kMouseLeftButtonDown, rawinput::kMouseLeftButtonUp, kMouseKeyLeft, 0},
    {SDL_BUTTON_RIGHT, wm::kRightButtonDown, wm::kRightButtonUp, wm::kRightButtonDoubleClick,
     rawinput::kMouseRightButtonDown, rawinput::kMouseRightButtonUp, kMouseKeyRight, 0},
    {SDL_BUTTON_MIDDLE, wm::kMiddleButtonDown, wm::kMiddleButtonUp, wm::kMiddleButtonDoubleClick,
     rawinput::kMouseMiddleButtonDown, rawinput::kMouseMiddleButtonUp, kMouseKeyMiddle, 0},
    {SDL_BUTTON_X1, wm::kExtraButtonDown, wm::kExtraButtonUp, wm::kExtraButtonDoubleClick,
     rawinput::kMouseButton4Down, rawinput::kMouseButton4Up, kMouseKeyExtra1, kExtraButton1},
    {SDL_BUTTON_X2, wm::kExtraButtonDown, wm::kExtraButtonUp, wm::kExtraButtonDoubleClick,
     rawinput::kMouseButton5Down, rawinput::kMouseButton5Up, kMouseKeyExtra2, kExtraButton2},
};
// clang-format on

const ButtonMessages* MessagesOfButton(uint8_t button) {
    // A linear search of five entries; an SDL button missing from kButtons gives null, and
    // TranslateButton then delivers nothing.
    for (const ButtonMessages& messages : kButtons) {
        if (messages.sdlButton == button) {
            return &messages;
        }
    }
    return nullptr;
}

// Posted messages carry wParam and lParam in the event's two pointers.
static_assert(sizeof(void*) == sizeof(uint64_t));

std::once_flag postedEventTypeOnce;
// uint32_t(-1) until registration, and it stays so if SDL had no event numbers left.
uint32_t postedEventType = uint32_t(-1);

uint32_t PostedEventType() {
    std::call_once(postedEventTypeOnce, [] { postedEventType = SDL_RegisterEvents(1); });
    return postedEventType;
}

}  // namespace

WindowScale QueryWindowScale(SDL_Window* window) {
    WindowScale scale;
    // A null window leaves every size at 0, which makes DrawablePoint skip scaling.
    if (window != nullptr) {
        SDL_GetWindowSize(window, &scale.windowWidth, &scale.windowHeight);
        SDL_GetWindowSizeInPixels(window, &scale.drawableWidth, &scale.drawableHeight);
    }
    return scale;
}

int64_t PackPoint(int x, int y) {
    const auto word = [](int value) {
        // Example: -5 is stored as 0xFFFB in its word, and 40000 clamps to 32767; PointX and
        // PointY sign-extend the word, so -5 comes back as -5.
        return int64_t(uint16_t(int16_t(std::clamp(value, int(INT16_MIN), int(INT16_MAX)))));
    };
    return word(x) | (word(y) << 16);
}

int PointX(int64_t lParam) {
    return int16_t(uint16_t(lParam & 0xFFFF));
}

int PointY(int64_t lParam) {
    return int16_t(uint16_t((lParam >> 16) & 0xFFFF));
}

SdlInputTranslator::SdlInputTranslator(SDL_Window* window)
    : windowId_(SDL_GetWindowID(window)), scale_([window] { return QueryWindowScale(window); }) {}

SdlInputTranslator::SdlInputTranslator(uint32_t windowId, ScaleQuery scale)
    : windowId_(windowId), scale_(std::move(scale)) {}

void SdlInputTranslator::Translate(const SDL_Event& event, const Deliver& deliver) {
    // Checked before the window filter, so posted messages come out whatever window they concern,
    // and before the switch because their type is a registered user type.
    if (const auto posted = PostedWindowMessage(event)) {
        deliver(*posted);
        return;
    }
    switch (event.type) {
        // SDL_QUIT carries no window id and is delivered for any window.
        case SDL_QUIT:
            deliver({wm::kQuit, 0, 0});
            return;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (event.key.windowID == windowId_) {
                TranslateKey(event, deliver);
            }
            return;
        case SDL_MOUSEMOTION:
            if (event.motion.windowID == windowId_) {
                TranslateMotion(event, deliver);
            }
            return;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (event.button.windowID == windowId_) {
                TranslateButton(event, deliver);
            }
            return;
        case SDL_MOUSEWHEEL:
            if (event.wheel.windowID == windowId_) {
                TranslateWheel(event, deliver);
            }
            return;
        case SDL_WINDOWEVENT:
            if (event.window.windowID == windowId_) {
                TranslateWindowEvent(event, deliver);
            }
            return;
        default:
            // Text input gives nothing: the game reads keys, not characters.
            return;
    }
}

void SdlInputTranslator::TranslateKey(const SDL_Event& event, const Deliver& deliver) {
    const SDL_KeyboardEvent& key = event.key;
    // Stored before the return for unnamed keys, so IsModifierDown follows even keys that deliver
    // nothing.
    keyEventModifiers_ = key.keysym.mod;
    const uint8_t virtualKey = VirtualKeyFromKeysym(key.keysym);
    if (virtualKey == 0) {
        return;  // a key the game has no name for
    }
    const bool pressed = key.type == SDL_KEYDOWN;
    // SDL's modifiers are those after this key changed, as the window system's Alt context is.
    const bool altDown = (key.keysym.mod & KMOD_ALT) != 0;
    const bool controlDown = (key.keysym.mod & KMOD_CTRL) != 0;
    // Example: Alt+Tab has Alt held without Ctrl, so Tab goes out as a system key; Ctrl+Alt+Tab
    // does not; F10 and Alt are system keys on their own.
    const bool system = IsSystemKey(virtualKey, altDown, controlDown);
    uint32_t message;
    if (pressed) {
        message = system ? wm::kSysKeyDown : wm::kKeyDown;
    } else {
        message = system ? wm::kSysKeyUp : wm::kKeyUp;
    }

    // The raw keyboard record is delivered before the key message and lives only until that
    // deliver call returns.
    RawInputData raw = BlankRawInput(rawinput::kTypeKeyboard, sizeof(rawinput::RawKeyboard));
    const ScanCode scanCode = RawScanCode(key.keysym.scancode);
    raw.keyboard.makeCode = scanCode.makeCode;
    // The E0/E1 prefix and the make or break flag share the flags word.
    raw.keyboard.flags =
        uint16_t(scanCode.prefix | (pressed ? rawinput::kKeyMake : rawinput::kKeyBreak));
    raw.keyboard.vKey = virtualKey;
    raw.keyboard.message = message;
    deliver({wm::kInput, rawinput::kForeground, PointerTo(raw)});

    const MessageScanCode messageScan = MessageScanCodeOf(key.keysym.scancode);
    uint32_t bits = kRepeatCount | (uint32_t(messageScan.scanCode) << 16);
    if (messageScan.extended) {
        bits |= kExtendedKeyBit;
    }
    if (altDown) {
        bits |= kAltContextBit;
    }
    // Example: a release sets bits 30 and 31, a repeated press sets only bit 30, and a first press
    // sets neither.
    if (!pressed) {
        bits |= kPreviousStateBit | kTransitionBit;
    } else if (key.repeat != 0) {
        bits |= kPreviousStateBit;
    }
    deliver({message, virtualKey, int64_t(bits)});
}

void SdlInputTranslator::TranslateMotion(const SDL_Event& event, const Deliver& deliver) {
    const SDL_MouseMotionEvent& motion = event.motion;
    // No raw record is sent without a relative change, but the move message still carries the
    // position.
    if (motion.xrel != 0 || motion.yrel != 0) {
        RawInputData raw = BlankRawInput(rawinput::kTypeMouse, sizeof(rawinput::RawMouse));
        raw.mouse.flags = rawinput::kMouseMoveRelative;
        raw.mouse.lastX = motion.xrel;
        raw.mouse.lastY = motion.yrel;
        deliver({wm::kInput, rawinput::kForeground, PointerTo(raw)});
    }
    // The buttons come from the event's own state; Shift and Ctrl come from SDL's current modifier
    // state.
    deliver({wm::kMouseMove, MouseKeys(motion.state), DrawablePoint(motion.x, motion.y)});
}

void SdlInputTranslator::TranslateButton(const SDL_Event& event, const Deliver& deliver) {
    const SDL_MouseButtonEvent& button = event.button;
    const ButtonMessages* messages = MessagesOfButton(button.button);
    if (messages == nullptr) {
        return;
    }
    const bool pressed = button.type == SDL_MOUSEBUTTONDOWN;
    DeliverRawMouseButtons(pressed ? messages->rawDown : messages->rawUp, 0, deliver);

    // Every second press of a quick series is a double click; the one after it starts a new
    // series, as the window system counts them.
    const bool doubleClick = pressed && button.clicks >= 2 && button.clicks % 2 == 0;
    // Example: clicks 2 and 4 send the double-click message and clicks 1 and 3 a plain down;
    // releases are always plain up.
    uint32_t message = pressed ? messages->down : messages->up;
    if (doubleClick) {
        message = messages->doubleClick;
    }
    // The mouse state is read now, not at the event's time, so this button's bit is forced on for
    // a press and off for a release to match the message; X1 and X2 add 1 or 2 in the high word.
    uint64_t wParam = MouseKeys(SDL_GetMouseState(nullptr, nullptr));
    wParam = pressed ? (wParam | messages->heldBit) : (wParam & ~messages->heldBit);
    wParam |= messages->extraButton << 16;
    deliver({message, wParam, DrawablePoint(button.x, button.y)});
}

void SdlInputTranslator::TranslateWheel(const SDL_Event& event, const Deliver& deliver) {
    const SDL_MouseWheelEvent& wheel = event.wheel;
    const int64_t point = DrawablePoint(wheel.mouseX, wheel.mouseY);
    const uint64_t keys = MouseKeys(SDL_GetMouseState(nullptr, nullptr));
    // SDL's fractional amounts where it has them (touchpads, high-resolution wheels).
    const auto amount = [](float precise, int32_t whole) {
        return precise != 0.0f ? double(precise) : double(whole);
    };
    // The same carry as the event translator uses: the sub-unit rest goes back into the member
    // remainder, and an axis that rounds to 0 delivers nothing, not even raw input.
    const auto send = [&](double notches, double& remainder, uint32_t message, uint16_t rawFlag) {
        const double units = notches * wm::kWheelDelta + remainder;
        const long rounded = std::lround(units);
        remainder = units - double(rounded);
        const int16_t delta = int16_t(std::clamp(rounded, long(INT16_MIN), long(INT16_MAX)));
        if (delta == 0) {
            return;
        }
        // The raw record carries the signed delta as a 16-bit word in buttonData; the message
        // carries it in the high word of wParam, above the held keys.
        DeliverRawMouseButtons(rawFlag, uint16_t(delta), deliver);
        deliver({message, (uint64_t(uint16_t(delta)) << 16) | keys, point});
    };
    // The vertical axis is handled before the horizontal one, and each delivers its raw record and
    // then its message.
    send(amount(wheel.preciseY, wheel.y), wheelRemainderY_, wm::kMouseWheel, rawinput::kMouseWheel);
    send(amount(wheel.preciseX, wheel.x), wheelRemainderX_, wm::kMouseHorizontalWheel,
         rawinput::kMouseHorizontalWheel);
}

void SdlInputTranslator::TranslateWindowEvent(const SDL_Event& event, const Deliver& deliver) {
    // Queried only in the resize case, so other window events never read the window size.
    const auto drawableSize = [this] {
        const WindowScale scale = scale_();
        return PackSize(scale.drawableWidth, scale.drawableHeight);
    };
    switch (event.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            // Gaining focus sends activation, then focus; losing it sends kill-focus, then
            // deactivation.
            deliver({wm::kActivate, kActivated, 0});
            deliver({wm::kSetFocus, 0, 0});
            return;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // Keys held now are let go of elsewhere.
            keyEventModifiers_ = 0;
            deliver({wm::kKillFocus, 0, 0});
            deliver({wm::kActivate, 0, 0});
            return;
        case SDL_WINDOWEVENT_LEAVE:
            deliver({wm::kMouseLeave, 0, 0});
            return;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
            // lParam packs the drawable size, not the window size.
            deliver({wm::kSize, kSizeRestored, drawableSize()});
            return;
        case SDL_WINDOWEVENT_MINIMIZED:
            // A minimised window reports a size of 0.
            deliver({wm::kSize, kSizeMinimized, 0});
            return;
        case SDL_WINDOWEVENT_CLOSE:
            deliver({wm::kClose, 0, 0});
            return;
        default:
            return;
    }
}

int64_t SdlInputTranslator::DrawablePoint(int windowX, int windowY) const {
    const WindowScale scale = scale_();
    double x = windowX;
    double y = windowY;
    if (scale.windowWidth > 0 && scale.windowHeight > 0) {
        // Example: with a window 800 wide and a drawable 1600 wide, window x 101 becomes 202; a
        // zero window size leaves the point as it is.
        x = x * scale.drawableWidth / scale.windowWidth;
        y = y * scale.drawableHeight / scale.windowHeight;
    }
    // floor keeps a fractional position in the pixel it lies in, including negative positions.
    return PackPoint(int(std::floor(x)), int(std::floor(y)));
}

uint64_t SdlInputTranslator::MouseKeys(uint32_t buttonState) const {
    uint64_t keys = 0;
    if (buttonState & SDL_BUTTON_LMASK) {
        keys |= kMouseKeyLeft;
    }
    if (buttonState & SDL_BUTTON_RMASK) {
        keys |= kMouseKeyRight;
    }
    if (buttonState & SDL_BUTTON_MMASK) {
        keys |= kMouseKeyMiddle;
    }
    if (buttonState & SDL_BUTTON_X1MASK) {
        keys |= kMouseKeyExtra1;
    }
    if (buttonState & SDL_BUTTON_X2MASK) {
        keys |= kMouseKeyExtra2;
    }
    // Modifiers are read from SDL's state now, not from any event, unlike the buttons passed in.
    const SDL_Keymod modifiers = SDL_GetModState();
    if (modifiers & KMOD_SHIFT) {
        keys |= kMouseKeyShift;
    }
    if (modifiers & KMOD_CTRL) {
        keys |= kMouseKeyControl;
    }
    return keys;
}

bool PostWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    const uint32_t type = PostedEventType();
    if (type == uint32_t(-1)) {
        return false;
    }
    SDL_Event event;
    SDL_zero(event);
    event.user.type = type;
    event.user.code = int32_t(message);
    // The 64-bit wParam and the signed lParam ride in the two pointers; intptr_t keeps a negative
    // lParam intact.
    event.user.data1 = reinterpret_cast<void*>(static_cast<uintptr_t>(wParam));
    event.user.data2 = reinterpret_cast<void*>(static_cast<intptr_t>(lParam));
    return SDL_PushEvent(&event) == 1;
}

std::optional<WindowMessage> PostedWindowMessage(const SDL_Event& event) {
    const uint32_t type = PostedEventType();
    // Events of any other type, and every event if registration failed, yield nothing.
    if (type == uint32_t(-1) || event.type != type) {
        return std::nullopt;
    }
    return WindowMessage{uint32_t(event.user.code),
                         uint64_t(reinterpret_cast<uintptr_t>(event.user.data1)),
                         int64_t(reinterpret_cast<intptr_t>(event.user.data2))};
}

bool SdlInputTranslator::IsModifierDown(uint8_t virtualKey) const {
    // These are the stored bits of the last key event, so a Ctrl pressed and released before its
    // queued event is handled still counts; KMOD_ALT, KMOD_CTRL and KMOD_SHIFT cover both sides.
    const uint16_t modifiers = keyEventModifiers_;
    switch (virtualKey) {
        case vk::kMenu:
            return (modifiers & KMOD_ALT) != 0;
        case vk::kControl:
            return (modifiers & KMOD_CTRL) != 0;
        case vk::kShift:
            return (modifiers & KMOD_SHIFT) != 0;
        default:
            return false;
    }
}

}  // namespace hexar::platform
