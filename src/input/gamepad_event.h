#pragma once

#include <cstddef>
#include <cstdint>

namespace hexar::Input {

// One controller's state, the payload of a gamepad InputEvent. The layout is the XInput state
// the remote game reads, with the controller index where XInput keeps its packet number.
struct GamepadEvent {
    uint32_t GamepadID;    // controller index 0 to 3
    uint16_t buttons;      // kGamepad* bits
    uint8_t leftTrigger;   // 0 (released) to 255 (fully pressed)
    uint8_t rightTrigger;  // 0 to 255
    int16_t thumbLX;       // sticks: -32768 to 32767, right and up positive
    int16_t thumbLY;
    int16_t thumbRX;
    int16_t thumbRY;
};
static_assert(sizeof(GamepadEvent) == 16);
static_assert(offsetof(GamepadEvent, GamepadID) == 0);
static_assert(offsetof(GamepadEvent, buttons) == 4);
static_assert(offsetof(GamepadEvent, leftTrigger) == 6);
static_assert(offsetof(GamepadEvent, rightTrigger) == 7);
static_assert(offsetof(GamepadEvent, thumbLX) == 8);
static_assert(offsetof(GamepadEvent, thumbLY) == 10);
static_assert(offsetof(GamepadEvent, thumbRX) == 12);
static_assert(offsetof(GamepadEvent, thumbRY) == 14);

// Button bits (GamepadEvent::buttons), as XInput numbers them.
inline constexpr uint16_t kGamepadDpadUp = 0x0001;
inline constexpr uint16_t kGamepadDpadDown = 0x0002;
inline constexpr uint16_t kGamepadDpadLeft = 0x0004;
inline constexpr uint16_t kGamepadDpadRight = 0x0008;
inline constexpr uint16_t kGamepadStart = 0x0010;
inline constexpr uint16_t kGamepadBack = 0x0020;
inline constexpr uint16_t kGamepadLeftThumb = 0x0040;
inline constexpr uint16_t kGamepadRightThumb = 0x0080;
inline constexpr uint16_t kGamepadLeftShoulder = 0x0100;
inline constexpr uint16_t kGamepadRightShoulder = 0x0200;
inline constexpr uint16_t kGamepadA = 0x1000;
inline constexpr uint16_t kGamepadB = 0x2000;
inline constexpr uint16_t kGamepadX = 0x4000;
inline constexpr uint16_t kGamepadY = 0x8000;

// Controllers the client polls (indexes 0 to 3).
inline constexpr uint32_t kGamepadCount = 4;
// The highest GamepadID a receiver accepts; records above it are dropped.
inline constexpr uint32_t kMaxAcceptedGamepadId = 4;

// A trigger from a controller axis that reads 0 (released) to 32767 (fully pressed); values
// outside that range are clamped.
constexpr uint8_t TriggerFromAxis(int axis) {
    if (axis <= 0) {
        return 0;
    }
    if (axis >= 32767) {
        return 255;
    }
    return uint8_t((axis * 255 + 32767 / 2) / 32767);
}

// A stick's vertical axis from a controller that reports down as positive. Full up (-32768)
// has no exact negation and becomes 32767; full down (32767) becomes -32767.
constexpr int16_t StickUpFromDownPositive(int16_t downPositive) {
    return downPositive == INT16_MIN ? INT16_MAX : int16_t(-downPositive);
}

}  // namespace hexar::Input
