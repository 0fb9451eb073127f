#pragma once

#include <cstdint>

// Virtual-key codes: the key numbers the game server understands. They are the well-known
// Windows values, since the remote game is a Windows program; the window layer translates the
// local keyboard into them.
namespace hexar::vk {

inline constexpr uint8_t kLeftButton = 0x01;
inline constexpr uint8_t kRightButton = 0x02;
inline constexpr uint8_t kCancel = 0x03;
inline constexpr uint8_t kMiddleButton = 0x04;
inline constexpr uint8_t kExtraButton1 = 0x05;
inline constexpr uint8_t kExtraButton2 = 0x06;
inline constexpr uint8_t kBackspace = 0x08;
inline constexpr uint8_t kTab = 0x09;
inline constexpr uint8_t kClear = 0x0C;
inline constexpr uint8_t kReturn = 0x0D;
// Either Shift, Control or Alt ("menu") key; the left/right codes are further below.
inline constexpr uint8_t kShift = 0x10;
inline constexpr uint8_t kControl = 0x11;
inline constexpr uint8_t kMenu = 0x12;
inline constexpr uint8_t kPause = 0x13;
inline constexpr uint8_t kCapsLock = 0x14;
inline constexpr uint8_t kKana = 0x15;
inline constexpr uint8_t kKanji = 0x19;
inline constexpr uint8_t kEscape = 0x1B;
inline constexpr uint8_t kConvert = 0x1C;
inline constexpr uint8_t kNonConvert = 0x1D;
inline constexpr uint8_t kSpace = 0x20;
inline constexpr uint8_t kPageUp = 0x21;
inline constexpr uint8_t kPageDown = 0x22;
inline constexpr uint8_t kEnd = 0x23;
inline constexpr uint8_t kHome = 0x24;
inline constexpr uint8_t kLeft = 0x25;
inline constexpr uint8_t kUp = 0x26;
inline constexpr uint8_t kRight = 0x27;
inline constexpr uint8_t kDown = 0x28;
inline constexpr uint8_t kSelect = 0x29;
inline constexpr uint8_t kPrint = 0x2A;
inline constexpr uint8_t kExecute = 0x2B;
inline constexpr uint8_t kPrintScreen = 0x2C;
inline constexpr uint8_t kInsert = 0x2D;
inline constexpr uint8_t kDelete = 0x2E;
inline constexpr uint8_t kHelp = 0x2F;

// The digit keys of the main block are their ASCII codes '0' to '9' (0x30 to 0x39).
constexpr uint8_t Digit(int digit) {
    return uint8_t('0' + digit);
}
// The letter keys are the ASCII codes of the capital letters 'A' to 'Z' (0x41 to 0x5A).
constexpr uint8_t Letter(char capital) {
    return uint8_t(capital);
}

inline constexpr uint8_t kLeftWindows = 0x5B;
inline constexpr uint8_t kRightWindows = 0x5C;
inline constexpr uint8_t kApplications = 0x5D;
inline constexpr uint8_t kSleep = 0x5F;

// Keypad digits 0 to 9 are kNumpad0 + digit.
inline constexpr uint8_t kNumpad0 = 0x60;
inline constexpr uint8_t kNumpadMultiply = 0x6A;
inline constexpr uint8_t kNumpadAdd = 0x6B;
inline constexpr uint8_t kNumpadSeparator = 0x6C;
inline constexpr uint8_t kNumpadSubtract = 0x6D;
inline constexpr uint8_t kNumpadDecimal = 0x6E;
inline constexpr uint8_t kNumpadDivide = 0x6F;

// Function keys F1 to F24 are consecutive: FunctionKey(n) = 0x70 + n - 1.
constexpr uint8_t FunctionKey(int n) {
    return uint8_t(0x70 + n - 1);
}
inline constexpr uint8_t kF1 = FunctionKey(1);
inline constexpr uint8_t kF4 = FunctionKey(4);
inline constexpr uint8_t kF6 = FunctionKey(6);
inline constexpr uint8_t kF12 = FunctionKey(12);
inline constexpr uint8_t kF24 = FunctionKey(24);

inline constexpr uint8_t kNumLock = 0x90;
inline constexpr uint8_t kScrollLock = 0x91;

// Left and right variants of the modifiers.
inline constexpr uint8_t kLeftShift = 0xA0;
inline constexpr uint8_t kRightShift = 0xA1;
inline constexpr uint8_t kLeftControl = 0xA2;
inline constexpr uint8_t kRightControl = 0xA3;
inline constexpr uint8_t kLeftMenu = 0xA4;
inline constexpr uint8_t kRightMenu = 0xA5;

inline constexpr uint8_t kVolumeMute = 0xAD;
inline constexpr uint8_t kVolumeDown = 0xAE;
inline constexpr uint8_t kVolumeUp = 0xAF;
inline constexpr uint8_t kMediaNextTrack = 0xB0;
inline constexpr uint8_t kMediaPreviousTrack = 0xB1;
inline constexpr uint8_t kMediaStop = 0xB2;
inline constexpr uint8_t kMediaPlayPause = 0xB3;

// Punctuation keys, named by what they carry on a US layout.
inline constexpr uint8_t kSemicolon = 0xBA;     // ;:
inline constexpr uint8_t kEquals = 0xBB;        // =+
inline constexpr uint8_t kComma = 0xBC;         // ,<
inline constexpr uint8_t kMinus = 0xBD;         // -_
inline constexpr uint8_t kPeriod = 0xBE;        // .>
inline constexpr uint8_t kSlash = 0xBF;         // /?
inline constexpr uint8_t kGrave = 0xC0;         // `~
inline constexpr uint8_t kLeftBracket = 0xDB;   // [{
inline constexpr uint8_t kBackslash = 0xDC;     // \|
inline constexpr uint8_t kRightBracket = 0xDD;  // ]}
inline constexpr uint8_t kApostrophe = 0xDE;    // '"
inline constexpr uint8_t kOem8 = 0xDF;
inline constexpr uint8_t kNonUsBackslash = 0xE2;  // the extra key beside the left Shift

// Key records carry codes 1 to 255; anything else (0, or a wider window-layer value) is sent
// as nothing at all.
constexpr bool IsSendableKeyCode(uint64_t code) {
    return code >= 1 && code <= 255;
}

}  // namespace hexar::vk
