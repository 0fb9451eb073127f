#pragma once

#include <cstdint>

#include "input/raw_input_layout.h"

namespace hexar {

// The left/right-specific modifier key of a scan code (PS/2 set 1, without prefix): left or
// right Shift, or the left Control or left Alt key (the right ones share those scan codes and
// differ only by the E0 prefix). 0 for any other scan code: only the modifiers need it.
uint32_t ModifierKeyFromScanCode(uint16_t makeCode);

// The key a raw keyboard record stands for (its mappedKey): the virtual-key code, except that
// the generic Shift, Control and Alt codes become the left or right key, as the game server
// tracks both sides separately. Codes above 255 become 0.
uint32_t MappedRawKey(const rawinput::RawKeyboard& keyboard);

}  // namespace hexar
