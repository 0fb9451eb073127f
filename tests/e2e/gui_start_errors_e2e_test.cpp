// What a user sees in the window when the session cannot start: an error
// before the first picture, and a machine without OpenGL 3.3.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "gui_session_fixture.h"
#include "loopback_peer.h"

namespace hexar {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing_support::WaitFor;
using Clock = std::chrono::steady_clock;

class GuiStartErrorsTest : public testing_support::GuiSessionFixture {
protected:
    // A run link to a lobby port nothing listens on.
    std::string UnreachableLobbyLink() const {
        return "qorvan://demo@127.0.0.1:" + std::to_string(portBase_) +
               "/run?token=demo-token&Game=demo";
    }

    // Whether the middle band of the last shot (where the status text is
    // drawn) holds one colour only.
    bool MiddleIsEmpty() const {
        const WindowShotView shot{lastShot_};
        const uint8_t* first = shot.At(0, shot.height / 2);
        for (int y = shot.height / 2 - 40; y < shot.height / 2 + 40; ++y) {
            for (int x = 0; x < shot.width * 3 / 4; ++x) {
                const uint8_t* pixel = shot.At(x, y);
                if (pixel[0] != first[0] || pixel[1] != first[1] || pixel[2] != first[2]) {
                    return false;
                }
            }
        }
        return true;
    }

private:
    using WindowShotView = const testing_support::WindowShot&;
};

// The lobby's error goes to the window's panel, which a click on the window
// does not hide; the view no longer says the game is being launched. Closing
// the window then ends the program at once, with the error's exit code (the
// panel's own end after 10 s is the lost-host test's).
TEST_F(GuiStartErrorsTest, UnreachableLobbyIsReportedInTheWindowUntilItCloses) {
    StartClient({"-w", UnreachableLobbyLink()});
    std::optional<unsigned long> window;
    ASSERT_TRUE(WaitFor(
        [&] {
            window = probe_->FindWindow("QorvanClient - ");
            return window && PanelShown(*window);
        },
        10s))
        << "no error panel\n"
        << client_->Errors();
    Xdotool({"mousemove", "--window", std::to_string(*window), "300", "300", "click", "1"});
    std::this_thread::sleep_for(1s);  // past the status text's dot animation
    EXPECT_TRUE(PanelShown(*window)) << "the panel went away after a click";
    EXPECT_TRUE(MiddleIsEmpty()) << "the status text is still drawn";
    EXPECT_THAT(client_->Errors(), HasSubstr("Connection to Lobby was lost."));

    const auto closed = Clock::now();
    // Without a window manager nothing sends the close button's request; the
    // desktop's end (SIGTERM) takes the same way through the window's close.
    // A client still running after 4 s would be killed: exit code 137.
    EXPECT_EQ(client_->Stop(4s), 3) << client_->Errors();
    EXPECT_LT(Clock::now() - closed, 4s);
}

// Without OpenGL 3.3 the window cannot be made: a box says why (a program
// started from a browser has no terminal to show), then the program ends.
TEST_F(GuiStartErrorsTest, NoOpenGl33ShowsTheFatalErrorBoxThenEnds) {
    StartClient({"-w", UnreachableLobbyLink()},
                {{"MESA_GL_VERSION_OVERRIDE", "3.0"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}});
    std::optional<unsigned long> box;
    ASSERT_TRUE(WaitFor(
        [&] {
            box = probe_->FindWindow("Fatal Error");
            return box.has_value() || !client_->Running();
        },
        10s))
        << client_->Errors();
    ASSERT_TRUE(box) << "no box; the client ended with\n" << client_->Errors();
    Xdotool({"windowfocus", "--sync", std::to_string(*box)});
    Xdotool({"key", "Return"});
    const std::optional<int> exitCode = client_->Wait(5s);
    ASSERT_TRUE(exitCode) << "the client did not end";
    EXPECT_EQ(*exitCode, 1);
    EXPECT_THAT(client_->Errors(), HasSubstr("doesn't seem to support OpenGL 3.3"));
}

}  // namespace
}  // namespace hexar
