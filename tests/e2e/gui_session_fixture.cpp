/*
 * Sets up each GUI end-to-end test: it checks for an X display and a PulseAudio daemon, then makes
 * a window probe, a fresh folder and a block of loopback ports. Tests start the host, then the
 * client, and then watch the window through screenshots. Each capture helper stores its shot in
 * lastShot_, so assertions can look at the last picture seen. TearDown deletes the folder only
 * when the test passed, so the logs of a failed run stay behind.
 */
#include "gui_session_fixture.h"

#include <fstream>
#include <regex>

#include "client_run.h"
#include "host/scene.h"
#include "loopback_peer.h"
#include "xvfb_environment.h"

namespace hexar::testing_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void GuiSessionFixture::SetUp() {
    if (TestDisplay().empty()) {
        // GTEST_SKIP returns from SetUp, so a skipped test never makes a folder or reserves ports.
        GTEST_SKIP() << "No X display: " << TestDisplayReason();
    }
    pulse_ = std::make_unique<PulseTestServer>(kSampleRate);
    if (!pulse_->Ready()) {
        GTEST_SKIP() << "No PulseAudio daemon: " << pulse_->Log();
    }
    probe_ = std::make_unique<XWindowProbe>(TestDisplay());
    ASSERT_TRUE(probe_->Valid());
    folder_ = FreshTestFolder("gui");
    // Four ports are reserved: RunLink uses portBase_, and the direct and launcher links use
    // portBase_ + 1 to + 3. Zero means no free range was found.
    portBase_ = FreeLoopbackPortRange(4);
    ASSERT_NE(portBase_, 0);
}

void GuiSessionFixture::TearDown() {
    // The client is destroyed first, then the host it streams from, then the sound server.
    client_.reset();
    host_.reset();
    pulse_.reset();
    if (!HasFailure()) {
        fs::remove_all(folder_);
    }
}

void GuiSessionFixture::StartHost(std::vector<std::string> options, const std::string& settings) {
    // The input log is always added, so InputLogHas and InputLogPath read the file the host
    // writes.
    options.insert(options.end(), {"--input-log", InputLogPath().string()});
    host_ = std::make_unique<ReferenceHost>(folder_, portBase_, std::move(options), settings);
    ASSERT_TRUE(host_->Started()) << host_->Log();
}

void GuiSessionFixture::StartClient(
    std::vector<std::string> arguments,
    const std::map<std::string, std::optional<std::string>>& extraEnvironment) {
    // HOME and the XDG folders point into the test folder, so ClientLog finds
    // state/qorvan-client/Client.info.log there. WAYLAND_DISPLAY is given no value.
    std::map<std::string, std::optional<std::string>> environment = {
        {"HOME", folder_.string()},
        {"XDG_STATE_HOME", (folder_ / "state").string()},
        {"XDG_CONFIG_HOME", (folder_ / "config").string()},
        {"DISPLAY", TestDisplay()},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"HEXAR_CONFIG", (folder_ / "props.json").string()},
    };
    for (const auto& [name, value] : extraEnvironment) {
        // operator[] lets an extra entry replace a default, for example to change DISPLAY.
        environment[name] = value;
    }
    client_ = std::make_unique<ChildProcess>(
        ChildProcess::Options{QORVAN_CLIENT_PATH, std::move(arguments), folder_, environment,
                              folder_ / "client.out", folder_ / "client.err"});
}

std::string GuiSessionFixture::RunLink() const {
    return "qorvan://demo@localhost:" + std::to_string(portBase_) +
           "/run?token=demo-token&Game=demo";
}

std::string GuiSessionFixture::HostLog() const {
    return host_ ? host_->Log() : std::string();
}

std::string GuiSessionFixture::ClientLog() const {
    return ReadTextFile(folder_ / "state" / "qorvan-client" / "Client.info.log");
}

bool GuiSessionFixture::PanelShown(unsigned long window) {
    const auto shot = probe_->Capture(window);
    if (!shot) {
        return false;
    }
    lastShot_ = *shot;
    // A single pixel, 20 px in from the right edge and from the top, must be exactly 0x2A grey in
    // all three channels.
    const uint8_t* pixel = shot->At(shot->width - 20, 20);
    return pixel[0] == 0x2A && pixel[1] == 0x2A && pixel[2] == 0x2A;
}

std::optional<unsigned long> GuiSessionFixture::WaitForStreamingWindow(
    std::chrono::milliseconds timeout) {
    std::optional<unsigned long> window;
    const bool streaming = WaitFor(
        [&] {
            window = probe_->FindWindow("QorvanClient - ");
            return window && FrameCodeOnScreen(*window).has_value();
        },
        timeout);
    // On timeout this returns nullopt even when a window with the title was found but showed no
    // frame code.
    return streaming ? window : std::nullopt;
}

std::optional<uint32_t> GuiSessionFixture::FrameCodeOnScreen(unsigned long window) {
    const auto shot = probe_->Capture(window);
    if (!shot) {
        return std::nullopt;
    }
    lastShot_ = *shot;
    // The capture is packed RGB, 3 bytes per pixel.
    return qorvan::host::Scene::ReadFrameCode(shot->rgb.data(), uint32_t(shot->width),
                                              uint32_t(shot->height), 3);
}

std::optional<InputCode> GuiSessionFixture::InputCodeOnScreen(unsigned long window) {
    const auto shot = probe_->Capture(window);
    if (!shot) {
        return std::nullopt;
    }
    lastShot_ = *shot;
    return ReadInputCode(
        {shot->rgb.data(), uint32_t(shot->width), uint32_t(shot->height), 3, false});
}

void GuiSessionFixture::Xdotool(std::vector<std::string> arguments) {
    ChildProcess tool(ChildProcess::Options{"/usr/bin/xdotool",
                                            std::move(arguments),
                                            folder_,
                                            {{"DISPLAY", TestDisplay()}},
                                            folder_ / "xdotool.out",
                                            folder_ / "xdotool.err"});
    // value_or(-1) makes an xdotool run that outlasts 10 s fail as well. A failed ASSERT leaves
    // only this helper, and the calling test keeps running.
    ASSERT_EQ(tool.Wait(10s).value_or(-1), 0) << tool.Errors();
}

bool GuiSessionFixture::InputLogHas(const std::string& pattern) const {
    return std::regex_search(ReadTextFile(InputLogPath()), std::regex(pattern));
}

}  // namespace hexar::testing_support
