#pragma once

// Plain windows of known colours on the test's X display, and what the
// display's pointer and keyboard hold, for the capture and injection tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace qorvan::host::x_test {

class XTestWindows {
public:
    explicit XTestWindows(const std::string& display);
    ~XTestWindows();
    XTestWindows(const XTestWindows&) = delete;
    XTestWindows& operator=(const XTestWindows&) = delete;

    bool Valid() const { return display_ != nullptr; }

    // A mapped top-level window filled with `rgb` (0xRRGGBB), or a child
    // of `parent` (0: the root window), drawn when this returns.
    unsigned long Create(int x, int y, int width, int height, uint32_t rgb,
                         unsigned long parent = 0);
    void Destroy(unsigned long window);
    // The window gets the wheel presses made over it (SelectInput).
    void WatchButtons(unsigned long window);
    // Button presses the watched windows got so far, by button number.
    int ButtonPresses(unsigned button);

    void PointerPosition(int* x, int* y);
    // Buttons held (X's Button1Mask ... in one mask).
    unsigned PointerButtons();
    // Whether the key of `keysym` is down.
    bool KeyDown(unsigned long keysym);

private:
    void* display_ = nullptr;  // Display*
    int presses_[16] = {};
};

// A test on the test display with its own windows; skipped where there is
// no X display.
class WindowsTest : public testing::Test {
protected:
    void SetUp() override;

    std::unique_ptr<XTestWindows> windows_;
};

}  // namespace qorvan::host::x_test
