/*
 * Turns input records and raw input records into one-line strings and provides a fake sink that
 * appends those lines to sent, and developer-key requests to requests, so tests compare plain text
 * in arrival order. TakeSent and TakeRequests hand the lists over and leave them empty, so each
 * check sees only what arrived since the previous one.
 */
#include "fake_input_sink.h"

#include <utility>

#include "foundation/text_format.h"
#include "input/raw_input_layout.h"

namespace hexar::testing_support {

// Mouse buttons are printed as numbers and coordinates with %g; a kind with no case is printed by
// its number.
std::string DescribeInputEvent(const InputEvent& e) {
    switch (e.kind) {
        case InputEvent_KeyDown:
            return FormatString("key down %u", e.key.keyCode);
        case InputEvent_KeyUp:
            return FormatString("key up %u", e.key.keyCode);
        case InputEvent_MouseDown:
        case InputEvent_MouseUp:
            return FormatString("mouse %s %u at %g,%g",
                                e.kind == InputEvent_MouseDown ? "down" : "up",
                                unsigned(e.mouseButton.button), e.mouseButton.x, e.mouseButton.y);
        case InputEvent_MouseMove:
            return FormatString("move %g,%g", e.mouseMove.x, e.mouseMove.y);
        case InputEvent_MouseWheel:
            return FormatString("wheel %g,%g", e.mouseWheel.horizontal, e.mouseWheel.vertical);
        case InputEvent_Gamepad: {
            const Input::GamepadEvent& g = e.gamepad;
            // Buttons are printed in hex since they are a bit mask.
            return FormatString("pad %u buttons %#x triggers %u,%u left %d,%d right %d,%d",
                                g.GamepadID, g.buttons, g.leftTrigger, g.rightTrigger, g.thumbLX,
                                g.thumbLY, g.thumbRX, g.thumbRY);
        }
        default:
            return FormatString("input kind %d", int(e.kind));
    }
}

std::string DescribeRawEvent(const RawInputEvent& r) {
    switch (r.rawType) {
        case rawinput::kTypeKeyboard:
            return FormatString("raw key %#x flags %u vkey %u mapped %u size %u",
                                r.keyboard.makeCode, r.keyboard.flags, r.keyboard.vKey, r.mappedKey,
                                r.rawSize);
        case rawinput::kTypeMouse:
            return FormatString("raw mouse buttons %#x data %d move %d,%d", r.mouse.buttonFlags,
                                int(int16_t(r.mouse.buttonData)), r.mouse.lastX, r.mouse.lastY);
        default:
            // For an unknown raw type only the first data byte is shown.
            return FormatString("raw type %u size %u first %u", r.rawType, r.rawSize, r.data[0]);
    }
}

void FakeInputSink::SendInputEvent(const InputEvent& event) {
    sent.push_back(DescribeInputEvent(event));
}

void FakeInputSink::SendRawInputEvent(const RawInputEvent& event) {
    sent.push_back(DescribeRawEvent(event));
}

void FakeInputSink::SendNeutralGamepadEvent() {
    // Goes through SendInputEvent so the neutral gamepad record is recorded like any other.
    SendInputEvent(MakeNeutralGamepadEvent());
}

void FakeInputSink::SetActive(bool isActive) {
    // active is always updated; the "activate" line is added only when focus notifications are on.
    active = isActive;
    if (focusNotifications) {
        sent.push_back(FormatString("activate %d", isActive ? 1 : 0));
    }
}

bool FakeInputSink::StartRecordingEvents(const std::string& name) {
    // Always succeeds; the name is quoted in the request line.
    requests.push_back("start recording '" + name + "'");
    recording = true;
    return true;
}

bool FakeInputSink::StopRecordingEvents() {
    requests.push_back("stop recording");
    recording = false;
    return true;
}

std::vector<std::string> FakeInputSink::TakeSent() {
    // std::exchange returns the collected lines and leaves sent empty.
    return std::exchange(sent, {});
}

std::vector<std::string> FakeInputSink::TakeRequests() {
    return std::exchange(requests, {});
}

}  // namespace hexar::testing_support
