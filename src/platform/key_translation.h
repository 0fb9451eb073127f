#pragma once

#include <SDL_keyboard.h>

#include <cstdint>

// The local keyboard as the remote game knows it: SDL's keys become the virtual-key codes of
// input/key_codes.h and the PS/2 set-1 scan codes of raw keyboard records. Keys are named by
// their position, as on a US layout, so a game's key bindings do not move with the local layout.
namespace hexar::platform {

// The scan code a key sends, PS/2 set 1, split as raw keyboard records carry it.
struct ScanCode {
    uint16_t makeCode = 0;  // without prefix; 0 when the key has none
    uint16_t prefix = 0;    // rawinput::kKeyE0, rawinput::kKeyE1 or 0
};

// The virtual-key code of a key, as key messages carry it: Shift, Control and Alt are the
// generic vk::kShift, vk::kControl and vk::kMenu for either side. The keypad's digits and
// decimal point are the editing and arrow keys while Num Lock is off. 0 for keys without one.
uint8_t VirtualKeyFromScancode(SDL_Scancode scancode, bool numLockOn);

// The virtual-key code of an SDL key event's key: by scan code, or by the key code for keys SDL
// could not place (letters and digits only). Num Lock is read from the event's modifiers.
uint8_t VirtualKeyFromKeysym(const SDL_Keysym& keysym);

// The scan code of raw keyboard records (Pause is E1 1D; Num Lock is 45 without prefix).
ScanCode RawScanCode(SDL_Scancode scancode);

}  // namespace hexar::platform
