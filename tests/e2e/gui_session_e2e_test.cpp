// The whole session as a user has it: qorvan-client in its window on an X
// display, playing through a PulseAudio daemon, streaming from qorvan-host,
// with the picture, input and sound checked from outside the client.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>

#include "gui_session_fixture.h"
#include "loopback_peer.h"

namespace hexar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing_support::ChildProcess;
using testing_support::ReadTextFile;
using testing_support::WaitFor;
using Clock = std::chrono::steady_clock;

using GuiSessionTest = testing_support::GuiSessionFixture;

double RootMeanSquare(const std::vector<float>& samples) {
    double sum = 0;
    for (const float sample : samples) {
        sum += double(sample) * sample;
    }
    return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

TEST_F(GuiSessionTest, RunLinkShowsTheSceneTakesInputPlaysSoundAndClosesWithTheGame) {
    StartHost({"--duration", "10"});
    StartClient({"-w", RunLink()});

    const auto window = WaitForStreamingWindow(15s);
    ASSERT_TRUE(window) << "no window showing the scene\n" << client_->Errors();
    EXPECT_EQ(probe_->Title(*window), "QorvanClient - demo@demo");
    // A 1280 x 720 view shows the 1280 x 720 stream one to one, and the
    // picture moves on.
    EXPECT_EQ(lastShot_.width, 1280);
    EXPECT_EQ(lastShot_.height, 720);
    const uint32_t firstCode = FrameCodeOnScreen(*window).value_or(0);
    EXPECT_TRUE(WaitFor([&] { return FrameCodeOnScreen(*window).value_or(0) > firstCode; }, 3s));
    WritePpm(lastShot_, (folder_ / "window.ppm").string());

    // Keys and the pointer, through the X server as a user's would arrive.
    Xdotool({"windowfocus", "--sync", std::to_string(*window)});
    Xdotool({"mousemove", "--window", std::to_string(*window), "640", "360"});
    Xdotool({"mousemove", "--window", std::to_string(*window), "320", "200"});
    Xdotool({"key", "a"});
    Xdotool({"click", "1"});
    // The host logs each record as one JSON object, members in name order.
    // The click is the last thing done; the records before it are then there.
    EXPECT_TRUE(WaitFor(
        [&] {
            return InputLogHas(R"("kind":2,"type":"InputEvent","x":320,"y":200)") &&
                   InputLogHas(R"("kind":1,"type":"InputEvent")");
        },
        5s))
        << ReadTextFile(InputLogPath());
    EXPECT_TRUE(InputLogHas(R"("keyCode":65,"kind":4,)"));  // 'A' down
    EXPECT_TRUE(InputLogHas(R"("keyCode":65,"kind":5,)"));  // 'A' up
    EXPECT_TRUE(InputLogHas(
        R"("button":0,"bytes":"[0-9a-f]+","kind":0,"type":"InputEvent","x":320,"y":200)"));
    // The raw record of the key: its PS/2 make code and virtual key.
    EXPECT_TRUE(InputLogHas(R"("makeCode":30,"mappedKey":65,"message":256,"pressed":true)"));

    // The soundtrack reaches the sound server.
    pulse_->StartRecording("first");
    std::this_thread::sleep_for(1500ms);
    EXPECT_GT(RootMeanSquare(pulse_->StopRecording()), 0.01);

    // The host ends the game; the window closes on its own, promptly.
    ASSERT_TRUE(
        WaitFor([&] { return HostLog().find("its duration is over") != std::string::npos; }, 15s));
    const auto gameEnded = Clock::now();
    const std::optional<int> exitCode = client_->Wait(5s);
    ASSERT_TRUE(exitCode) << "the client did not end";
    EXPECT_EQ(*exitCode, 0) << client_->Errors();
    EXPECT_LT(Clock::now() - gameEnded, 2s);
    EXPECT_THAT(client_->Output(), HasSubstr("Quitting..."));
    EXPECT_FALSE(
        fs::exists(folder_ / "state" / "qorvan-client") &&
        std::any_of(
            fs::directory_iterator(folder_ / "state" / "qorvan-client"), fs::directory_iterator(),
            [](const fs::directory_entry& entry) { return entry.path().extension() == ".crash"; }))
        << "a crash report was written";
}

TEST_F(GuiSessionTest, ClosingWhilePlayingAsksTheGameToQuitFirst) {
    StartHost({});
    StartClient({"-w", RunLink()});
    const auto window = WaitForStreamingWindow(15s);
    ASSERT_TRUE(window) << client_->Errors();
    Xdotool({"windowfocus", "--sync", std::to_string(*window)});
    // Alt+F4 reaches the game as F4 and closes the window: the game is asked
    // to quit, and the window goes once the game has ended.
    Xdotool({"key", "alt+F4"});
    EXPECT_TRUE(WaitFor([&] { return HostLog().find("asked to quit") != std::string::npos; }, 5s))
        << HostLog();
    const std::optional<int> exitCode = client_->Wait(5s);
    ASSERT_TRUE(exitCode) << "the client did not end";
    EXPECT_EQ(*exitCode, 0) << client_->Errors();
    EXPECT_TRUE(InputLogHas(R"("keyCode":115,"kind":4,)"));  // F4 down
    EXPECT_THAT(HostLog(), HasSubstr("the client quit"));
}

TEST_F(GuiSessionTest, LostHostShowsTheErrorPanelThenEnds) {
    StartHost({});
    StartClient({"-w", RunLink()});
    const auto window = WaitForStreamingWindow(15s);
    ASSERT_TRUE(window) << client_->Errors();

    host_->Process().Stop(0ms);  // SIGKILL at once: the connections just drop
    // The panel slides in at the top right corner in its own grey.
    EXPECT_TRUE(WaitFor([&] { return PanelShown(*window); }, 5s)) << "no error panel";
    // It stays for its 10 s, then the program ends normally.
    const std::optional<int> exitCode = client_->Wait(15s);
    ASSERT_TRUE(exitCode) << "the client did not end";
    EXPECT_EQ(*exitCode, 3);  // the session ended because of an error
    EXPECT_THAT(ClientLog(), HasSubstr("Error Notification have been displayed, terminate."));
}

TEST_F(GuiSessionTest, DirectLinkAsksToConfirmThenStreams) {
    StartHost({"--video", "jpeg"});
    StartClient({"-w", "-sa", "demo-password",
                 "qorvan://demo@127.0.0.1:" + std::to_string(portBase_ + 1) +
                     "/runMCS?VideoPort=" + std::to_string(portBase_ + 2)});
    // "Press OK when game is started", in a box of its own.
    std::optional<unsigned long> box;
    ASSERT_TRUE(WaitFor(
        [&] {
            box = probe_->FindWindow("QorvanClient");
            return box && probe_->Title(*box) == "QorvanClient";
        },
        10s))
        << client_->Errors();
    // On a busy machine a key can reach the box before it reads keys, and is
    // lost: pressed again until the box is gone.
    bool answered = false;
    for (int attempt = 0; attempt < 10 && !answered; ++attempt) {
        Xdotool({"windowfocus", "--sync", std::to_string(*box)});
        Xdotool({"key", "Return"});
        answered = WaitFor([&] { return probe_->Title(*box) != "QorvanClient"; }, 1s);
    }
    ASSERT_TRUE(answered) << client_->Errors();
    EXPECT_TRUE(WaitForStreamingWindow(15s)) << client_->Errors();
}

TEST_F(GuiSessionTest, LauncherLinkStreamsUntilTheSessionTimeOut) {
    StartHost({});
    StartClient({"-w", "-q", "5000", "-sa", "demo-password",
                 "qorvan://demo@127.0.0.1:" + std::to_string(portBase_ + 3) + "/runLauncher"});
    const auto window = WaitForStreamingWindow(15s);
    ASSERT_TRUE(window) << client_->Errors();
    EXPECT_THAT(probe_->Title(*window), testing::StartsWith("QorvanClient - demo@"));
    // -q ends the program that many milliseconds after the window's set-up.
    const std::optional<int> exitCode = client_->Wait(10s);
    ASSERT_TRUE(exitCode) << "the client did not end";
    EXPECT_EQ(*exitCode, 0) << client_->Errors();
    EXPECT_THAT(ClientLog(), HasSubstr("Setting timeout of 5000 ms"));
    EXPECT_THAT(ClientLog(), HasSubstr("Quitting due to timeout."));
}

}  // namespace
}  // namespace hexar
