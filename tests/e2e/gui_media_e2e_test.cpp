// The window's picture, overlay and sound as a user meets them when
// something is missing: no hardware decoder for -d mfx, no sound server;
// and the statistics overlay over the picture.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "gui_session_fixture.h"
#include "loopback_peer.h"
#include "xvfb_environment.h"

namespace hexar {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing_support::ChildProcess;
using testing_support::TestDisplay;
using testing_support::WaitFor;

class GuiMediaTest : public testing_support::GuiSessionFixture {
protected:
    // As StartClient, with a sound server that does not exist.
    void StartClientWithoutSoundServer(std::vector<std::string> arguments) {
        client_ = std::make_unique<ChildProcess>(ChildProcess::Options{
            QORVAN_CLIENT_PATH,
            std::move(arguments),
            folder_,
            {{"HOME", folder_.string()},
             {"XDG_STATE_HOME", (folder_ / "state").string()},
             {"XDG_CONFIG_HOME", (folder_ / "config").string()},
             {"DISPLAY", TestDisplay()},
             {"WAYLAND_DISPLAY", std::nullopt},
             {"HEXAR_CONFIG", (folder_ / "props.json").string()},
             {"PULSE_SERVER", "unix:" + (folder_ / "no-sound-server").string()}},
            folder_ / "client.out",
            folder_ / "client.err"});
    }

    // The mean brightness of the panel's left padding (the block sits 8 px
    // inside the picture, its text 6 px further in), or of the picture there.
    std::optional<double> Brightness(unsigned long window) {
        constexpr int x = 9, y = 9, width = 4, height = 30;
        const auto shot = probe_->Capture(window);
        if (!shot) {
            return std::nullopt;
        }
        double sum = 0;
        for (int row = y; row < y + height; ++row) {
            for (int column = x; column < x + width; ++column) {
                const uint8_t* pixel = shot->At(column, row);
                sum += pixel[0] + pixel[1] + pixel[2];
            }
        }
        return sum / (width * height * 3);
    }

    // The value of a "Statistics: " line the client printed at its end.
    std::string StatisticsLine(const std::string& start) const {
        const std::string output = client_->Output();
        const std::string prefix = "Statistics: " + start;
        const size_t at = output.find(prefix);
        if (at == std::string::npos) {
            return "";
        }
        return output.substr(at + 12, output.find('\n', at) - at - 12);
    }
};

// -d mfx on a machine without a hardware decoder: the software decoder
// shows the stream, the overlay names it, sits on its dark panel, and shows
// the host's render and encode times.
TEST_F(GuiMediaTest, HardwareDecoderRequestWithoutOneStillShowsThePicture) {
    StartHost({});
    StartClient({"-w", "-d", "mfx", "-q", "6000", RunLink()});
    const auto window = WaitForStreamingWindow(15s);
    ASSERT_TRUE(window) << "no picture\n" << client_->Errors();

    // The overlay's panel darkens the top-left corner of the picture.
    const std::optional<double> before = Brightness(*window);
    ASSERT_TRUE(before);
    Xdotool({"windowfocus", "--sync", std::to_string(*window)});
    Xdotool({"key", "Insert"});
    std::optional<double> after;
    EXPECT_TRUE(WaitFor(
        [&] {
            after = Brightness(*window);
            return after && *after < *before * 0.6 + 2;
        },
        3s))
        << "brightness " << *before << " -> " << after.value_or(-1);

    const std::optional<int> exitCode = client_->Wait(15s);
    ASSERT_TRUE(exitCode) << "the client did not end";
    const std::string decoderLine = StatisticsLine("H264 (software, in place of MFX): ");
    const std::string mfxLine = StatisticsLine("MFX: ");
    if (decoderLine.empty() && !mfxLine.empty()) {
        GTEST_SKIP() << "a media SDK implementation decodes here";
    }
    EXPECT_FALSE(decoderLine.empty()) << client_->Output();
    EXPECT_THAT(client_->Output(),
                HasSubstr("Statistics: No hardware decoder available: decoding in software"));
    const std::string log = ClientLog();
    const std::regex warning("\\(WARN\\) No hardware H\\.264 decoder available");
    EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), warning),
                            std::sregex_iterator()),
              1)
        << "one WARN line";

    // The host's own figures, no longer 0.00.
    std::smatch times;
    const std::string gpu = StatisticsLine("[GPU] Server Side Render Time: ");
    ASSERT_TRUE(std::regex_search(gpu, times,
                                  std::regex(R"(Render Time: ([0-9.]+) ms, Encode: ([0-9.]+) ms)")))
        << gpu;
    EXPECT_GT(std::stod(times[1].str()), 0.0) << gpu;
    EXPECT_GT(std::stod(times[2].str()), 0.0) << gpu;
}

// No sound server: the picture plays, the log says what failed in
// PulseAudio's terms, and the panel says once that there is no sound; a
// notification, so the session goes on.
TEST_F(GuiMediaTest, WithoutASoundServerThePanelSaysSoOnce) {
    StartHost({});
    StartClientWithoutSoundServer({"-w", "-q", "15000", RunLink()});
    // The panel slides in at the top right corner in its own grey as the
    // session starts, with or before the first picture, for 10 s: it is
    // looked for from the moment the window is there, however long an
    // instrumented decoder takes to show the picture.
    std::optional<unsigned long> window;
    EXPECT_TRUE(WaitFor(
        [&] {
            window = probe_->FindWindow("QorvanClient - ");
            return window && PanelShown(*window);
        },
        20s))
        << "no panel";
    ASSERT_TRUE(window) << client_->Errors();
    EXPECT_TRUE(WaitForStreamingWindow(20s)) << "no picture";
    const std::optional<int> exitCode = client_->Wait(30s);
    ASSERT_TRUE(exitCode) << "the client did not end";
    EXPECT_EQ(*exitCode, 0) << "ended by -q, not by the notice";
    const std::string log = ClientLog();
    EXPECT_THAT(log, HasSubstr("No sound output: cannot connect to the PulseAudio server \"unix:" +
                               (folder_ / "no-sound-server").string() + "\" (PULSE_SERVER): "));
    EXPECT_THAT(log, HasSubstr("(WARN) No sound output: playing without sound"));
    EXPECT_THAT(log, HasSubstr("Quitting due to timeout."));
}

}  // namespace
}  // namespace hexar
