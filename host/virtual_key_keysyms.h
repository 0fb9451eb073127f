#pragma once

// The protocol's virtual-key codes (input/key_codes.h) as X keysyms, for
// playing received keys into an X display. Letters map to their lower-case
// keysyms and punctuation to the unshifted symbol of a US layout: the key,
// not the character, is pressed, and the Shift the client sends with it
// does the rest.

#include <cstdint>

namespace qorvan::host {

// The keysym of `virtualKey`, or 0 (NoSymbol) for a code with no key.
unsigned long KeysymForVirtualKey(uint32_t virtualKey);

}  // namespace qorvan::host
