/*
 * Builds a 256-entry table, at compile time, from the protocol's virtual-key codes to X keysyms
 * and looks codes up in it. BuildTable first copies the kKeys pairs. It then fills the digit,
 * keypad-digit, letter and function-key ranges by offsets from the first keysym of each run. Codes
 * given no entry stay 0, which is NoSymbol. For a code set twice, the later write wins.
 */
#include "host/virtual_key_keysyms.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>

#include "input/key_codes.h"

namespace qorvan::host {
namespace {

namespace vk = hexar::vk;

// Virtual-key codes fit in a byte, which is what lets BuildTable use a 256-slot array.
struct KeyPair {
    uint8_t virtualKey;
    unsigned long keysym;
};

// Every key but the letters, digits, keypad digits and function keys, which
// are ranges (below). The generic Shift, Control and Alt codes, which the
// client sends for either side, press the left one.
constexpr KeyPair kKeys[] = {
    {vk::kBackspace, XK_BackSpace},
    {vk::kTab, XK_Tab},
    {vk::kClear, XK_Clear},
    {vk::kReturn, XK_Return},
    {vk::kShift, XK_Shift_L},
    {vk::kControl, XK_Control_L},
    {vk::kMenu, XK_Alt_L},
    {vk::kPause, XK_Pause},
    {vk::kCapsLock, XK_Caps_Lock},
    {vk::kKana, XK_Kana_Lock},
    {vk::kKanji, XK_Kanji},
    {vk::kEscape, XK_Escape},
    {vk::kConvert, XK_Henkan},
    {vk::kNonConvert, XK_Muhenkan},
    {vk::kSpace, XK_space},
    {vk::kPageUp, XK_Prior},
    {vk::kPageDown, XK_Next},
    {vk::kEnd, XK_End},
    {vk::kHome, XK_Home},
    {vk::kLeft, XK_Left},
    {vk::kUp, XK_Up},
    {vk::kRight, XK_Right},
    {vk::kDown, XK_Down},
    {vk::kSelect, XK_Select},
    {vk::kPrint, XK_Print},
    {vk::kExecute, XK_Execute},
    {vk::kPrintScreen, XK_Print},
    {vk::kInsert, XK_Insert},
    {vk::kDelete, XK_Delete},
    {vk::kHelp, XK_Help},
    {vk::kLeftWindows, XK_Super_L},
    {vk::kRightWindows, XK_Super_R},
    {vk::kApplications, XK_Menu},
    {vk::kSleep, XF86XK_Sleep},
    {vk::kNumpadMultiply, XK_KP_Multiply},
    {vk::kNumpadAdd, XK_KP_Add},
    {vk::kNumpadSeparator, XK_KP_Separator},
    {vk::kNumpadSubtract, XK_KP_Subtract},
    {vk::kNumpadDecimal, XK_KP_Decimal},
    {vk::kNumpadDivide, XK_KP_Divide},
    {vk::kNumLock, XK_Num_Lock},
    {vk::kScrollLock, XK_Scroll_Lock},
    {vk::kLeftShift, XK_Shift_L},
    {vk::kRightShift, XK_Shift_R},
    {vk::kLeftControl, XK_Control_L},
    {vk::kRightControl, XK_Control_R},
    {vk::kLeftMenu, XK_Alt_L},
    {vk::kRightMenu, XK_Alt_R},
    {vk::kVolumeMute, XF86XK_AudioMute},
    {vk::kVolumeDown, XF86XK_AudioLowerVolume},
    {vk::kVolumeUp, XF86XK_AudioRaiseVolume},
    {vk::kMediaNextTrack, XF86XK_AudioNext},
    {vk::kMediaPreviousTrack, XF86XK_AudioPrev},
    {vk::kMediaStop, XF86XK_AudioStop},
    {vk::kMediaPlayPause, XF86XK_AudioPlay},
    {vk::kSemicolon, XK_semicolon},
    {vk::kEquals, XK_equal},
    {vk::kComma, XK_comma},
    {vk::kMinus, XK_minus},
    {vk::kPeriod, XK_period},
    {vk::kSlash, XK_slash},
    {vk::kGrave, XK_grave},
    {vk::kLeftBracket, XK_bracketleft},
    {vk::kBackslash, XK_backslash},
    {vk::kRightBracket, XK_bracketright},
    {vk::kApostrophe, XK_apostrophe},
    {vk::kNonUsBackslash, XK_less},
};

// Evaluated as a constant, so an index of 256 or more produced by a vk helper stops compilation
// instead of writing out of range.
constexpr std::array<unsigned long, 256> BuildTable() {
    std::array<unsigned long, 256> table{};
    for (const KeyPair& pair : kKeys) {
        table[pair.virtualKey] = pair.keysym;
    }
    for (int digit = 0; digit <= 9; ++digit) {
        // The digit keysyms run in order, so digit 7 gives XK_0 + 7. The keypad line below relies
        // on the same order for both the vk::kNumpad0 codes and XK_KP_0.
        table[vk::Digit(digit)] = XK_0 + unsigned(digit);
        table[vk::kNumpad0 + digit] = XK_KP_0 + unsigned(digit);
    }
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        // Letter 'C' gives XK_a + 2, the lower-case keysym.
        table[vk::Letter(letter)] = XK_a + unsigned(letter - 'A');
    }
    for (int n = 1; n <= 24; ++n) {
        // F1 through F24: n = 5 gives XK_F1 + 4, which is XK_F5.
        table[vk::FunctionKey(n)] = XK_F1 + unsigned(n - 1);
    }
    return table;
}

constexpr std::array<unsigned long, 256> kTable = BuildTable();

}  // namespace

// Codes of 256 or more return 0 like unmapped ones, so a caller only needs to test for 0.
unsigned long KeysymForVirtualKey(uint32_t virtualKey) {
    return virtualKey < kTable.size() ? kTable[virtualKey] : 0;
}

}  // namespace qorvan::host
