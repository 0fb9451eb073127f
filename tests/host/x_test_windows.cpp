/*
 * Opens its own Xlib connection to the test display and uses it both to make plainly coloured
 * windows and to ask the server what the pointer and keyboard hold. Each call that changes the
 * server ends with XSync, so its effect is in place before the test goes on. ButtonPresses drains
 * queued events into counts kept across calls. WindowsTest builds one per test in SetUp and skips
 * the test when no display is named.
 */
#include "x_test_windows.h"

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

#include "xvfb_environment.h"

namespace qorvan::host::x_test {
namespace {

Display* AsDisplay(void* display) {
    return static_cast<Display*>(display);
}

}  // namespace

// An X server resets when its last client leaves, and refuses connections
// while it does: the previous test's may just have left.
XTestWindows::XTestWindows(const std::string& display) {
    // Makes up to 200 tries, 10 ms apart, about two seconds in all. If every try fails, display_
    // stays null and Valid() reports false.
    for (int attempt = 0; attempt < 200 && display_ == nullptr; ++attempt) {
        display_ = XOpenDisplay(display.c_str());
        if (display_ == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

XTestWindows::~XTestWindows() {
    if (display_ != nullptr) {
        XCloseDisplay(AsDisplay(display_));
    }
}

unsigned long XTestWindows::Create(int x, int y, int width, int height, uint32_t rgb,
                                   unsigned long parent) {
    Display* display = AsDisplay(display_);
    XSetWindowAttributes attributes{};
    // The test display's visual is 24-bit true colour: the pixel is the colour.
    attributes.background_pixel = rgb;
    // No window manager: the window stays where it is put.
    attributes.override_redirect = True;
    const Window window =
        XCreateWindow(display, parent != 0 ? parent : DefaultRootWindow(display), x, y,
                      unsigned(width), unsigned(height), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    XMapWindow(display, window);
    XClearWindow(display, window);
    // Waits until the server has handled the map and the clear, so a capture taken right after
    // sees the colour.
    XSync(display, False);
    return window;
}

void XTestWindows::Destroy(unsigned long window) {
    XDestroyWindow(AsDisplay(display_), window);
    XSync(AsDisplay(display_), False);
}

void XTestWindows::WatchButtons(unsigned long window) {
    XSelectInput(AsDisplay(display_), window, ButtonPressMask);
    XSync(AsDisplay(display_), False);
}

int XTestWindows::ButtonPresses(unsigned button) {
    Display* display = AsDisplay(display_);
    // Syncing first brings presses already made into this connection's queue before it is drained.
    // Buttons 16 and above are not counted and read as 0.
    XSync(display, False);
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ButtonPress && event.xbutton.button < 16) {
            ++presses_[event.xbutton.button];
        }
    }
    return button < 16 ? presses_[button] : 0;
}

void XTestWindows::PointerPosition(int* x, int* y) {
    Display* display = AsDisplay(display_);
    Window root = 0, child = 0;
    int windowX = 0, windowY = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, x, y, &windowX, &windowY,
                  &mask);
}

unsigned XTestWindows::PointerButtons() {
    Display* display = AsDisplay(display_);
    Window root = 0, child = 0;
    int x = 0, y = 0, windowX = 0, windowY = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY,
                  &mask);
    // Keeps only the five button bits, so a held Control key does not spoil a comparison with a
    // button mask.
    return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

bool XTestWindows::KeyDown(unsigned long keysym) {
    Display* display = AsDisplay(display_);
    char keys[32] = {};
    XQueryKeymap(display, keys);
    const KeyCode code = XKeysymToKeycode(display, keysym);
    // XQueryKeymap gives one bit per keycode, 256 bits in 32 bytes. A keysym with no keycode maps
    // to 0 and reads as up.
    return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

void WindowsTest::SetUp() {
    using hexar::testing_support::TestDisplay;
    if (TestDisplay().empty()) {
        GTEST_SKIP() << "No X display: " << hexar::testing_support::TestDisplayReason();
    }
    windows_ = std::make_unique<XTestWindows>(TestDisplay());
    // The test fails here when no connection could be opened within the retries.
    ASSERT_TRUE(windows_->Valid());
}

}  // namespace qorvan::host::x_test
