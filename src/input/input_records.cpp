/*
 * Builds the fixed-size input records and converts them to and from their byte forms. Every
 * builder starts from BlankEvent or BlankRawEvent, so any field it does not set is zero, then
 * fills only the fields of its kind. The byte functions copy a record's leading bytes in memory
 * order. The 20-byte wire form ends before the timestamp, so a record read back from the wire has
 * a timestamp of zero.
 */
#include "input/input_records.h"

#include <cstring>

#include "input/key_mapping.h"

namespace hexar {
namespace {

// Every record starts all zero, so reserved fields and padding never carry stale memory.
InputEvent BlankEvent(InputEventKind kind, double timestamp) {
    InputEvent event;
    // The whole struct is zeroed with memset, padding and unused union bytes included, because
    // LeadingBytes later copies every byte of the record out as it lies in memory.
    std::memset(&event, 0, sizeof(event));
    event.kind = kind;
    event.timestamp = timestamp;
    return event;
}

InputEvent MouseButtonEvent(InputEventKind kind, MouseButton button, float x, float y,
                            double timestamp) {
    InputEvent event = BlankEvent(kind, timestamp);
    event.mouseButton.button = button;
    event.mouseButton.x = x;
    event.mouseButton.y = y;
    return event;
}

InputEvent KeyEvent(InputEventKind kind, uint32_t keyCode, double timestamp) {
    InputEvent event = BlankEvent(kind, timestamp);
    event.key.keyCode = keyCode;
    return event;
}

RawInputEvent BlankRawEvent(uint32_t rawType, size_t deviceDataSize, uint32_t wParam) {
    RawInputEvent event;
    std::memset(&event, 0, sizeof(event));
    event.rawType = rawType;
    // The size counts only the header and the given device data. For a keyboard the 8 zero bytes
    // that follow RawKeyboard in the union are not counted.
    event.rawSize = uint32_t(rawinput::kHeaderSize + deviceDataSize);
    event.rawWParam = wParam;
    return event;
}

template <typename Record, size_t Size>
std::array<uint8_t, Size> LeadingBytes(const Record& record) {
    // The assert keeps the copy inside the record. InputEvent with Size 20 copies kind, padding
    // and payload only, leaving out unsentPadding and the timestamp.
    static_assert(Size <= sizeof(Record));
    std::array<uint8_t, Size> bytes;
    std::memcpy(bytes.data(), &record, Size);
    return bytes;
}

template <typename Record>
std::optional<Record> RecordFromBytes(std::span<const uint8_t> bytes, size_t expectedSize) {
    // A span of any other length is rejected. For example, 19 or 21 bytes given where 20 are
    // expected yields nullopt, not a partial record.
    if (bytes.size() != expectedSize) {
        return std::nullopt;
    }
    Record record;
    // Bytes past expectedSize must read as zero. With 20 wire bytes, bytes 20 to 31 stay zero, so
    // unsentPadding is zero and the timestamp is 0.0.
    std::memset(&record, 0, sizeof(record));
    std::memcpy(&record, bytes.data(), expectedSize);
    return record;
}

}  // namespace

InputEvent MakeMouseDownEvent(MouseButton button, float x, float y, double timestamp) {
    return MouseButtonEvent(InputEvent_MouseDown, button, x, y, timestamp);
}

InputEvent MakeMouseUpEvent(MouseButton button, float x, float y, double timestamp) {
    return MouseButtonEvent(InputEvent_MouseUp, button, x, y, timestamp);
}

InputEvent MakeMouseMoveEvent(float x, float y, double timestamp) {
    InputEvent event = BlankEvent(InputEvent_MouseMove, timestamp);
    event.mouseMove.x = x;
    event.mouseMove.y = y;
    return event;
}

InputEvent MakeMouseWheelEvent(float horizontal, float vertical, double timestamp) {
    InputEvent event = BlankEvent(InputEvent_MouseWheel, timestamp);
    event.mouseWheel.horizontal = horizontal;
    event.mouseWheel.vertical = vertical;
    return event;
}

InputEvent MakeMouseDeltaEvent(float dx, float dy, double timestamp) {
    InputEvent event = BlankEvent(InputEvent_MouseDelta, timestamp);
    event.mouseDelta.dx = dx;
    event.mouseDelta.dy = dy;
    return event;
}

InputEvent MakeKeyDownEvent(uint32_t keyCode, double timestamp) {
    return KeyEvent(InputEvent_KeyDown, keyCode, timestamp);
}

InputEvent MakeKeyUpEvent(uint32_t keyCode, double timestamp) {
    return KeyEvent(InputEvent_KeyUp, keyCode, timestamp);
}

InputEvent MakeGamepadEvent(const Input::GamepadEvent& state, double timestamp) {
    InputEvent event = BlankEvent(InputEvent_Gamepad, timestamp);
    // Assigning the whole GamepadEvent writes all 16 payload bytes, so nothing in the payload is
    // left from another kind.
    event.gamepad = state;
    return event;
}

InputEvent MakeNeutralGamepadEvent(double timestamp) {
    // Because the blank record is all zero, the gamepad payload reads as GamepadID 0, no buttons,
    // both triggers at 0 and all sticks centred at 0.
    return BlankEvent(InputEvent_Gamepad, timestamp);
}

RawInputEvent MakeRawKeyboardEvent(const rawinput::RawKeyboard& keyboard, uint32_t wParam) {
    RawInputEvent event =
        BlankRawEvent(rawinput::kTypeKeyboard, sizeof(rawinput::RawKeyboard), wParam);
    event.keyboard = keyboard;
    // mappedKey is set only here. Mouse records keep the 0 written by BlankRawEvent.
    event.mappedKey = MappedRawKey(keyboard);
    return event;
}

RawInputEvent MakeRawMouseEvent(const rawinput::RawMouse& mouse, uint32_t wParam) {
    RawInputEvent event = BlankRawEvent(rawinput::kTypeMouse, sizeof(rawinput::RawMouse), wParam);
    event.mouse = mouse;
    return event;
}

std::array<uint8_t, kInputEventWireSize> InputEventWireBytes(const InputEvent& event) {
    return LeadingBytes<InputEvent, kInputEventWireSize>(event);
}

std::array<uint8_t, kInputEventRecordSize> InputEventRecordBytes(const InputEvent& event) {
    return LeadingBytes<InputEvent, kInputEventRecordSize>(event);
}

std::array<uint8_t, kRawInputEventSize> RawInputEventBytes(const RawInputEvent& event) {
    return LeadingBytes<RawInputEvent, kRawInputEventSize>(event);
}

std::optional<InputEvent> InputEventFromWireBytes(std::span<const uint8_t> bytes) {
    return RecordFromBytes<InputEvent>(bytes, kInputEventWireSize);
}

std::optional<InputEvent> InputEventFromRecordBytes(std::span<const uint8_t> bytes) {
    return RecordFromBytes<InputEvent>(bytes, kInputEventRecordSize);
}

std::optional<RawInputEvent> RawInputEventFromBytes(std::span<const uint8_t> bytes) {
    return RecordFromBytes<RawInputEvent>(bytes, kRawInputEventSize);
}

}  // namespace hexar
