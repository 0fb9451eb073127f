/*
 * Translates SDL scancodes into the virtual-key codes and set-1 scan codes the game reads. The
 * kKeys rows and the Num Lock-off keypad overrides are folded at compile time into kKeyTable, with
 * one KeyInfo per SDL scancode. Every lookup goes through InfoOf, which rejects scancodes outside
 * the table. Scancodes with no row keep a zero virtual key and a default ScanCode.
 * VirtualKeyFromKeysym adds a fallback on the key's symbol for letters and digits the position
 * table does not know.
 */
#include "platform/key_translation.h"

#include <array>

#include "input/key_codes.h"
#include "input/raw_input_layout.h"

namespace hexar::platform {
namespace {

// Short aliases that keep the table's prefix column narrow; rows without a prefix carry 0 there.
constexpr uint16_t E0 = rawinput::kKeyE0;
constexpr uint16_t E1 = rawinput::kKeyE1;

// One row of kKeys: an SDL scancode together with the virtual key, make code and prefix that
// BuildKeyTable stores for it.
struct KeyEntry {
    SDL_Scancode scancode;
    uint8_t virtualKey;
    uint16_t makeCode;
    uint16_t prefix;
};

// Codes without a name in input/key_codes.h.
constexpr uint8_t kBrowserBack = 0xA6;
// Used only in the media and application rows of kKeys, each of which carries the E0 prefix.
constexpr uint8_t kBrowserForward = 0xA7;
constexpr uint8_t kBrowserRefresh = 0xA8;
constexpr uint8_t kBrowserStop = 0xA9;
constexpr uint8_t kBrowserSearch = 0xAA;
constexpr uint8_t kBrowserFavorites = 0xAB;
constexpr uint8_t kBrowserHome = 0xAC;
constexpr uint8_t kLaunchMail = 0xB4;
constexpr uint8_t kLaunchMediaSelect = 0xB5;
constexpr uint8_t kLaunchApp1 = 0xB6;  // "My Computer"
constexpr uint8_t kLaunchApp2 = 0xB7;  // calculator

// Every key the client passes on: its virtual-key code and its set-1 scan code.
constexpr KeyEntry kKeys[] = {
    // Letters, by position.
    {SDL_SCANCODE_A, vk::Letter('A'), 0x1E, 0},
    {SDL_SCANCODE_B, vk::Letter('B'), 0x30, 0},
    {SDL_SCANCODE_C, vk::Letter('C'), 0x2E, 0},
    {SDL_SCANCODE_D, vk::Letter('D'), 0x20, 0},
    {SDL_SCANCODE_E, vk::Letter('E'), 0x12, 0},
    {SDL_SCANCODE_F, vk::Letter('F'), 0x21, 0},
    {SDL_SCANCODE_G, vk::Letter('G'), 0x22, 0},
    {SDL_SCANCODE_H, vk::Letter('H'), 0x23, 0},
    {SDL_SCANCODE_I, vk::Letter('I'), 0x17, 0},
    {SDL_SCANCODE_J, vk::Letter('J'), 0x24, 0},
    {SDL_SCANCODE_K, vk::Letter('K'), 0x25, 0},
    {SDL_SCANCODE_L, vk::Letter('L'), 0x26, 0},
    {SDL_SCANCODE_M, vk::Letter('M'), 0x32, 0},
    {SDL_SCANCODE_N, vk::Letter('N'), 0x31, 0},
    {SDL_SCANCODE_O, vk::Letter('O'), 0x18, 0},
    {SDL_SCANCODE_P, vk::Letter('P'), 0x19, 0},
    {SDL_SCANCODE_Q, vk::Letter('Q'), 0x10, 0},
    {SDL_SCANCODE_R, vk::Letter('R'), 0x13, 0},
    {SDL_SCANCODE_S, vk::Letter('S'), 0x1F, 0},
    {SDL_SCANCODE_T, vk::Letter('T'), 0x14, 0},
    {SDL_SCANCODE_U, vk::Letter('U'), 0x16, 0},
    {SDL_SCANCODE_V, vk::Letter('V'), 0x2F, 0},
    {SDL_SCANCODE_W, vk::Letter('W'), 0x11, 0},
    {SDL_SCANCODE_X, vk::Letter('X'), 0x2D, 0},
    {SDL_SCANCODE_Y, vk::Letter('Y'), 0x15, 0},
    {SDL_SCANCODE_Z, vk::Letter('Z'), 0x2C, 0},
    // Digits of the main block.
    {SDL_SCANCODE_1, vk::Digit(1), 0x02, 0},
    {SDL_SCANCODE_2, vk::Digit(2), 0x03, 0},
    {SDL_SCANCODE_3, vk::Digit(3), 0x04, 0},
    {SDL_SCANCODE_4, vk::Digit(4), 0x05, 0},
    {SDL_SCANCODE_5, vk::Digit(5), 0x06, 0},
    {SDL_SCANCODE_6, vk::Digit(6), 0x07, 0},
    {SDL_SCANCODE_7, vk::Digit(7), 0x08, 0},
    {SDL_SCANCODE_8, vk::Digit(8), 0x09, 0},
    {SDL_SCANCODE_9, vk::Digit(9), 0x0A, 0},
    {SDL_SCANCODE_0, vk::Digit(0), 0x0B, 0},
    // Main block.
    {SDL_SCANCODE_RETURN, vk::kReturn, 0x1C, 0},
    {SDL_SCANCODE_ESCAPE, vk::kEscape, 0x01, 0},
    {SDL_SCANCODE_BACKSPACE, vk::kBackspace, 0x0E, 0},
    {SDL_SCANCODE_TAB, vk::kTab, 0x0F, 0},
    {SDL_SCANCODE_SPACE, vk::kSpace, 0x39, 0},
    {SDL_SCANCODE_MINUS, vk::kMinus, 0x0C, 0},
    {SDL_SCANCODE_EQUALS, vk::kEquals, 0x0D, 0},
    {SDL_SCANCODE_LEFTBRACKET, vk::kLeftBracket, 0x1A, 0},
    {SDL_SCANCODE_RIGHTBRACKET, vk::kRightBracket, 0x1B, 0},
    {SDL_SCANCODE_BACKSLASH, vk::kBackslash, 0x2B, 0},
    // The ISO key beside Enter shares the US backslash key's scan code.
    {SDL_SCANCODE_NONUSHASH, vk::kBackslash, 0x2B, 0},
    {SDL_SCANCODE_SEMICOLON, vk::kSemicolon, 0x27, 0},
    {SDL_SCANCODE_APOSTROPHE, vk::kApostrophe, 0x28, 0},
    {SDL_SCANCODE_GRAVE, vk::kGrave, 0x29, 0},
    {SDL_SCANCODE_COMMA, vk::kComma, 0x33, 0},
    {SDL_SCANCODE_PERIOD, vk::kPeriod, 0x34, 0},
    {SDL_SCANCODE_SLASH, vk::kSlash, 0x35, 0},
    {SDL_SCANCODE_NONUSBACKSLASH, vk::kNonUsBackslash, 0x56, 0},
    {SDL_SCANCODE_CAPSLOCK, vk::kCapsLock, 0x3A, 0},
    // Function keys.
    {SDL_SCANCODE_F1, vk::FunctionKey(1), 0x3B, 0},
    {SDL_SCANCODE_F2, vk::FunctionKey(2), 0x3C, 0},
    {SDL_SCANCODE_F3, vk::FunctionKey(3), 0x3D, 0},
    {SDL_SCANCODE_F4, vk::FunctionKey(4), 0x3E, 0},
    {SDL_SCANCODE_F5, vk::FunctionKey(5), 0x3F, 0},
    {SDL_SCANCODE_F6, vk::FunctionKey(6), 0x40, 0},
    {SDL_SCANCODE_F7, vk::FunctionKey(7), 0x41, 0},
    {SDL_SCANCODE_F8, vk::FunctionKey(8), 0x42, 0},
    {SDL_SCANCODE_F9, vk::FunctionKey(9), 0x43, 0},
    {SDL_SCANCODE_F10, vk::FunctionKey(10), 0x44, 0},
    {SDL_SCANCODE_F11, vk::FunctionKey(11), 0x57, 0},
    {SDL_SCANCODE_F12, vk::FunctionKey(12), 0x58, 0},
    {SDL_SCANCODE_F13, vk::FunctionKey(13), 0x64, 0},
    {SDL_SCANCODE_F14, vk::FunctionKey(14), 0x65, 0},
    {SDL_SCANCODE_F15, vk::FunctionKey(15), 0x66, 0},
    {SDL_SCANCODE_F16, vk::FunctionKey(16), 0x67, 0},
    {SDL_SCANCODE_F17, vk::FunctionKey(17), 0x68, 0},
    {SDL_SCANCODE_F18, vk::FunctionKey(18), 0x69, 0},
    {SDL_SCANCODE_F19, vk::FunctionKey(19), 0x6A, 0},
    {SDL_SCANCODE_F20, vk::FunctionKey(20), 0x6B, 0},
    {SDL_SCANCODE_F21, vk::FunctionKey(21), 0x6C, 0},
    {SDL_SCANCODE_F22, vk::FunctionKey(22), 0x6D, 0},
    {SDL_SCANCODE_F23, vk::FunctionKey(23), 0x6E, 0},
    {SDL_SCANCODE_F24, vk::FunctionKey(24), 0x76, 0},
    // Editing and navigation block.
    {SDL_SCANCODE_PRINTSCREEN, vk::kPrintScreen, 0x37, E0},
    {SDL_SCANCODE_SCROLLLOCK, vk::kScrollLock, 0x46, 0},
    {SDL_SCANCODE_PAUSE, vk::kPause, 0x1D, E1},
    {SDL_SCANCODE_INSERT, vk::kInsert, 0x52, E0},
    {SDL_SCANCODE_HOME, vk::kHome, 0x47, E0},
    {SDL_SCANCODE_PAGEUP, vk::kPageUp, 0x49, E0},
    {SDL_SCANCODE_DELETE, vk::kDelete, 0x53, E0},
    {SDL_SCANCODE_END, vk::kEnd, 0x4F, E0},
    {SDL_SCANCODE_PAGEDOWN, vk::kPageDown, 0x51, E0},
    {SDL_SCANCODE_RIGHT, vk::kRight, 0x4D, E0},
    {SDL_SCANCODE_LEFT, vk::kLeft, 0x4B, E0},
    {SDL_SCANCODE_DOWN, vk::kDown, 0x50, E0},
    {SDL_SCANCODE_UP, vk::kUp, 0x48, E0},
    // Keypad (the digits with Num Lock on; see kKeypadWithoutNumLock).
    {SDL_SCANCODE_NUMLOCKCLEAR, vk::kNumLock, 0x45, 0},
    {SDL_SCANCODE_KP_DIVIDE, vk::kNumpadDivide, 0x35, E0},
    {SDL_SCANCODE_KP_MULTIPLY, vk::kNumpadMultiply, 0x37, 0},
    {SDL_SCANCODE_KP_MINUS, vk::kNumpadSubtract, 0x4A, 0},
    {SDL_SCANCODE_KP_PLUS, vk::kNumpadAdd, 0x4E, 0},
    {SDL_SCANCODE_KP_ENTER, vk::kReturn, 0x1C, E0},
    {SDL_SCANCODE_KP_1, vk::kNumpad0 + 1, 0x4F, 0},
    {SDL_SCANCODE_KP_2, vk::kNumpad0 + 2, 0x50, 0},
    {SDL_SCANCODE_KP_3, vk::kNumpad0 + 3, 0x51, 0},
    {SDL_SCANCODE_KP_4, vk::kNumpad0 + 4, 0x4B, 0},
    {SDL_SCANCODE_KP_5, vk::kNumpad0 + 5, 0x4C, 0},
    {SDL_SCANCODE_KP_6, vk::kNumpad0 + 6, 0x4D, 0},
    {SDL_SCANCODE_KP_7, vk::kNumpad0 + 7, 0x47, 0},
    {SDL_SCANCODE_KP_8, vk::kNumpad0 + 8, 0x48, 0},
    {SDL_SCANCODE_KP_9, vk::kNumpad0 + 9, 0x49, 0},
    {SDL_SCANCODE_KP_0, vk::kNumpad0, 0x52, 0},
    {SDL_SCANCODE_KP_PERIOD, vk::kNumpadDecimal, 0x53, 0},
    {SDL_SCANCODE_KP_COMMA, vk::kNumpadSeparator, 0x7E, 0},
    // Modifiers: one code for either side; the scan code tells them apart.
    {SDL_SCANCODE_LCTRL, vk::kControl, 0x1D, 0},
    {SDL_SCANCODE_LSHIFT, vk::kShift, 0x2A, 0},
    {SDL_SCANCODE_LALT, vk::kMenu, 0x38, 0},
    {SDL_SCANCODE_LGUI, vk::kLeftWindows, 0x5B, E0},
    {SDL_SCANCODE_RCTRL, vk::kControl, 0x1D, E0},
    {SDL_SCANCODE_RSHIFT, vk::kShift, 0x36, 0},
    {SDL_SCANCODE_RALT, vk::kMenu, 0x38, E0},
    {SDL_SCANCODE_RGUI, vk::kRightWindows, 0x5C, E0},
    {SDL_SCANCODE_APPLICATION, vk::kApplications, 0x5D, E0},
    // Asian keyboards.
    {SDL_SCANCODE_INTERNATIONAL1, vk::kNonUsBackslash, 0x73, 0},  // Ro
    {SDL_SCANCODE_INTERNATIONAL2, vk::kKana, 0x70, 0},
    {SDL_SCANCODE_INTERNATIONAL3, vk::kBackslash, 0x7D, 0},  // Yen
    {SDL_SCANCODE_INTERNATIONAL4, vk::kConvert, 0x79, 0},
    {SDL_SCANCODE_INTERNATIONAL5, vk::kNonConvert, 0x7B, 0},
    {SDL_SCANCODE_LANG1, vk::kKana, 0x72, 0},   // Hangul: same code as Kana
    {SDL_SCANCODE_LANG2, vk::kKanji, 0x71, 0},  // Hanja: same code as Kanji
    // Media and application keys.
    {SDL_SCANCODE_MUTE, vk::kVolumeMute, 0x20, E0},
    {SDL_SCANCODE_VOLUMEDOWN, vk::kVolumeDown, 0x2E, E0},
    {SDL_SCANCODE_VOLUMEUP, vk::kVolumeUp, 0x30, E0},
    {SDL_SCANCODE_AUDIOMUTE, vk::kVolumeMute, 0x20, E0},
    {SDL_SCANCODE_AUDIONEXT, vk::kMediaNextTrack, 0x19, E0},
    {SDL_SCANCODE_AUDIOPREV, vk::kMediaPreviousTrack, 0x10, E0},
    {SDL_SCANCODE_AUDIOSTOP, vk::kMediaStop, 0x24, E0},
    {SDL_SCANCODE_AUDIOPLAY, vk::kMediaPlayPause, 0x22, E0},
    {SDL_SCANCODE_MEDIASELECT, kLaunchMediaSelect, 0x6D, E0},
    {SDL_SCANCODE_MAIL, kLaunchMail, 0x6C, E0},
    {SDL_SCANCODE_CALCULATOR, kLaunchApp2, 0x21, E0},
    {SDL_SCANCODE_COMPUTER, kLaunchApp1, 0x6B, E0},
    {SDL_SCANCODE_AC_SEARCH, kBrowserSearch, 0x65, E0},
    {SDL_SCANCODE_AC_HOME, kBrowserHome, 0x32, E0},
    {SDL_SCANCODE_AC_BACK, kBrowserBack, 0x6A, E0},
    {SDL_SCANCODE_AC_FORWARD, kBrowserForward, 0x69, E0},
    {SDL_SCANCODE_AC_STOP, kBrowserStop, 0x68, E0},
    {SDL_SCANCODE_AC_REFRESH, kBrowserRefresh, 0x67, E0},
    {SDL_SCANCODE_AC_BOOKMARKS, kBrowserFavorites, 0x66, E0},
    {SDL_SCANCODE_SLEEP, vk::kSleep, 0x5F, E0},
    {SDL_SCANCODE_HELP, vk::kHelp, 0, 0},
    {SDL_SCANCODE_EXECUTE, vk::kExecute, 0, 0},
    {SDL_SCANCODE_SELECT, vk::kSelect, 0, 0},
};

// The keypad keys that act as editing keys while Num Lock is off; their scan codes stay those
// of the keypad, without prefix, which is how the game tells them from the editing block.
constexpr std::pair<SDL_Scancode, uint8_t> kKeypadWithoutNumLock[] = {
    {SDL_SCANCODE_KP_0, vk::kInsert},      {SDL_SCANCODE_KP_1, vk::kEnd},
    {SDL_SCANCODE_KP_2, vk::kDown},        {SDL_SCANCODE_KP_3, vk::kPageDown},
    {SDL_SCANCODE_KP_4, vk::kLeft},        {SDL_SCANCODE_KP_5, vk::kClear},
    {SDL_SCANCODE_KP_6, vk::kRight},       {SDL_SCANCODE_KP_7, vk::kHome},
    {SDL_SCANCODE_KP_8, vk::kUp},          {SDL_SCANCODE_KP_9, vk::kPageUp},
    {SDL_SCANCODE_KP_PERIOD, vk::kDelete},
};

// Per-scancode result: virtualKeyWithoutNumLock equals virtualKey except for the keypad keys
// listed in kKeypadWithoutNumLock.
struct KeyInfo {
    // 0 means the scancode has no row in kKeys.
    uint8_t virtualKey = 0;
    uint8_t virtualKeyWithoutNumLock = 0;
    // Filled from a row's make code and prefix; left default-constructed for scancodes with no
    // row.
    ScanCode scanCode;
};

using KeyTable = std::array<KeyInfo, SDL_NUM_SCANCODES>;

// The first loop fills every listed scancode, copying its virtual key into both fields. The second
// loop must run after it, since it overrides only the Num Lock-off field. Example: KP_7 gets
// kNumpad0 + 7 from the first loop, then kHome as its Num Lock-off key, while its scan code stays
// 0x47 without prefix. If a scancode appeared twice in kKeys, the later row would win.
constexpr KeyTable BuildKeyTable() {
    KeyTable table{};
    for (const KeyEntry& entry : kKeys) {
        // Indexed by the SDL scancode value, so the table holds one slot per possible scancode,
        // most of them left empty.
        KeyInfo& info = table[entry.scancode];
        info.virtualKey = entry.virtualKey;
        info.virtualKeyWithoutNumLock = entry.virtualKey;
        info.scanCode = {entry.makeCode, entry.prefix};
    }
    // Only the Num Lock-off field changes; the keypad's scan codes stay as set by the first loop.
    for (const auto& [scancode, virtualKey] : kKeypadWithoutNumLock) {
        table[scancode].virtualKeyWithoutNumLock = virtualKey;
    }
    return table;
}

// Built during compilation; lookups only index the finished array.
constexpr KeyTable kKeyTable = BuildKeyTable();

const KeyInfo* InfoOf(SDL_Scancode scancode) {
    // SDL_SCANCODE_UNKNOWN, any negative value and anything at or past SDL_NUM_SCANCODES give
    // null, so callers never index outside kKeyTable.
    if (scancode <= SDL_SCANCODE_UNKNOWN || scancode >= SDL_NUM_SCANCODES) {
        return nullptr;
    }
    // A pointer into the static table, valid for the whole program.
    return &kKeyTable[scancode];
}

}  // namespace

// Returns 0 for a scancode outside the table or one without a row. Otherwise the Num Lock state
// picks between the two fields, which differ only on the keypad.
uint8_t VirtualKeyFromScancode(SDL_Scancode scancode, bool numLockOn) {
    const KeyInfo* info = InfoOf(scancode);
    if (info == nullptr) {
        return 0;
    }
    return numLockOn ? info->virtualKey : info->virtualKeyWithoutNumLock;
}

uint8_t VirtualKeyFromKeysym(const SDL_Keysym& keysym) {
    // The Num Lock bit of the modifier state selects the keypad meaning; for KP_8 with Num Lock
    // off this yields kUp. The position table is tried first, so a listed key gives the same code
    // whatever the layout prints on it.
    const uint8_t byPosition = VirtualKeyFromScancode(keysym.scancode, keysym.mod & KMOD_NUM);
    if (byPosition != 0) {
        return byPosition;
    }
    const SDL_Keycode key = keysym.sym;
    // Reached only when the scancode gives nothing; a symbol from a to z or 0 to 9 still yields
    // its letter or digit code, e.g. SDLK_c minus SDLK_a is 2, giving the letter C.
    if (key >= SDLK_a && key <= SDLK_z) {
        return vk::Letter(char('A' + (key - SDLK_a)));
    }
    if (key >= SDLK_0 && key <= SDLK_9) {
        return vk::Digit(int(key - SDLK_0));
    }
    // Anything else stays unmapped as 0.
    return 0;
}

// Returns the set-1 make code and prefix stored for the key's position, or a default ScanCode when
// the scancode is outside the table. A scancode without a row also yields the default ScanCode it
// was built with, and rows such as SDL_SCANCODE_HELP store make code 0 with prefix 0.
ScanCode RawScanCode(SDL_Scancode scancode) {
    const KeyInfo* info = InfoOf(scancode);
    return info != nullptr ? info->scanCode : ScanCode{};
}

}  // namespace hexar::platform
