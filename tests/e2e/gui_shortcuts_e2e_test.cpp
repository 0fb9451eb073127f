// The window's own shortcuts pressed as a user does, through the X server:
// a quick press is over before the client handles its queued events.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "gui_session_fixture.h"
#include "loopback_peer.h"

namespace hexar {
namespace {

using namespace std::chrono_literals;
using testing_support::WaitFor;

using GuiShortcutsTest = testing_support::GuiSessionFixture;

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Without a window manager the desktop does not resize a full-screen window,
// so the client's log tells whether the shortcut took.
TEST_F(GuiShortcutsTest, QuickAltEnterLeavesAndEntersFullScreen) {
    StartHost({});
    StartClient({RunLink()});  // full screen
    std::optional<unsigned long> window;
    ASSERT_TRUE(WaitFor(
        [&] {
            window = probe_->FindWindow("QorvanClient - ");
            return window && client_->Errors().find("Full screen on.") != std::string::npos;
        },
        15s))
        << client_->Errors();
    Xdotool({"windowfocus", "--sync", std::to_string(*window)});

    // xdotool presses and lets go with no pause between.
    Xdotool({"key", "--delay", "0", "alt+Return"});
    EXPECT_TRUE(WaitFor([&] { return Count(client_->Errors(), "Full screen off.") == 1; }, 3s))
        << client_->Errors();
    Xdotool({"key", "--delay", "0", "alt+Return"});
    EXPECT_TRUE(WaitFor([&] { return Count(client_->Errors(), "Full screen on.") == 2; }, 3s))
        << client_->Errors();
}

TEST_F(GuiShortcutsTest, QuickResizeShortcutResizesTheWindow) {
    StartHost({});
    StartClient({"-w", RunLink()});
    const auto window = WaitForStreamingWindow(15s);
    ASSERT_TRUE(window) << client_->Errors();
    Xdotool({"windowfocus", "--sync", std::to_string(*window)});
    Xdotool({"key", "--delay", "0", "ctrl+alt+shift+4"});
    EXPECT_TRUE(WaitFor(
        [&] {
            const auto shot = probe_->Capture(*window);
            return shot && shot->width == 720 && shot->height == 480;
        },
        3s));
}

// The developer shortcut steps through the filters. (Two steps: the third
// filter, non-local means, is too slow on a software rasteriser for a
// short test.)
TEST_F(GuiShortcutsTest, CtrlAltShiftFCyclesTheVideoFilter) {
    StartHost({});
    StartClient({"-w", RunLink()});
    const auto window = WaitForStreamingWindow(15s);
    ASSERT_TRUE(window) << client_->Errors();
    Xdotool({"windowfocus", "--sync", std::to_string(*window)});
    const size_t before = Count(client_->Errors(), "Video filter: ");
    for (size_t press = 1; press <= 2; ++press) {
        Xdotool({"key", "ctrl+alt+shift+f"});
        ASSERT_TRUE(WaitFor(
            [&] { return Count(client_->Errors(), "Video filter: ") == before + press; }, 3s))
            << "press " << press << "\n"
            << client_->Errors();
    }
    const std::string log = client_->Errors();
    const size_t first = log.find("Video filter: Adaptive Gaussian Filter");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("Video filter: Bilateral Filter", first), std::string::npos) << log;
}

}  // namespace
}  // namespace hexar
