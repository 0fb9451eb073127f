#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "foundation/clock.h"
#include "input/gamepad_event.h"
#include "input/raw_input_layout.h"

// The fixed-size records that carry the user's input to the remote game. Their memory layout
// is their wire and file layout (little-endian, IEEE floats), so they are copied as bytes; use
// the *Bytes functions below rather than writing the structs out by hand.
namespace hexar {

static_assert(std::endian::native == std::endian::little,
              "input records are sent and stored as their in-memory bytes");
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);

enum InputEventKind : uint8_t {
    InputEvent_MouseDown = 0,
    InputEvent_MouseUp = 1,
    InputEvent_MouseMove = 2,
    InputEvent_MouseWheel = 3,
    InputEvent_KeyDown = 4,
    InputEvent_KeyUp = 5,
    // 6 has no meaning; receivers ignore it.
    InputEvent_Gamepad = 7,
    // Relative motion. Receivers understand it; this client does not send it.
    InputEvent_MouseDelta = 8,
};

// Extra (side) buttons are all sent as Extra, which receivers treat like the middle button.
enum class MouseButton : uint16_t { Left = 0, Right = 1, Middle = 2, Extra = 3 };

// Payloads of InputEvent (bytes 4 to 19), one per group of kinds. x and y are positions in the
// remote video's pixels, kept fractional.
struct MouseButtonPayload {  // InputEvent_MouseDown, InputEvent_MouseUp
    uint16_t reserved;
    MouseButton button;
    float x;
    float y;
    uint32_t reservedEnd;
};
struct MouseMovePayload {  // InputEvent_MouseMove
    uint32_t reserved;
    float x;
    float y;
    uint32_t reservedEnd;
};
struct MouseWheelPayload {  // InputEvent_MouseWheel; 120 per notch, not divided
    uint32_t reserved;
    float horizontal;
    float vertical;
    uint32_t reservedEnd;
};
struct KeyPayload {    // InputEvent_KeyDown, InputEvent_KeyUp
    uint32_t keyCode;  // virtual-key code 1 to 255 (input/key_codes.h)
    uint8_t reserved[12];
};
struct MouseDeltaPayload {  // InputEvent_MouseDelta
    uint32_t reserved;
    float dx;
    float dy;
    uint32_t reservedEnd;
};

// One keyboard, mouse or gamepad change. 32 bytes in memory and in input recordings; only the
// first 20 travel on the game connection (the timestamp is for recordings).
struct InputEvent {
    InputEventKind kind;
    uint8_t padding[3];
    union {
        MouseButtonPayload mouseButton;
        MouseMovePayload mouseMove;
        MouseWheelPayload mouseWheel;
        KeyPayload key;
        Input::GamepadEvent gamepad;  // InputEvent_Gamepad
        MouseDeltaPayload mouseDelta;
    };
    uint8_t unsentPadding[4];
    double timestamp;  // ProgramSeconds() when the record was built
};

inline constexpr size_t kInputEventWireSize = 20;
inline constexpr size_t kInputEventRecordSize = 32;

static_assert(sizeof(MouseButtonPayload) == 16 && sizeof(MouseMovePayload) == 16 &&
              sizeof(MouseWheelPayload) == 16 && sizeof(KeyPayload) == 16 &&
              sizeof(MouseDeltaPayload) == 16);
static_assert(offsetof(MouseButtonPayload, button) == 2 && offsetof(MouseButtonPayload, x) == 4 &&
              offsetof(MouseButtonPayload, y) == 8);
static_assert(offsetof(MouseWheelPayload, horizontal) == 4 &&
              offsetof(MouseWheelPayload, vertical) == 8);
static_assert(sizeof(InputEvent) == kInputEventRecordSize);
static_assert(offsetof(InputEvent, kind) == 0);
static_assert(offsetof(InputEvent, mouseButton) == 4 && offsetof(InputEvent, gamepad) == 4);
static_assert(offsetof(InputEvent, unsentPadding) == kInputEventWireSize);
static_assert(offsetof(InputEvent, timestamp) == 24);

