#include "host/x11_input_injector.h"

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <set>

#include "foundation/logging.h"
#include "host/virtual_key_keysyms.h"
#include "host/x11_display.h"

namespace qorvan::host {
namespace {

hexar::log::Logger logger("Host.X11Input");

// What one wheel notch is worth in the records (and on Windows).
constexpr float kWheelNotch = 120;
// X's wheel buttons: up, down, left, right.
constexpr unsigned kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;

}  // namespace

struct X11InputInjector::State {
    State(X11DisplayPointer display, unsigned long window, uint32_t videoWidth,
          uint32_t videoHeight)
        : connection(std::move(display)),
          window(window),
          videoWidth(videoWidth),
          videoHeight(videoHeight) {}

    bool Play(const hexar::InputEvent& event);
    bool Key(uint32_t virtualKey, bool down);
    bool Button(hexar::MouseButton button, bool down);
    void MoveTo(float x, float y);
    void Wheel(float& remainder, float delta, unsigned positiveButton, unsigned negativeButton);
    void Click(unsigned button);
    void ReleaseAll();

    X11DisplayPointer connection;
    unsigned long window;
    uint32_t videoWidth, videoHeight;
    std::set<unsigned> heldKeys;     // X keycodes
    std::set<unsigned> heldButtons;  // X buttons
    std::bitset<256> unknownKeysLogged;
    bool unknownButtonLogged = false;
    bool gamepadLogged = false;
    float verticalWheel = 0, horizontalWheel = 0;  // parts of a notch not yet played
    uint64_t played = 0, skipped = 0;
};

std::unique_ptr<X11InputInjector> X11InputInjector::Open(const std::string& display,
                                                         unsigned long window, uint32_t videoWidth,
                                                         uint32_t videoHeight, std::string* error) {
    X11DisplayPointer connection = OpenX11Display(display, error);
    if (!connection) {
        return nullptr;
    }
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(connection.get(), &eventBase, &errorBase, &major, &minor)) {
        *error = "the X display '" + X11DisplayName(display) +
                 "' has no XTEST extension to play input with";
        return nullptr;
    }
    // The injector's requests must not wait behind another client's grab.
    XTestGrabControl(connection.get(), True);
    LOG_INFO(logger, "Playing received input into X display %s (XTEST %d.%d).",
             DisplayString(connection.get()), major, minor);
    return std::unique_ptr<X11InputInjector>(new X11InputInjector(
        std::make_unique<State>(std::move(connection), window, videoWidth, videoHeight)));
}

