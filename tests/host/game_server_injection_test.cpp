// The game server with --inject: input records a client sends over the game
// connection land on the X display, and whatever the client still holds is
// let go when it loses the focus or leaves.

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "host/streaming_servers.h"
#include "input/input_records.h"
#include "input/key_codes.h"
#include "protocol/simple_auth.h"
#include "protocol/wire_messages.h"
#include "stream_test_client.h"
#include "x_test_windows.h"
#include "xvfb_environment.h"

namespace qorvan::host {
namespace {

using namespace stream_test;
using hexar::testing_support::TestDisplay;
using hexar::testing_support::TestDisplayReason;
using hexar::testing_support::WaitFor;

// Turns an input event into its wire bytes and wraps them in a client message of the input-event
// type, the form the game connection carries input records in.
Bytes InputMessage(const hexar::InputEvent& event) {
    const auto bytes = hexar::InputEventWireBytes(event);
    return ClientMessage(hexar::GameClient_InputEvent, Bytes(bytes.begin(), bytes.end()));
}

// Runs on the test X display with its test windows; each test gets a fresh game server that
// injects input into that display.
class GameServerInjectionTest : public x_test::WindowsTest {
protected:
    void SetUp() override {
        x_test::WindowsTest::SetUp();
        // A skipped or failed base setup leaves no display to inject into, so the server is not
        // started.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        StreamingOptions options;
        options.user = "tester";
        options.clientKey = "game-secret";
        options.width = 320;
        options.height = 240;
        options.source = PictureSource::X11;
        options.x11Display = TestDisplay();
        options.injectInput = true;
        server_ = std::make_unique<GameServer>(options);
        ASSERT_TRUE(server_->Start());
    }

    // The user, key and connection label of the auth record must match the options given in SetUp,
    // or the server would not play the client's input records.
    void Connect(StreamClient& client) {
        ASSERT_TRUE(client.Connect(server_->Port()));
        ASSERT_TRUE(client.Send(ClientMessage(
            hexar::GameClient_SimpleAuth,
            SimpleAuthRecord("tester", "game-secret", hexar::auth_labels::kGameConnection))));
    }

    // Polls until the pointer sits exactly at (x, y); the starting values of -1 can never match
    // the non-negative positions the tests move to.
    bool PointerAt(int x, int y) {
        return WaitFor([&] {
            int px = -1, py = -1;
            windows_->PointerPosition(&px, &py);
            return px == x && py == y;
        });
    }

    std::unique_ptr<GameServer> server_;
};

TEST_F(GameServerInjectionTest, PlaysTheRecordsAndLetsGoWhenTheClientLeaves) {
    StreamClient client;
    Connect(client);
    ASSERT_TRUE(client.Send(InputMessage(hexar::MakeMouseMoveEvent(123, 45))));
    EXPECT_TRUE(PointerAt(123, 45));
    ASSERT_TRUE(client.Send(InputMessage(hexar::MakeKeyDownEvent(hexar::vk::kLeftShift))));
    EXPECT_TRUE(WaitFor([&] { return windows_->KeyDown(XK_Shift_L); }));
    // Leaving with Shift held must not leave the desktop shifted.
    client.Close();
    EXPECT_TRUE(WaitFor([&] { return !windows_->KeyDown(XK_Shift_L); }));
}

TEST_F(GameServerInjectionTest, LosingTheFocusLetsGoOfHeldKeys) {
    StreamClient client;
    Connect(client);
    ASSERT_TRUE(client.Send(InputMessage(hexar::MakeKeyDownEvent(hexar::vk::kLeftControl))));
    ASSERT_TRUE(WaitFor([&] { return windows_->KeyDown(XK_Control_L); }));
    // An activate message whose single byte is zero stands for losing the focus here; the server
    // must then let go of the held Control key.
    ASSERT_TRUE(client.Send(ClientMessage(hexar::GameClient_Activate, Bytes{0})));
    EXPECT_TRUE(WaitFor([&] { return !windows_->KeyDown(XK_Control_L); }));
}

TEST(GameServerInjectionStart, RefusesToStartWithoutTheDisplay) {
    StreamingOptions options;
    options.source = PictureSource::X11;
    // Nothing in the tests serves this display, so Start must fail rather than run without a place
    // to inject into.
    options.x11Display = ":9999";
    options.injectInput = true;
    GameServer server(options);
    EXPECT_FALSE(server.Start());
}

}  // namespace
}  // namespace qorvan::host
