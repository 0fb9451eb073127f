#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "input/raw_input_layout.h"

union SDL_Event;
struct SDL_Window;

// SDL's events for our window, as the window messages the input and window code is written
// against (input/window_messages.h): one event becomes the messages the window system would
// deliver for it, in its order.
namespace hexar::platform {

struct WindowMessage {
    uint32_t message = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
};

// What a raw-input message's lParam points at: the notification's header and device data, as
// read into a 40-byte buffer.
struct RawInputData {
    uint32_t type;    // rawinput::kType*
    uint32_t size;    // header and device data
    uint32_t wParam;  // rawinput::kForeground or kBackground
    uint32_t device;  // zero: no device handle
    union {
        rawinput::RawMouse mouse;
        rawinput::RawKeyboard keyboard;
        uint8_t data[rawinput::kDeviceDataSize];
    };
};
static_assert(sizeof(RawInputData) == rawinput::kHeaderSize + rawinput::kDeviceDataSize);

// The RawInputData a raw-input message points at, or null when lParam is null.
inline const RawInputData* RawInputOf(const WindowMessage& message) {
    return reinterpret_cast<const RawInputData*>(static_cast<intptr_t>(message.lParam));
}

// Mouse-message wParam bits: the buttons and modifiers held.
inline constexpr uint64_t kMouseKeyLeft = 0x0001;
inline constexpr uint64_t kMouseKeyRight = 0x0002;
inline constexpr uint64_t kMouseKeyShift = 0x0004;
inline constexpr uint64_t kMouseKeyControl = 0x0008;
inline constexpr uint64_t kMouseKeyMiddle = 0x0010;
inline constexpr uint64_t kMouseKeyExtra1 = 0x0020;
inline constexpr uint64_t kMouseKeyExtra2 = 0x0040;
// High word of wParam of the extra-button messages.
inline constexpr uint64_t kExtraButton1 = 1;
inline constexpr uint64_t kExtraButton2 = 2;
// wParam of size messages.
inline constexpr uint64_t kSizeRestored = 0;
inline constexpr uint64_t kSizeMinimized = 1;
inline constexpr uint64_t kSizeMaximized = 2;

// A window's size in window coordinates and in drawable pixels; they differ on HiDPI screens.
struct WindowScale {
    int windowWidth = 0, windowHeight = 0;
    int drawableWidth = 0, drawableHeight = 0;
};
WindowScale QueryWindowScale(SDL_Window* window);

// The message lParam of a point: x and y as signed 16-bit words (clamped to their range).
int64_t PackPoint(int x, int y);
// The point of a message lParam.
int PointX(int64_t lParam);
int PointY(int64_t lParam);

// Translates the events of one window. Messages of the same event are delivered in order; the
// raw input data an lParam points at lives until `deliver` returns.
class SdlInputTranslator {
public:
    using Deliver = std::function<void(const WindowMessage&)>;
    using ScaleQuery = std::function<WindowScale()>;

    // The events of `window`, its scale asked at each event.
    explicit SdlInputTranslator(SDL_Window* window);
    // The events of the window with id `windowId`, at the scale `scale` gives.
    SdlInputTranslator(uint32_t windowId, ScaleQuery scale);

    // Delivers the messages of `event`; other windows' events and events without a message
    // (text input, pointer entering, controllers) deliver nothing. Messages posted with
    // PostWindowMessage come back out here too, whatever their window.
    void Translate(const SDL_Event& event, const Deliver& deliver);

    // Whether vk::kMenu, vk::kControl or vk::kShift (either side) was held at the last key event
    // translated, the key itself counted; false for other codes. Shortcuts read this, not the
    // keyboard's state now: a quick key press has already been let go of when its queued event
    // is handled.
    bool IsModifierDown(uint8_t virtualKey) const;

private:
    void TranslateKey(const SDL_Event& event, const Deliver& deliver);
    void TranslateMotion(const SDL_Event& event, const Deliver& deliver);
    void TranslateButton(const SDL_Event& event, const Deliver& deliver);
    void TranslateWheel(const SDL_Event& event, const Deliver& deliver);
    void TranslateWindowEvent(const SDL_Event& event, const Deliver& deliver);
    int64_t DrawablePoint(int windowX, int windowY) const;
    uint64_t MouseKeys(uint32_t buttonState) const;

    uint32_t windowId_;
    ScaleQuery scale_;
    // Wheel movement below a whole unit, carried into the next event so slow, precise scrolling
    // adds up instead of being lost to rounding.
    double wheelRemainderX_ = 0;
    double wheelRemainderY_ = 0;
    // SDL's modifier bits of the last key event (none once the focus has gone).
    uint16_t keyEventModifiers_ = 0;
};

// Posts a message to the thread that runs the SDL event loop; safe from any thread. False when
// SDL's event queue refused it (not initialised, or full).
bool PostWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam);
// The message of an event PostWindowMessage posted; nothing for other events.
std::optional<WindowMessage> PostedWindowMessage(const SDL_Event& event);

}  // namespace hexar::platform
