/*
 * Checks the key translation functions. VirtualKeyFromScancode and VirtualKeyFromKeysym give a
 * virtual key by physical key position, and RawScanCode gives the make code with its E0 or E1
 * prefix. MappedRawKey takes a raw keyboard record filled from those two back to a left-side or
 * right-side modifier code. Each test is a table of cases run through one function, with the
 * scancode shown in the failure message.
 */
#include "platform/key_translation.h"

#include <gtest/gtest.h>

#include "input/key_codes.h"
#include "input/key_mapping.h"
#include "input/raw_input_layout.h"

namespace hexar::platform {
namespace {

// Prefix values as RawScanCode returns them; the same values are stored unchanged in a raw
// record's flags.
constexpr uint16_t E0 = rawinput::kKeyE0;
constexpr uint16_t E1 = rawinput::kKeyE1;

TEST(KeyTranslationTest, VirtualKeysByPosition) {
    struct Case {
        SDL_Scancode scancode;
        bool numLock;
        uint8_t expected;
    };
    // The numLock flag changes only the keypad keys listed here: with it off, KP_8 gives Up, KP_5
    // Clear and KP_PERIOD Delete, while KP_DIVIDE gives its numpad code either way. Function keys
    // run consecutively from F1 at 0x70, so F10 is 0x79 and F24 is 0x70 + 23 = 0x87. Keys with no
    // code, such as AGAIN, give 0, and so does SDL_NUM_SCANCODES, which is one past SDL's last
    // scancode.
    const Case cases[] = {
        {SDL_SCANCODE_A, true, 'A'},
        {SDL_SCANCODE_Q, true, 'Q'},
        {SDL_SCANCODE_Z, true, 'Z'},
        {SDL_SCANCODE_1, true, '1'},
        {SDL_SCANCODE_0, true, '0'},
        {SDL_SCANCODE_F1, true, 0x70},
        {SDL_SCANCODE_F10, true, 0x79},
        {SDL_SCANCODE_F12, true, 0x7B},
        {SDL_SCANCODE_F13, true, 0x7C},
        {SDL_SCANCODE_F24, true, 0x87},
        {SDL_SCANCODE_RETURN, true, vk::kReturn},
        {SDL_SCANCODE_KP_ENTER, true, vk::kReturn},
        {SDL_SCANCODE_SPACE, true, vk::kSpace},
        {SDL_SCANCODE_UP, true, vk::kUp},
        {SDL_SCANCODE_INSERT, true, vk::kInsert},
        {SDL_SCANCODE_DELETE, true, vk::kDelete},
        {SDL_SCANCODE_PAUSE, true, vk::kPause},
        {SDL_SCANCODE_NUMLOCKCLEAR, true, vk::kNumLock},
        // Keypad: digits with Num Lock on, editing keys with it off.
        {SDL_SCANCODE_KP_0, true, vk::kNumpad0},
        {SDL_SCANCODE_KP_8, true, vk::kNumpad0 + 8},
        {SDL_SCANCODE_KP_8, false, vk::kUp},
        {SDL_SCANCODE_KP_5, false, vk::kClear},
        {SDL_SCANCODE_KP_0, false, vk::kInsert},
        {SDL_SCANCODE_KP_PERIOD, true, vk::kNumpadDecimal},
        {SDL_SCANCODE_KP_PERIOD, false, vk::kDelete},
        {SDL_SCANCODE_KP_DIVIDE, false, vk::kNumpadDivide},
        // Modifiers: the generic codes for either side.
        {SDL_SCANCODE_LSHIFT, true, vk::kShift},
        {SDL_SCANCODE_RSHIFT, true, vk::kShift},
        {SDL_SCANCODE_LCTRL, true, vk::kControl},
        {SDL_SCANCODE_RCTRL, true, vk::kControl},
        {SDL_SCANCODE_LALT, true, vk::kMenu},
        {SDL_SCANCODE_RALT, true, vk::kMenu},
        {SDL_SCANCODE_LGUI, true, vk::kLeftWindows},
        {SDL_SCANCODE_RGUI, true, vk::kRightWindows},
        // Punctuation, named by the US layout.
        {SDL_SCANCODE_SEMICOLON, true, vk::kSemicolon},
        {SDL_SCANCODE_GRAVE, true, vk::kGrave},
        {SDL_SCANCODE_BACKSLASH, true, vk::kBackslash},
        {SDL_SCANCODE_NONUSBACKSLASH, true, vk::kNonUsBackslash},
        {SDL_SCANCODE_MUTE, true, vk::kVolumeMute},
        // Keys without a code, and values outside SDL's range.
        {SDL_SCANCODE_UNKNOWN, true, 0},
        {SDL_SCANCODE_AGAIN, true, 0},
        {SDL_Scancode(SDL_NUM_SCANCODES), true, 0},
    };
    for (const Case& c : cases) {
        // Compared as int so a failure prints numbers rather than characters.
        EXPECT_EQ(int(VirtualKeyFromScancode(c.scancode, c.numLock)), int(c.expected))
            << "scancode " << int(c.scancode) << " numLock " << c.numLock;
    }
}

TEST(KeyTranslationTest, KeysymUsesNumLockAndFallsBackToTheKeyCode) {
    // numLock comes from the KMOD_NUM bit of mod: the same KP_4 gives the numpad 4 code with the
    // bit and Left without it.
    SDL_Keysym keypad{SDL_SCANCODE_KP_4, SDLK_KP_4, KMOD_NUM, 0};
    EXPECT_EQ(VirtualKeyFromKeysym(keypad), vk::kNumpad0 + 4);
    keypad.mod = KMOD_NONE;
    EXPECT_EQ(VirtualKeyFromKeysym(keypad), vk::kLeft);

    // SDL could not place the key; its character still names letters and digits.
    EXPECT_EQ(VirtualKeyFromKeysym({SDL_SCANCODE_UNKNOWN, SDLK_q, KMOD_NONE, 0}), 'Q');
    // When the scancode is unknown, the key code decides: lowercase q gives 'Q', a digit gives
    // itself, and a character such as '+' gives 0.
    EXPECT_EQ(VirtualKeyFromKeysym({SDL_SCANCODE_UNKNOWN, SDLK_7, KMOD_NONE, 0}), '7');
    EXPECT_EQ(VirtualKeyFromKeysym({SDL_SCANCODE_UNKNOWN, SDLK_PLUS, KMOD_NONE, 0}), 0);
}

TEST(KeyTranslationTest, RawScanCodes) {
    struct Case {
        SDL_Scancode scancode;
        uint16_t makeCode;
        uint16_t prefix;
    };
    // The E0 prefix separates keys that share a make code: right Ctrl and right Alt from the left
    // ones, keypad Enter from Return, Up and Delete from keypad 8 and keypad period, keypad divide
    // from slash, and Print Screen from keypad multiply. Right Shift has its own make code
    // instead, 0x36 against 0x2A. Pause is 0x1D with E1, and F11 jumps to 0x57 after F10's 0x44.
    // UNKNOWN gives make code 0 and prefix 0.
    const Case cases[] = {
        {SDL_SCANCODE_ESCAPE, 0x01, 0},
        {SDL_SCANCODE_A, 0x1E, 0},
        {SDL_SCANCODE_M, 0x32, 0},
        {SDL_SCANCODE_1, 0x02, 0},
        {SDL_SCANCODE_0, 0x0B, 0},
        {SDL_SCANCODE_F10, 0x44, 0},
        {SDL_SCANCODE_F11, 0x57, 0},
        {SDL_SCANCODE_F24, 0x76, 0},
        {SDL_SCANCODE_RETURN, 0x1C, 0},
        {SDL_SCANCODE_KP_ENTER, 0x1C, E0},
        {SDL_SCANCODE_LCTRL, 0x1D, 0},
        {SDL_SCANCODE_RCTRL, 0x1D, E0},
        {SDL_SCANCODE_LALT, 0x38, 0},
        {SDL_SCANCODE_RALT, 0x38, E0},
        {SDL_SCANCODE_LSHIFT, 0x2A, 0},
        {SDL_SCANCODE_RSHIFT, 0x36, 0},
        {SDL_SCANCODE_UP, 0x48, E0},
        {SDL_SCANCODE_KP_8, 0x48, 0},
        {SDL_SCANCODE_DELETE, 0x53, E0},
        {SDL_SCANCODE_KP_PERIOD, 0x53, 0},
        {SDL_SCANCODE_KP_DIVIDE, 0x35, E0},
        {SDL_SCANCODE_SLASH, 0x35, 0},
        {SDL_SCANCODE_PRINTSCREEN, 0x37, E0},
        {SDL_SCANCODE_KP_MULTIPLY, 0x37, 0},
        {SDL_SCANCODE_PAUSE, 0x1D, E1},
        {SDL_SCANCODE_NUMLOCKCLEAR, 0x45, 0},
        {SDL_SCANCODE_LGUI, 0x5B, E0},
        {SDL_SCANCODE_UNKNOWN, 0, 0},
    };
    for (const Case& c : cases) {
        const ScanCode code = RawScanCode(c.scancode);
        EXPECT_EQ(code.makeCode, c.makeCode) << "scancode " << int(c.scancode);
        EXPECT_EQ(code.prefix, c.prefix) << "scancode " << int(c.scancode);
    }
}

// The game tells left from right modifiers by the raw record's scan code and prefix.
TEST(KeyTranslationTest, RawRecordsOfModifiersMapToTheirSide) {
    // vKey in each record is the generic Shift, Control or Menu code, so the side must come from
    // the make code and flags: Shift by its two make codes, Control and Alt by the E0 flag.
    const std::pair<SDL_Scancode, uint32_t> cases[] = {
        {SDL_SCANCODE_LSHIFT, vk::kLeftShift},  {SDL_SCANCODE_RSHIFT, vk::kRightShift},
        {SDL_SCANCODE_LCTRL, vk::kLeftControl}, {SDL_SCANCODE_RCTRL, vk::kRightControl},
        {SDL_SCANCODE_LALT, vk::kLeftMenu},     {SDL_SCANCODE_RALT, vk::kRightMenu},
    };
    for (const auto& [scancode, sided] : cases) {
        const ScanCode code = RawScanCode(scancode);
        rawinput::RawKeyboard keyboard{};
        keyboard.makeCode = code.makeCode;
        // The prefix is stored as the flags unchanged, as for a key press.
        keyboard.flags = code.prefix;
        keyboard.vKey = VirtualKeyFromScancode(scancode, true);
        EXPECT_EQ(MappedRawKey(keyboard), sided) << "scancode " << int(scancode);
    }
}

}  // namespace
}  // namespace hexar::platform
