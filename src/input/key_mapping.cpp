/*
 * Turns a raw keyboard record into the key code sent on, replacing the generic Shift, Control and
 * Alt codes with left or right codes taken from the scan code and the E0 flag.
 */
#include "input/key_mapping.h"

#include "input/key_codes.h"

namespace hexar {
namespace {

// Scan codes of the modifier keys, PS/2 set 1.
constexpr uint16_t kScanLeftShift = 0x2A;
constexpr uint16_t kScanRightShift = 0x36;
constexpr uint16_t kScanControl = 0x1D;
constexpr uint16_t kScanAlt = 0x38;

}  // namespace

uint32_t ModifierKeyFromScanCode(uint16_t makeCode) {
    switch (makeCode) {
        case kScanLeftShift:
            return vk::kLeftShift;
        case kScanRightShift:
            return vk::kRightShift;
        case kScanControl:
            return vk::kLeftControl;
        case kScanAlt:
            return vk::kLeftMenu;
        default:
            return 0;
    }
}

uint32_t MappedRawKey(const rawinput::RawKeyboard& keyboard) {
    uint32_t key = keyboard.vKey;
    if (key == vk::kShift || key == vk::kControl || key == vk::kMenu) {
        // A generic modifier whose scan code is not one of the four listed becomes 0.
        key = ModifierKeyFromScanCode(keyboard.makeCode);
        if (keyboard.flags & rawinput::kKeyE0) {
            // Only Control and Alt need the E0 check: right Shift has its own scan code, 0x36.
            if (key == vk::kLeftControl) {
                key = vk::kRightControl;
            } else if (key == vk::kLeftMenu) {
                key = vk::kRightMenu;
            }
        }
    }
    // Codes of 256 or more become 0.
    return key < 256 ? key : 0;
}

}  // namespace hexar
