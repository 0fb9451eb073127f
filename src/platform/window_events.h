#pragma once

#include <SDL_keyboard.h>

#include <cstdint>
#include <variant>

// What the main window hears from SDL, as typed events: input for the video view (keys, the
// pointer, focus) and the window's own changes. Points are in drawable pixels, which differ from
// SDL's window coordinates on HiDPI screens. Keys stay SDL's: the view's input capture turns them
// into the game's key codes where it builds the records it sends.
namespace hexar::platform {

// A key pressed, auto-repeated or released. `keysym.mod` holds the modifiers as they are after
// this key changed (Alt's own press has Alt held, its release has not).
struct KeyEvent {
    SDL_Keysym keysym{};
    bool pressed = true;
    bool repeat = false;
};

// The pointer moved over the view (or outside it while a button holds it): where it is now and
// how far the device moved it.
struct PointerMotion {
    int x = 0, y = 0;
    int deltaX = 0, deltaY = 0;
};

enum class PointerButton { Left, Right, Middle, Extra1, Extra2 };

// A button pressed or released. `clicks` counts the presses of a quick series at one place (1 for
// a single press).
struct PointerButtonEvent {
    PointerButton button = PointerButton::Left;
    bool pressed = true;
    int clicks = 1;
    int x = 0, y = 0;
};

// The wheel turned or tilted, in wheel units (wm::kWheelDelta a notch; fractions of a notch add
// up over events). One of the two may be 0.
struct WheelEvent {
    int16_t vertical = 0;    // away from the user is positive
    int16_t horizontal = 0;  // to the right is positive
};

// The window gained or lost the keyboard focus.
struct FocusChange {
    bool focused = true;
};

// The pointer left the window.
struct PointerLeft {};

using InputEvent =
    std::variant<KeyEvent, PointerMotion, PointerButtonEvent, WheelEvent, FocusChange, PointerLeft>;

// The view's drawable area changed size (or came back from being minimised).
struct ViewResized {
    int width = 0, height = 0;
};

// The user asked to close the window (its close button, or the window manager).
struct CloseRequested {};

using WindowEvent = std::variant<InputEvent, ViewResized, CloseRequested>;

}  // namespace hexar::platform
