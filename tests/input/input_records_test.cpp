/*
 * Pins the byte forms of input records: the 20-byte wire form and 32-byte recording form of each
 * InputEvent kind, the 48-byte RawInputEvent form, and reading each one back. Expected bytes are
 * written as spaced hex and compared as compact lowercase hex text, so a failure prints both as
 * readable strings. The remaining tests check that the timestamp comes from ProgramSeconds and
 * stays off the wire. They also check that readers refuse every other size and how the gamepad
 * axis helpers scale and flip.
 */
#include "input/input_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/clock.h"
#include "input/key_codes.h"
#include "input/window_messages.h"

namespace hexar {
namespace {

// Writes two lowercase digits per byte, high nibble first: bytes 0x0f, 0xa0 give "0fa0".
std::string Hex(std::span<const uint8_t> bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

// Expected bytes are written with spaces between fields; compare without them.
std::string Compact(std::string spaced) {
    // std::erase removes every space, so spacing in expected strings does not matter.
    std::erase(spaced, ' ');
    return spaced;
}

std::vector<uint8_t> BytesOfHex(const std::string& spaced) {
    const std::string hex = Compact(spaced);
    std::vector<uint8_t> bytes;
    // Reads two digits at a time in base 16; a lone last digit is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Every case is built with this time, so each record ends with the same eight timestamp bytes.
constexpr double kTimestamp = 1.5;
// 1.5 as a little-endian double.
const char kTimestampHex[] = "000000000000f83f";

struct EventCase {
    const char* name;
    InputEvent event;
    const char* wireHex;  // the 20 bytes sent
};

// Lets gtest print a failing case by its name rather than its raw bytes.
std::ostream& operator<<(std::ostream& out, const EventCase& c) {
    return out << c.name;
}

class InputEventBytes : public testing::TestWithParam<EventCase> {};

TEST_P(InputEventBytes, WireBytesAreExact) {
    const EventCase& c = GetParam();
    EXPECT_EQ(Hex(InputEventWireBytes(c.event)), Compact(c.wireHex));
}

// The recording keeps all 32 bytes: the wire bytes, four zero bytes and the timestamp at 24.
TEST_P(InputEventBytes, RecordBytesAddZeroPaddingAndTimestamp) {
    const EventCase& c = GetParam();
    // 20 wire bytes, 4 padding bytes and 8 timestamp bytes make 64 hex digits.
    EXPECT_EQ(Hex(InputEventRecordBytes(c.event)), Compact(c.wireHex) + "00000000" + kTimestampHex);
}

TEST_P(InputEventBytes, ReadBackFromWireAndRecord) {
    const EventCase& c = GetParam();
    const auto wire = InputEventWireBytes(c.event);
    // The wire reader must rebuild the event well enough that it writes the same 20 bytes again.
    const std::optional<InputEvent> received = InputEventFromWireBytes(wire);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->kind, c.event.kind);
    EXPECT_EQ(Hex(InputEventWireBytes(*received)), Hex(wire));
    // What was never sent reads as zero, not as leftover memory.
    EXPECT_EQ(Hex(InputEventRecordBytes(*received)), Hex(wire) + "00000000" + "0000000000000000");

    const auto record = InputEventRecordBytes(c.event);
    // Reads from the 32-byte record, which carries the timestamp.
    const std::optional<InputEvent> replayed = InputEventFromRecordBytes(record);
    ASSERT_TRUE(replayed.has_value());
    EXPECT_EQ(Hex(InputEventRecordBytes(*replayed)), Hex(record));
    // Read from the record, the timestamp survives exactly, unlike on the wire path.
    EXPECT_EQ(replayed->timestamp, kTimestamp);
}

// Fields are set at their extremes and with both signs, so a field written with the wrong width or
// sign changes the expected bytes.
Input::GamepadEvent SampleGamepad() {
    Input::GamepadEvent state{};
    state.GamepadID = 2;
    state.buttons = Input::kGamepadA | Input::kGamepadDpadUp;
    state.leftTrigger = 255;
    state.rightTrigger = 128;
    state.thumbLX = -32768;
    state.thumbLY = 32767;
    state.thumbRX = 1;
    state.thumbRY = -1;
    return state;
}

// Each case's name becomes the test's suffix, e.g.
// AllKinds/InputEventBytes.WireBytesAreExact/KeyDownA.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, InputEventBytes,
    testing::Values(EventCase{"KeyDownA", MakeKeyDownEvent(vk::Letter('A'), kTimestamp),
                              "04 000000 41000000 000000000000000000000000"},
                    EventCase{"KeyUpF4", MakeKeyUpEvent(vk::kF4, kTimestamp),
                              "05 000000 73000000 000000000000000000000000"},
                    EventCase{"KeyDownRightMenu", MakeKeyDownEvent(vk::kRightMenu, kTimestamp),
                              "04 000000 a5000000 000000000000000000000000"},
                    EventCase{"WheelNotchForward", MakeMouseWheelEvent(0.0f, 120.0f, kTimestamp),
                              "03 000000 00000000 00000000 0000f042 00000000"},
                    EventCase{"WheelNotchBack", MakeMouseWheelEvent(0.0f, -120.0f, kTimestamp),
                              "03 000000 00000000 00000000 0000f0c2 00000000"},
                    EventCase{"WheelTilt", MakeMouseWheelEvent(120.0f, 0.0f, kTimestamp),
                              "03 000000 00000000 0000f042 00000000 00000000"},
                    EventCase{"RightButtonDown",
                              MakeMouseDownEvent(MouseButton::Right, 100.5f, 200.25f, kTimestamp),
                              "00 000000 0000 0100 0000c942 00404843 00000000"},
                    EventCase{"ExtraButtonUp",
                              MakeMouseUpEvent(MouseButton::Extra, -3.75f, 0.5f, kTimestamp),
                              "01 000000 0000 0300 000070c0 0000003f 00000000"},
                    EventCase{"LeftButtonDown",
                              MakeMouseDownEvent(MouseButton::Left, 0.5f, 0.5f, kTimestamp),
                              "00 000000 0000 0000 0000003f 0000003f 00000000"},
                    EventCase{"MouseMove", MakeMouseMoveEvent(640.0f, 360.0f, kTimestamp),
                              "02 000000 00000000 00002044 0000b443 00000000"},
                    EventCase{"MouseDelta", MakeMouseDeltaEvent(-1.0f, 2.0f, kTimestamp),
                              "08 000000 00000000 000080bf 00000040 00000000"},
                    EventCase{"Gamepad", MakeGamepadEvent(SampleGamepad(), kTimestamp),
                              "07 000000 02000000 0110 ff 80 0080 ff7f 0100 ffff"},
                    EventCase{"NeutralGamepad", MakeNeutralGamepadEvent(kTimestamp),
                              "07 000000 00000000 0000 00 00 0000 0000 0000 0000"}),
    [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// The default timestamp must lie between two ProgramSeconds readings taken around the build.
TEST(InputEventTimestamp, IsTakenFromTheProgramClockWhenBuilt) {
    const double before = ProgramSeconds();
    const InputEvent event = MakeMouseMoveEvent(1.0f, 2.0f);
    const double after = ProgramSeconds();
    EXPECT_GE(event.timestamp, before);
    EXPECT_LE(event.timestamp, after);
}

TEST(InputEventTimestamp, IsNotSent) {
    const InputEvent early = MakeKeyDownEvent(vk::kSpace, 1.0);
    const InputEvent late = MakeKeyDownEvent(vk::kSpace, 12345.678);
    // Only the timestamps differ, so the wire bytes match and the record bytes do not.
    EXPECT_EQ(InputEventWireBytes(early), InputEventWireBytes(late));
    EXPECT_NE(InputEventRecordBytes(early), InputEventRecordBytes(late));
}

TEST(InputEventFromBytes, RefusesAnyOtherSize) {
    const std::vector<uint8_t> bytes(64, 0);
    const std::span<const uint8_t> all(bytes);
    // Each reader takes only its own size (20, 32 or 48) and refuses the others' sizes too.
    // all.first(size) views the first size bytes of 64 zeros.
    for (size_t size : {0, 1, 19, 21, 32}) {
        EXPECT_FALSE(InputEventFromWireBytes(all.first(size)).has_value()) << size;
    }
    for (size_t size : {0, 20, 31, 33, 48}) {
        EXPECT_FALSE(InputEventFromRecordBytes(all.first(size)).has_value()) << size;
    }
    for (size_t size : {0, 20, 32, 47, 49}) {
        EXPECT_FALSE(RawInputEventFromBytes(all.first(size)).has_value()) << size;
    }
}

// A value a receiver ignores (kind 6) or does not know still reads back unchanged.
TEST(InputEventFromBytes, KeepsUnknownKinds) {
    // Kind 6 with arbitrary field bytes must be kept whole, so every byte written back matches.
    const std::vector<uint8_t> wire = BytesOfHex("06 000000 01020304 05060708 090a0b0c 0d0e0f10");
    const std::optional<InputEvent> event = InputEventFromWireBytes(wire);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(uint8_t(event->kind), 6);
    EXPECT_EQ(Hex(InputEventWireBytes(*event)),
              Compact("06 000000 01020304 05060708 090a0b0c 0d0e0f10"));
}

struct RawCase {
    const char* name;
    RawInputEvent event;
    const char* hex;  // all 48 bytes
};

std::ostream& operator<<(std::ostream& out, const RawCase& c) {
    return out << c.name;
}

class RawInputEventBytesTest : public testing::TestWithParam<RawCase> {};

// Writes, compares with the table, reads back and writes again, so reading must keep every byte.
TEST_P(RawInputEventBytesTest, BytesAreExactAndReadBack) {
    const RawCase& c = GetParam();
    const auto bytes = RawInputEventBytes(c.event);
    EXPECT_EQ(Hex(bytes), Compact(c.hex));
    const std::optional<RawInputEvent> received = RawInputEventFromBytes(bytes);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(Hex(RawInputEventBytes(*received)), Hex(bytes));
}

// Starts from a zeroed struct, so fields not set here are 0 in the expected bytes.
rawinput::RawKeyboard Keyboard(uint16_t makeCode, uint16_t flags, uint16_t vKey, uint32_t message) {
    rawinput::RawKeyboard keyboard{};
    keyboard.makeCode = makeCode;
    keyboard.flags = flags;
    keyboard.vKey = vKey;
    keyboard.message = message;
    return keyboard;
}

// One record holds a wheel turn, a left-button press and relative motion at once, so several mouse
// fields are non-zero together.
rawinput::RawMouse WheelAndMotion() {
    rawinput::RawMouse mouse{};
    mouse.flags = rawinput::kMouseMoveRelative;
    mouse.buttonFlags = rawinput::kMouseWheel | rawinput::kMouseLeftButtonDown;
    // A backward turn of one wheel delta, stored as the 16-bit two's complement of the delta.
    mouse.buttonData = uint16_t(-wm::kWheelDelta);
    // Relative motion of +5, -3; the negative value is written as a signed 32-bit number.
    mouse.lastX = 5;
    mouse.lastY = -3;
    return mouse;
}

// Layout: type, size, wParam, device | make code, flags, reserved, vKey, message, extra
// information, 8 zero bytes (or the 24 mouse bytes) | mappedKey, reserved.
INSTANTIATE_TEST_SUITE_P(
    KeyboardAndMouse, RawInputEventBytesTest,
    testing::Values(
        RawCase{"RightAltDown",
                MakeRawKeyboardEvent(Keyboard(0x38, rawinput::kKeyE0, vk::kMenu, wm::kSysKeyDown)),
                "01000000 20000000 00000000 00000000"
                "3800 0200 0000 1200 04010000 00000000 0000000000000000"
                "a5000000 00000000"},
        RawCase{"LeftShiftDown",
                MakeRawKeyboardEvent(Keyboard(0x2A, rawinput::kKeyMake, vk::kShift, wm::kKeyDown)),
                "01000000 20000000 00000000 00000000"
                "2a00 0000 0000 1000 00010000 00000000 0000000000000000"
                "a0000000 00000000"},
        RawCase{
            "LetterUpInBackground",
            MakeRawKeyboardEvent(Keyboard(0x1E, rawinput::kKeyBreak, vk::Letter('A'), wm::kKeyUp),
                                 rawinput::kBackground),
            "01000000 20000000 01000000 00000000"
            "1e00 0100 0000 4100 01010000 00000000 0000000000000000"
            "41000000 00000000"},
        RawCase{"MouseWheelAndMotion", MakeRawMouseEvent(WheelAndMotion()),
                "00000000 28000000 00000000 00000000"
                "0000 0000 0104 88ff 00000000 05000000 fdffffff 00000000"
                "00000000 00000000"}),
    [](const testing::TestParamInfo<RawCase>& info) { return std::string(info.param.name); });

TEST(ApplicationState, ActivatePayloadIsOneByte) {
    EXPECT_EQ(ActivatePayload(true), (std::array<uint8_t, 1>{1}));
    EXPECT_EQ(ActivatePayload(false), (std::array<uint8_t, 1>{0}));
}

TEST(GamepadAxes, TriggersScaleTo255AndClamp) {
    // Negative axes clamp to 0 and those above 32767 to 255. 128 gives 1, 16384 gives 128, and
    // 32766 already gives 255.
    const std::pair<int, int> cases[] = {{0, 0},       {-5, 0},      {128, 1},    {16384, 128},
                                         {32766, 255}, {32767, 255}, {40000, 255}};
    for (const auto& [axis, trigger] : cases) {
        EXPECT_EQ(Input::TriggerFromAxis(axis), trigger) << axis;
    }
}

TEST(GamepadAxes, VerticalSticksTurnUpPositive) {
    // The helper flips the sign. -32768 has no positive counterpart in 16 bits and gives 32767.
    const std::pair<int16_t, int16_t> cases[] = {
        {0, 0}, {100, -100}, {-100, 100}, {32767, -32767}, {-32768, 32767}};
    for (const auto& [downPositive, upPositive] : cases) {
        EXPECT_EQ(Input::StickUpFromDownPositive(downPositive), upPositive) << downPositive;
    }
}

}  // namespace
}  // namespace hexar
