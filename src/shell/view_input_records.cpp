/*
 * Translates SDL key and pointer events into the game's key records and raw mouse records.
 * GameKeyOf derives everything from one key event: the virtual key, the modifier flags, whether it
 * is a system key, and the raw keyboard record with its message. The mouse helpers all go through
 * RelativeRawMouse, so motion, buttons and wheels share the relative flag. They differ only in
 * deltas, button flags and button data.
 */
#include "shell/view_input_records.h"

#include <SDL_keyboard.h>

#include "input/key_codes.h"
#include "input/window_messages.h"
#include "platform/key_translation.h"

namespace hexar {
namespace {

struct ButtonFlags {
    uint16_t down, up;
};

// Maps each pointer button to its raw down and up flags; a value outside the switch gets no flags.
ButtonFlags RawFlagsOf(platform::PointerButton button) {
    switch (button) {
        case platform::PointerButton::Left:
            return {rawinput::kMouseLeftButtonDown, rawinput::kMouseLeftButtonUp};
        case platform::PointerButton::Right:
            return {rawinput::kMouseRightButtonDown, rawinput::kMouseRightButtonUp};
        case platform::PointerButton::Middle:
            return {rawinput::kMouseMiddleButtonDown, rawinput::kMouseMiddleButtonUp};
        case platform::PointerButton::Extra1:
            return {rawinput::kMouseButton4Down, rawinput::kMouseButton4Up};
        case platform::PointerButton::Extra2:
            return {rawinput::kMouseButton5Down, rawinput::kMouseButton5Up};
    }
    return {0, 0};
}

// Every raw mouse record SDL gives rise to is relative: motion, buttons or a wheel.
RawInputEvent RelativeRawMouse(int deltaX, int deltaY, uint16_t buttonFlags, uint16_t buttonData) {
    rawinput::RawMouse mouse{};
    mouse.flags = rawinput::kMouseMoveRelative;
    mouse.lastX = deltaX;
    mouse.lastY = deltaY;
    mouse.buttonFlags = buttonFlags;
    mouse.buttonData = buttonData;
    return MakeRawMouseEvent(mouse);
}

}  // namespace

GameKey GameKeyOf(const platform::KeyEvent& key) {
    GameKey game;
    game.virtualKey = platform::VirtualKeyFromKeysym(key.keysym);
    game.pressed = key.pressed;
    // SDL's modifiers are those after this key changed, as the window system's Alt context is.
    game.alt = (key.keysym.mod & KMOD_ALT) != 0;
    game.control = (key.keysym.mod & KMOD_CTRL) != 0;
    game.shift = (key.keysym.mod & KMOD_SHIFT) != 0;
    // For example, Alt+A is a system key and Ctrl+Alt+A is not, because Ctrl is held. F10 and the
    // key coded vk::kMenu always are.
    game.system = game.virtualKey == vk::kMenu || game.virtualKey == vk::FunctionKey(10) ||
                  (game.alt && !game.control);

    const platform::ScanCode scanCode = platform::RawScanCode(key.keysym.scancode);
    game.raw.makeCode = scanCode.makeCode;
    // The scan code's prefix bits are combined with the make or break flag of this transition.
    game.raw.flags =
        uint16_t(scanCode.prefix | (key.pressed ? rawinput::kKeyMake : rawinput::kKeyBreak));
    game.raw.vKey = game.virtualKey;
    if (key.pressed) {
        game.raw.message = game.system ? wm::kSysKeyDown : wm::kKeyDown;
    } else {
        game.raw.message = game.system ? wm::kSysKeyUp : wm::kKeyUp;
    }
    return game;
}

MouseButton GameMouseButtonOf(platform::PointerButton button) {
    switch (button) {
        case platform::PointerButton::Left:
            return MouseButton::Left;
        case platform::PointerButton::Right:
            return MouseButton::Right;
        case platform::PointerButton::Middle:
            return MouseButton::Middle;
        case platform::PointerButton::Extra1:
        case platform::PointerButton::Extra2:
            return MouseButton::Extra;
    }
    // Reached only for a value outside the listed buttons, which then counts as Left.
    return MouseButton::Left;
}

bool IsDoubleClick(const platform::PointerButtonEvent& event) {
    // Clicks 2, 4 and 6 of a series are double clicks while click 3 is not, so a triple click
    // yields one double click. Releases never count.
    return event.pressed && event.clicks >= 2 && event.clicks % 2 == 0;
}

RawInputEvent RawMouseMotion(int deltaX, int deltaY) {
    return RelativeRawMouse(deltaX, deltaY, 0, 0);
}

RawInputEvent RawMouseButton(platform::PointerButton button, bool pressed) {
    const ButtonFlags flags = RawFlagsOf(button);
    // A button record carries no motion: both deltas are 0 and only the down or up flag is set.
    return RelativeRawMouse(0, 0, pressed ? flags.down : flags.up, 0);
}

RawInputEvent RawMouseWheel(int16_t delta, bool horizontal) {
    // The signed delta is stored as its 16-bit pattern, so -120 becomes 65416 in buttonData.
    return RelativeRawMouse(0, 0,
                            horizontal ? rawinput::kMouseHorizontalWheel : rawinput::kMouseWheel,
                            uint16_t(delta));
}

}  // namespace hexar
