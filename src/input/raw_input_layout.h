#pragma once

#include <cstddef>
#include <cstdint>

// The raw-input data a RawInputEvent carries: a 16-byte header (type, size, wParam, device) and
// 24 bytes of device data, laid out as the game server reads them (the Windows raw-input
// structures of a 32-bit process). The window layer fills these from the local devices.
namespace hexar::rawinput {

// Header type (rawType).
inline constexpr uint32_t kTypeMouse = 0;
inline constexpr uint32_t kTypeKeyboard = 1;
inline constexpr uint32_t kTypeHid = 2;

// Header wParam (rawWParam): the window had the focus, or the input arrived in the background.
inline constexpr uint32_t kForeground = 0;
inline constexpr uint32_t kBackground = 1;

inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t kDeviceDataSize = 24;

// Keyboard flags (RawKeyboard::flags).
inline constexpr uint16_t kKeyMake = 0x0000;   // pressed
inline constexpr uint16_t kKeyBreak = 0x0001;  // released
inline constexpr uint16_t kKeyE0 = 0x0002;  // the scan code had the E0 prefix (right Ctrl/Alt...)
inline constexpr uint16_t kKeyE1 = 0x0004;  // the scan code had the E1 prefix (Pause)

// The keyboard data of a raw-input notification.
struct RawKeyboard {
    uint16_t makeCode;  // scan code, PS/2 set 1, without prefix
    uint16_t flags;     // kKey* bits
    uint16_t reserved;
    uint16_t vKey;     // virtual-key code; the generic kShift/kControl/kMenu for either side
    uint32_t message;  // the key message it came with (wm::kKeyDown, wm::kSysKeyUp...)
    uint32_t extraInformation;
};
static_assert(sizeof(RawKeyboard) == 16);
static_assert(offsetof(RawKeyboard, makeCode) == 0);
static_assert(offsetof(RawKeyboard, flags) == 2);
static_assert(offsetof(RawKeyboard, reserved) == 4);
static_assert(offsetof(RawKeyboard, vKey) == 6);
static_assert(offsetof(RawKeyboard, message) == 8);
static_assert(offsetof(RawKeyboard, extraInformation) == 12);

// Mouse flags (RawMouse::flags).
inline constexpr uint16_t kMouseMoveRelative = 0x0000;
inline constexpr uint16_t kMouseMoveAbsolute = 0x0001;
inline constexpr uint16_t kMouseVirtualDesktop = 0x0002;
inline constexpr uint16_t kMouseAttributesChanged = 0x0004;
inline constexpr uint16_t kMouseMoveNoCoalesce = 0x0008;

// Mouse button transitions (RawMouse::buttonFlags).
inline constexpr uint16_t kMouseLeftButtonDown = 0x0001;
inline constexpr uint16_t kMouseLeftButtonUp = 0x0002;
inline constexpr uint16_t kMouseRightButtonDown = 0x0004;
inline constexpr uint16_t kMouseRightButtonUp = 0x0008;
inline constexpr uint16_t kMouseMiddleButtonDown = 0x0010;
inline constexpr uint16_t kMouseMiddleButtonUp = 0x0020;
inline constexpr uint16_t kMouseButton4Down = 0x0040;
inline constexpr uint16_t kMouseButton4Up = 0x0080;
inline constexpr uint16_t kMouseButton5Down = 0x0100;
inline constexpr uint16_t kMouseButton5Up = 0x0200;
inline constexpr uint16_t kMouseWheel = 0x0400;            // buttonData holds the wheel delta
inline constexpr uint16_t kMouseHorizontalWheel = 0x0800;  // buttonData holds the tilt delta

// The mouse data of a raw-input notification.
struct RawMouse {
    uint16_t flags;        // kMouseMove* bits
    uint16_t alignment;    // zero: the button fields start on a 4-byte boundary
    uint16_t buttonFlags;  // kMouse*Button*, kMouseWheel, kMouseHorizontalWheel
    uint16_t buttonData;   // with a wheel flag: the signed delta, 120 per notch
    uint32_t rawButtons;
    int32_t lastX;  // relative motion, or the absolute position with kMouseMoveAbsolute
    int32_t lastY;
    uint32_t extraInformation;
};
static_assert(sizeof(RawMouse) == kDeviceDataSize);
static_assert(offsetof(RawMouse, flags) == 0);
static_assert(offsetof(RawMouse, buttonFlags) == 4);
static_assert(offsetof(RawMouse, buttonData) == 6);
static_assert(offsetof(RawMouse, rawButtons) == 8);
static_assert(offsetof(RawMouse, lastX) == 12);
static_assert(offsetof(RawMouse, lastY) == 16);
static_assert(offsetof(RawMouse, extraInformation) == 20);

}  // namespace hexar::rawinput