// One raw-input notification: the header and device data of the notification, and for
// keyboards the key it stands for. 48 bytes, sent as they are.
struct RawInputEvent {
    uint32_t rawType;    // rawinput::kType*
    uint32_t rawSize;    // header and device data size of the notification
    uint32_t rawWParam;  // rawinput::kForeground or kBackground
    uint32_t device;     // zero: the device handle is not sent
    union {
        rawinput::RawMouse mouse;        // kTypeMouse
        rawinput::RawKeyboard keyboard;  // kTypeKeyboard, followed by 8 zero bytes
        uint8_t data[rawinput::kDeviceDataSize];
    };
    uint32_t mappedKey;  // keyboards: MappedRawKey(keyboard); 0 otherwise
    uint32_t reserved;
};

inline constexpr size_t kRawInputEventSize = 48;

static_assert(sizeof(RawInputEvent) == kRawInputEventSize);
static_assert(offsetof(RawInputEvent, rawSize) == 4 && offsetof(RawInputEvent, rawWParam) == 8 &&
              offsetof(RawInputEvent, device) == 12);
static_assert(offsetof(RawInputEvent, data) == 16 && offsetof(RawInputEvent, keyboard) == 16);
static_assert(offsetof(RawInputEvent, mappedKey) == 40 && offsetof(RawInputEvent, reserved) == 44);

// Builders. Each record starts all zero, gets `timestamp` (the program clock by default; tests
// pass a fixed one) and the fields of its kind.
InputEvent MakeMouseDownEvent(MouseButton button, float x, float y,
                              double timestamp = ProgramSeconds());
InputEvent MakeMouseUpEvent(MouseButton button, float x, float y,
                            double timestamp = ProgramSeconds());
InputEvent MakeMouseMoveEvent(float x, float y, double timestamp = ProgramSeconds());
InputEvent MakeMouseWheelEvent(float horizontal, float vertical,
                               double timestamp = ProgramSeconds());
InputEvent MakeMouseDeltaEvent(float dx, float dy, double timestamp = ProgramSeconds());
InputEvent MakeKeyDownEvent(uint32_t keyCode, double timestamp = ProgramSeconds());
InputEvent MakeKeyUpEvent(uint32_t keyCode, double timestamp = ProgramSeconds());
InputEvent MakeGamepadEvent(const Input::GamepadEvent& state, double timestamp = ProgramSeconds());
// Controller 0 with nothing pressed: sent when the window loses the focus, so nothing stays held.
InputEvent MakeNeutralGamepadEvent(double timestamp = ProgramSeconds());

RawInputEvent MakeRawKeyboardEvent(const rawinput::RawKeyboard& keyboard,
                                   uint32_t wParam = rawinput::kForeground);
RawInputEvent MakeRawMouseEvent(const rawinput::RawMouse& mouse,
                                uint32_t wParam = rawinput::kForeground);

// Bytes to send or store.
// The 20 bytes of an InputEvent message on the game connection.
std::array<uint8_t, kInputEventWireSize> InputEventWireBytes(const InputEvent& event);
// The 32 bytes of an input recording entry, timestamp included.
std::array<uint8_t, kInputEventRecordSize> InputEventRecordBytes(const InputEvent& event);
// The 48 bytes of a RawInputEvent message.
std::array<uint8_t, kRawInputEventSize> RawInputEventBytes(const RawInputEvent& event);

// Records from received or stored bytes; nullopt unless the size is exactly right.
// From a message payload (20 bytes); the timestamp, which is not sent, is 0.
std::optional<InputEvent> InputEventFromWireBytes(std::span<const uint8_t> bytes);
// From a recording entry (32 bytes).
std::optional<InputEvent> InputEventFromRecordBytes(std::span<const uint8_t> bytes);
std::optional<RawInputEvent> RawInputEventFromBytes(std::span<const uint8_t> bytes);

// Application state. The Activate message carries one byte: 1 when the client window became
// active (focused), 0 when it lost activation. The Quit message has no payload.
inline constexpr size_t kActivatePayloadSize = 1;
constexpr std::array<uint8_t, kActivatePayloadSize> ActivatePayload(bool active) {
    return {uint8_t(active ? 1 : 0)};
}

}  // namespace hexar
