// Input records played into a real X server (the tests' Xvfb) through XTEST:
// keys by virtual-key code, the pointer in video pixels of the screen or of
// a window, buttons, the wheel in notches, and nothing left held afterwards.

#include "host/x11_input_injector.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "host/virtual_key_keysyms.h"
#include "input/key_codes.h"
#include "loopback_peer.h"
#include "x_test_windows.h"
#include "xvfb_environment.h"

namespace qorvan::host {
namespace {

using namespace std::chrono_literals;
using hexar::testing_support::TestDisplay;
using hexar::testing_support::TestDisplayReason;
using hexar::testing_support::WaitFor;

constexpr unsigned kButton1Mask = 1u << 8;

class X11InputInjectorTest : public x_test::WindowsTest {
protected:
    std::unique_ptr<X11InputInjector> Open(unsigned long window, uint32_t width, uint32_t height) {
        std::string error;
        auto injector = X11InputInjector::Open(TestDisplay(), window, width, height, &error);
        EXPECT_TRUE(injector) << error;
        return injector;
    }

    bool PointerAt(int x, int y) {
        return WaitFor([&] {
            int px = -1, py = -1;
            windows_->PointerPosition(&px, &py);
            return px == x && py == y;
        });
    }

    bool KeyBecomes(unsigned long keysym, bool down) {
        return WaitFor([&] { return windows_->KeyDown(keysym) == down; });
    }
};

struct PointCase {
    float x, y;
    int expectedX, expectedY;
};

// Video pixels are the screen's; positions outside the video are held at
// its edge (the client sends such positions while a drag leaves its window).
TEST_F(X11InputInjectorTest, MovesThePointerToVideoPixelsOfTheScreen) {
    const auto injector = Open(0, 640, 480);
    ASSERT_TRUE(injector);
    const PointCase cases[] = {
        {100.6f, 50.2f, 100, 50},
        {-5, 1e9f, 0, 479},
        {639.9f, 0, 639, 0},
        {std::numeric_limits<float>::quiet_NaN(), 7, 0, 7},
    };
    for (const PointCase& point : cases) {
        injector->Play(hexar::MakeMouseMoveEvent(point.x, point.y));
        EXPECT_TRUE(PointerAt(point.expectedX, point.expectedY))
            << point.x << "," << point.y << " should land on " << point.expectedX << ","
            << point.expectedY;
    }
}

TEST_F(X11InputInjectorTest, VideoPixelsOfAWindowAreFromItsCorner) {
    const unsigned long window = windows_->Create(200, 100, 80, 60, 0x808080);
    const auto injector = Open(window, 80, 60);
    ASSERT_TRUE(injector);
    injector->Play(hexar::MakeMouseMoveEvent(10, 20));
    EXPECT_TRUE(PointerAt(210, 120));
    injector->Play(hexar::MakeMouseMoveEvent(500, 500));
    EXPECT_TRUE(PointerAt(279, 159));
}

TEST_F(X11InputInjectorTest, PlaysKeysByVirtualKeyAndSkipsUnknownOnes) {
    const auto injector = Open(0, 640, 480);
    ASSERT_TRUE(injector);
    injector->Play(hexar::MakeKeyDownEvent(hexar::vk::Letter('A')));
    EXPECT_TRUE(KeyBecomes(XK_a, true));
    injector->Play(hexar::MakeKeyUpEvent(hexar::vk::Letter('A')));
    EXPECT_TRUE(KeyBecomes(XK_a, false));
    injector->Play(hexar::MakeKeyDownEvent(hexar::vk::kShift));
    EXPECT_TRUE(KeyBecomes(XK_Shift_L, true));
    injector->Play(hexar::MakeKeyUpEvent(hexar::vk::kShift));
    EXPECT_TRUE(KeyBecomes(XK_Shift_L, false));
    EXPECT_EQ(injector->Played(), 4u);

    // 0xFF is no key; twice, so the second is skipped without a second log line.
    injector->Play(hexar::MakeKeyDownEvent(0xFF));
    injector->Play(hexar::MakeKeyDownEvent(0xFF));
    EXPECT_EQ(injector->Skipped(), 2u);
    EXPECT_EQ(injector->Played(), 4u);
}

// A client that leaves (or loses the focus) with a key and a button down must
// not leave them held on the desktop.
TEST_F(X11InputInjectorTest, LetsGoOfWhatIsStillHeld) {
    const auto injector = Open(0, 640, 480);
    ASSERT_TRUE(injector);
    injector->Play(hexar::MakeKeyDownEvent(hexar::vk::kLeftControl));
    injector->Play(hexar::MakeMouseDownEvent(hexar::MouseButton::Left, 30, 40));
    EXPECT_TRUE(PointerAt(30, 40));
    EXPECT_TRUE(KeyBecomes(XK_Control_L, true));
    EXPECT_TRUE(WaitFor([&] { return windows_->PointerButtons() == kButton1Mask; }));
    injector->ReleaseAll();
    EXPECT_TRUE(KeyBecomes(XK_Control_L, false));
    EXPECT_TRUE(WaitFor([&] { return windows_->PointerButtons() == 0; }));
}

// 120 a notch; parts of a notch add up, up is button 4, down 5, right 7.
TEST_F(X11InputInjectorTest, TheWheelTurnsInWholeNotches) {
    const unsigned long window = windows_->Create(0, 0, 100, 100, 0x404040);
    windows_->WatchButtons(window);
    const auto injector = Open(0, 640, 480);
    ASSERT_TRUE(injector);
    injector->Play(hexar::MakeMouseMoveEvent(50, 50));
    ASSERT_TRUE(PointerAt(50, 50));
    injector->Play(hexar::MakeMouseWheelEvent(0, 240));
    injector->Play(hexar::MakeMouseWheelEvent(0, -60));
    injector->Play(hexar::MakeMouseWheelEvent(0, -60));
    injector->Play(hexar::MakeMouseWheelEvent(0, -60));
    injector->Play(hexar::MakeMouseWheelEvent(120, 0));
    EXPECT_TRUE(WaitFor([&] {
        return windows_->ButtonPresses(4) == 2 && windows_->ButtonPresses(5) == 1 &&
               windows_->ButtonPresses(7) == 1;
    })) << windows_->ButtonPresses(4)
        << " up, " << windows_->ButtonPresses(5) << " down, " << windows_->ButtonPresses(7)
        << " right";
}

struct KeysymCase {
    uint32_t virtualKey;
    unsigned long keysym;
};

TEST(VirtualKeyKeysymTest, MapsKeysNotCharacters) {
    const KeysymCase cases[] = {
        {hexar::vk::Letter('Q'), XK_q},
        {hexar::vk::Digit(7), XK_7},
        {hexar::vk::kNumpad0 + 3, XK_KP_3},
        {hexar::vk::FunctionKey(12), XK_F12},
        {hexar::vk::kRightMenu, XK_Alt_R},
        {hexar::vk::kSemicolon, XK_semicolon},
        {hexar::vk::kReturn, XK_Return},
        {0, 0},
        {0xFF, 0},
        {0x1234, 0},
    };
    for (const KeysymCase& c : cases) {
        EXPECT_EQ(KeysymForVirtualKey(c.virtualKey), c.keysym) << "virtual key " << c.virtualKey;
    }
}

}  // namespace
}  // namespace qorvan::host
