#pragma once

// qorvan-client in its window on the test's X display, playing through a
// PulseAudio daemon of its own, streaming from a qorvan-host of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "pulse_test_server.h"
#include "reference_host.h"
#include "protocol/picture_code.h"
#include "x_window_probe.h"

namespace hexar::testing_support {

class GuiSessionFixture : public testing::Test {
protected:
    static constexpr int kSampleRate = 48000;

    void SetUp() override;
    void TearDown() override;

    // Starts qorvan-host with `options` on ports of its own and waits until
    // it is ready; the client's settings then trust its lobby. `settings`
    // go into the client's settings file beside that.
    void StartHost(std::vector<std::string> options, const std::string& settings = "");
    // `extraEnvironment` adds to (or overrides) the client's environment.
    void StartClient(
        std::vector<std::string> arguments,
        const std::map<std::string, std::optional<std::string>>& extraEnvironment = {});

    std::string RunLink() const;
    std::string HostLog() const;
    std::string ClientLog() const;
    std::filesystem::path InputLogPath() const { return folder_ / "input.jsonl"; }

    // The client's main window once it shows the host's scene: a frame code
    // read from the bottom of the picture.
    std::optional<unsigned long> WaitForStreamingWindow(std::chrono::milliseconds timeout);
    std::optional<uint32_t> FrameCodeOnScreen(unsigned long window);
    // The input the game had received when the picture on screen was drawn.
    std::optional<InputCode> InputCodeOnScreen(unsigned long window);
    // Whether the notification panel's grey shows at the window's top right
    // corner (the shot is kept in lastShot_).
    bool PanelShown(unsigned long window);

    // Runs xdotool against the test display and waits for it.
    void Xdotool(std::vector<std::string> arguments);
    bool InputLogHas(const std::string& pattern) const;

    std::filesystem::path folder_;
    uint16_t portBase_ = 0;
    std::unique_ptr<PulseTestServer> pulse_;
    std::unique_ptr<XWindowProbe> probe_;
    std::unique_ptr<ReferenceHost> host_;
    std::unique_ptr<ChildProcess> client_;
    WindowShot lastShot_;
};

}  // namespace hexar::testing_support
