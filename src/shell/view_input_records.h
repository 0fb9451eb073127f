#pragma once

#include <cstdint>

#include "input/input_records.h"
#include "input/raw_input_layout.h"
#include "platform/window_events.h"

// The view's typed input events in the game's vocabulary: virtual-key codes, the key messages the
// raw keyboard records name, raw mouse records and mouse buttons. Input capture builds the records
// it sends from these; nothing else translates keys.
namespace hexar {

// A key event as the game knows it.
struct GameKey {
    // vk:: code, by the key's position (input/key_codes.h); 0 for a key the game has no name for.
    uint8_t virtualKey = 0;
    bool pressed = true;
    // The modifiers held after this key changed.
    bool alt = false, control = false, shift = false;
    // The window system's "system" keys: Alt held without Ctrl, the Alt key itself, or F10 (the
    // menu key of old). Their records carry the system key messages, and Alt+key in game stays
    // the game's.
    bool system = false;
    // The raw keyboard record of the key (its message wm::kKeyDown, kKeyUp, kSysKeyDown or
    // kSysKeyUp).
    rawinput::RawKeyboard raw{};

    bool AllModifiers() const { return alt && control && shift; }
    bool NoModifiers() const { return !alt && !control && !shift; }
};

GameKey GameKeyOf(const platform::KeyEvent& key);

// The game's button of a pointer button (both extra buttons are its one extra button).
MouseButton GameMouseButtonOf(platform::PointerButton button);

// Every second press of a quick series is a double click, whose press the game does not get as a
// button record (only as raw input); the one after it starts a new series.
bool IsDoubleClick(const platform::PointerButtonEvent& event);

// Raw mouse records: relative motion, a button pressed or released, a wheel turned.
RawInputEvent RawMouseMotion(int deltaX, int deltaY);
RawInputEvent RawMouseButton(platform::PointerButton button, bool pressed);
RawInputEvent RawMouseWheel(int16_t delta, bool horizontal);

}  // namespace hexar
