// The window's focus as the game server hears of it: the launcher link of the
// README started in a window, focused while its game connection is still
// being set up, and focus moving away and back while playing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "gui_session_fixture.h"
#include "loopback_peer.h"
#include "xvfb_environment.h"

namespace hexar {
namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::ReadTextFile;
using testing_support::WaitFor;

class GuiActivationTest : public testing_support::GuiSessionFixture {
protected:
    size_t HostLines(const std::string& pattern) const { return Count(HostLog(), pattern); }
    size_t InputLines(const std::string& pattern) const {
        return Count(ReadTextFile(InputLogPath()), pattern);
    }

    // The X server's root window: focusing it takes the focus from every
    // other window, as clicking on the desktop does.
    std::string RootWindow() {
        ChildProcess search(ChildProcess::Options{"/usr/bin/xdotool",
                                                  {"search", "--maxdepth", "0", "--name", ""},
                                                  folder_,
                                                  {{"DISPLAY", testing_support::TestDisplay()}},
                                                  folder_ / "root.out",
                                                  folder_ / "root.err"});
        EXPECT_EQ(search.Wait(10s).value_or(-1), 0);
        std::string id = search.Output();
        id.erase(id.find_last_not_of("\r\n") + 1);
        return id;
    }

private:
    static size_t Count(const std::string& text, const std::string& pattern) {
        const std::regex expression(pattern);
        return size_t(std::distance(std::sregex_iterator(text.begin(), text.end(), expression),
                                    std::sregex_iterator()));
    }
};

// The launcher answers, then the game connection is set up half a second
// later; a window that gets the focus meanwhile must not make the client send
// anything before its authentication. The game server hears the focus once
// the connection is authenticated.
TEST_F(GuiActivationTest, ReadmeLauncherLinkStartsEveryTimeInAFocusedWindow) {
    StartHost({});
    const std::string link =
        "qorvan://demo@localhost:" + std::to_string(portBase_ + 3) + "/runLauncher?Game=demo";
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const size_t activeBefore = HostLines("Game client \\S+ became active");
        StartClient({"-w", "-sa", "demo-password", link});
        std::optional<unsigned long> window;
        ASSERT_TRUE(WaitFor(
            [&] {
                window = probe_->FindWindow("QorvanClient - ");
                return window.has_value();
            },
            10s))
            << client_->Errors();
        Xdotool({"windowfocus", "--sync", std::to_string(*window)});

        ASSERT_TRUE(WaitForStreamingWindow(10s)) << client_->Errors() << HostLog();
        // The connection stays: it was lost within half a second when it failed.
        EXPECT_TRUE(
            WaitFor([&] { return HostLines("Game client \\S+ became active") > activeBefore; }, 3s))
            << "the focus was never sent\n"
            << HostLog();
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(client_->Running()) << client_->Errors();
        EXPECT_EQ(HostLines("Game client \\S+ became active"), activeBefore + 1) << HostLog();
        EXPECT_EQ(HostLines("did not start with an authentication"), 0u) << HostLog();
        EXPECT_THAT(ClientLog(), testing::Not(testing::HasSubstr("Game server was lost")));
        client_->Stop();
    }
}

// Each focus change is one Activate message, and each loss one neutral
// gamepad record (nothing stays held in the game).
TEST_F(GuiActivationTest, EachFocusChangeIsSentOnce) {
    StartHost({});
    StartClient({"-w", RunLink()});
    const auto window = WaitForStreamingWindow(15s);
    ASSERT_TRUE(window) << client_->Errors();
    Xdotool({"windowfocus", "--sync", std::to_string(*window)});
    ASSERT_TRUE(WaitFor([&] { return HostLines("became active") >= 1; }, 3s)) << HostLog();
    // Let a doubled message arrive before counting.
    std::this_thread::sleep_for(300ms);
    const size_t activeBefore = HostLines("became active");
    const size_t neutralBefore = InputLines("\"kind\":7[,}]");

    Xdotool({"windowfocus", "--sync", RootWindow()});
    ASSERT_TRUE(WaitFor([&] { return HostLines("lost activation") >= 1; }, 3s)) << HostLog();
    Xdotool({"windowfocus", "--sync", std::to_string(*window)});
    ASSERT_TRUE(WaitFor([&] { return HostLines("became active") > activeBefore; }, 3s))
        << HostLog();
    std::this_thread::sleep_for(300ms);

    EXPECT_EQ(HostLines("lost activation"), 1u) << HostLog();
    EXPECT_EQ(HostLines("became active"), activeBefore + 1) << HostLog();
    EXPECT_EQ(InputLines("\"kind\":7[,}]"), neutralBefore + 1) << ReadTextFile(InputLogPath());
}

}  // namespace
}  // namespace hexar