X11InputInjector::X11InputInjector(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11InputInjector::~X11InputInjector() {
    ReleaseAll();
}

uint64_t X11InputInjector::Played() const {
    std::lock_guard lock(mutex_);
    return state_->played;
}

uint64_t X11InputInjector::Skipped() const {
    std::lock_guard lock(mutex_);
    return state_->skipped;
}

void X11InputInjector::Play(const hexar::InputEvent& event) {
    std::lock_guard lock(mutex_);
    if (state_->Play(event)) {
        ++state_->played;
    } else {
        ++state_->skipped;
    }
    XFlush(state_->connection.get());
}

void X11InputInjector::ReleaseAll() {
    std::lock_guard lock(mutex_);
    state_->ReleaseAll();
}

void X11InputInjector::State::ReleaseAll() {
    Display* display = connection.get();
    for (const unsigned keycode : heldKeys) {
        XTestFakeKeyEvent(display, keycode, False, CurrentTime);
    }
    for (const unsigned button : heldButtons) {
        XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
    if (!heldKeys.empty() || !heldButtons.empty()) {
        LOG_INFO(logger, "Let go of %zu keys and %zu mouse buttons still held.", heldKeys.size(),
                 heldButtons.size());
    }
    heldKeys.clear();
    heldButtons.clear();
    verticalWheel = horizontalWheel = 0;
    XFlush(display);
}

bool X11InputInjector::State::Play(const hexar::InputEvent& event) {
    switch (event.kind) {
        case hexar::InputEvent_KeyDown:
        case hexar::InputEvent_KeyUp:
            return Key(event.key.keyCode, event.kind == hexar::InputEvent_KeyDown);
        case hexar::InputEvent_MouseMove:
            MoveTo(event.mouseMove.x, event.mouseMove.y);
            return true;
        case hexar::InputEvent_MouseDown:
        case hexar::InputEvent_MouseUp:
            // The press lands where the record says, also when no move came first.
            MoveTo(event.mouseButton.x, event.mouseButton.y);
            return Button(event.mouseButton.button, event.kind == hexar::InputEvent_MouseDown);
        case hexar::InputEvent_MouseWheel:
            Wheel(verticalWheel, event.mouseWheel.vertical, kWheelUp, kWheelDown);
            Wheel(horizontalWheel, event.mouseWheel.horizontal, kWheelRight, kWheelLeft);
            return true;
        case hexar::InputEvent_MouseDelta:
            if (std::isfinite(event.mouseDelta.dx) && std::isfinite(event.mouseDelta.dy)) {
                XTestFakeRelativeMotionEvent(connection.get(), int(event.mouseDelta.dx),
                                             int(event.mouseDelta.dy), CurrentTime);
                return true;
            }
            return false;
        case hexar::InputEvent_Gamepad:
            if (!gamepadLogged) {
                LOG_INFO(logger,
                         "Gamepad records have no X counterpart; they are logged, not played.");
                gamepadLogged = true;
            }
            LOG_DEBUG(logger, "Gamepad %u: buttons %#x, triggers %u %u, sticks %d %d %d %d.",
                      unsigned(event.gamepad.GamepadID), unsigned(event.gamepad.buttons),
                      unsigned(event.gamepad.leftTrigger), unsigned(event.gamepad.rightTrigger),
                      int(event.gamepad.thumbLX), int(event.gamepad.thumbLY),
                      int(event.gamepad.thumbRX), int(event.gamepad.thumbRY));
            return false;
        default:
            return false;
    }
}

bool X11InputInjector::State::Key(uint32_t virtualKey, bool down) {
    Display* display = connection.get();
    const unsigned long keysym = KeysymForVirtualKey(virtualKey);
    const unsigned keycode = keysym != 0 ? XKeysymToKeycode(display, keysym) : 0;
    if (keycode == 0) {
        if (virtualKey < unknownKeysLogged.size() && !unknownKeysLogged[virtualKey]) {
            unknownKeysLogged[virtualKey] = true;
            LOG_WARN(logger, "Virtual key %#x has no key on X display %s; skipped.", virtualKey,
                     DisplayString(display));
        }
        return false;
    }
    XTestFakeKeyEvent(display, keycode, down ? True : False, CurrentTime);
    if (down) {
        heldKeys.insert(keycode);
    } else {
        heldKeys.erase(keycode);
    }
    return true;
}

bool X11InputInjector::State::Button(hexar::MouseButton button, bool down) {
    unsigned xButton = 0;
    switch (button) {
        case hexar::MouseButton::Left:
            xButton = Button1;
            break;
        case hexar::MouseButton::Middle:
        // Receivers treat the extra buttons like the middle one.
        case hexar::MouseButton::Extra:
            xButton = Button2;
            break;
        case hexar::MouseButton::Right:
            xButton = Button3;
            break;
    }
    if (xButton == 0) {
        if (!unknownButtonLogged) {
            unknownButtonLogged = true;
            LOG_WARN(logger, "Mouse button %u is no button the host knows; skipped.",
                     unsigned(button));
        }
        return false;
    }
    XTestFakeButtonEvent(connection.get(), xButton, down ? True : False, CurrentTime);
    if (down) {
        heldButtons.insert(xButton);
    } else {
        heldButtons.erase(xButton);
    }
    return true;
}

void X11InputInjector::State::MoveTo(float x, float y) {
    Display* display = connection.get();
    int areaWidth = 0, areaHeight = 0;
    if (!X11AreaSize(display, window, &areaWidth, &areaHeight)) {
        return;  // the window is gone; the capture logs that
    }
    // Only the part of the area the video shows can be pointed at.
    const int right = std::max(1, std::min(areaWidth, int(videoWidth))) - 1;
    const int bottom = std::max(1, std::min(areaHeight, int(videoHeight))) - 1;
    const auto pixel = [](float value, int last) {
        return std::isfinite(value) ? int(std::clamp(std::floor(value), 0.0f, float(last))) : 0;
    };
    int rootX = pixel(x, right), rootY = pixel(y, bottom);
    const int screen = DefaultScreen(display);
    if (window != 0) {
        Window child = 0;
        if (!XTranslateCoordinates(display, window, RootWindow(display, screen), rootX, rootY,
                                   &rootX, &rootY, &child)) {
            return;
        }
    }
    XTestFakeMotionEvent(display, screen, rootX, rootY, CurrentTime);
}

void X11InputInjector::State::Wheel(float& remainder, float delta, unsigned positiveButton,
                                    unsigned negativeButton) {
    if (!std::isfinite(delta) || delta == 0) {
        return;
    }
    // A touchpad sends parts of a notch; they add up to whole clicks.
    remainder = std::clamp(remainder + delta, -100 * kWheelNotch, 100 * kWheelNotch);
    while (remainder >= kWheelNotch) {
        Click(positiveButton);
        remainder -= kWheelNotch;
    }
    while (remainder <= -kWheelNotch) {
        Click(negativeButton);
        remainder += kWheelNotch;
    }
}

void X11InputInjector::State::Click(unsigned button) {
    XTestFakeButtonEvent(connection.get(), button, True, CurrentTime);
    XTestFakeButtonEvent(connection.get(), button, False, CurrentTime);
}

}  // namespace qorvan::host
