// A real X program through the whole loop: qorvan-host captures a second
// virtual display where xev runs, the client shows it in its window, keys
// and the pointer given to the client's window reach xev through the host.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>

#include "gui_session_fixture.h"
#include "loopback_peer.h"
#include "virtual_x_display.h"

namespace hexar {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing_support::ChildProcess;
using testing_support::VirtualXDisplay;
using testing_support::WaitFor;
using testing_support::XWindowProbe;

constexpr int kDesktopWidth = 640;
constexpr int kDesktopHeight = 360;

// xev prints one block per event; the characters its key presses gave.
std::string TypedText(const std::string& xevOutput) {
    static const std::regex character(R"re(XLookupString gives 1 bytes: \([0-9a-f]+\) "(.)")re");
    std::string typed;
    std::istringstream blocks(xevOutput);
    std::string line;
    bool inKeyPress = false;
    while (std::getline(blocks, line)) {
        if (line.empty()) {
            inKeyPress = false;
        } else if (line.rfind("KeyPress event", 0) == 0) {
            inKeyPress = true;
        } else if (std::smatch match; inKeyPress && std::regex_search(line, match, character)) {
            typed += match[1].str();
        }
    }
    return typed;
}

// The root positions of xev's motion events.
std::vector<std::pair<int, int>> PointerPositions(const std::string& xevOutput) {
    static const std::regex position(R"(root:\((-?\d+),(-?\d+)\))");
    std::vector<std::pair<int, int>> positions;
    for (auto it = std::sregex_iterator(xevOutput.begin(), xevOutput.end(), position);
         it != std::sregex_iterator(); ++it) {
        positions.emplace_back(std::stoi((*it)[1].str()), std::stoi((*it)[2].str()));
    }
    return positions;
}

class X11DesktopTest : public testing_support::GuiSessionFixture {
protected:
    void SetUp() override {
        GuiSessionFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        desktop_ = std::make_unique<VirtualXDisplay>(kDesktopWidth, kDesktopHeight);
        ASSERT_FALSE(desktop_->Name().empty()) << "Xvfb did not start a second display";
        // xev fills the screen, so the pointer, wherever the client puts
        // it, gives xev the keyboard (the display's focus follows it).
        xev_ = std::make_unique<ChildProcess>(ChildProcess::Options{
            "/usr/bin/xev",
            {"-geometry",
             std::to_string(kDesktopWidth) + "x" + std::to_string(kDesktopHeight) + "+0+0"},
            folder_,
            {{"DISPLAY", desktop_->Name()}},
            folder_ / "xev.out",
            folder_ / "xev.err"});
        XWindowProbe desktopProbe(desktop_->Name());
        ASSERT_TRUE(
            WaitFor([&] { return desktopProbe.FindWindow("Event Tester").has_value(); }, 10s))
            << xev_->Errors();
    }

    void TearDown() override {
        client_.reset();
        host_.reset();
        xev_.reset();
        desktop_.reset();
        GuiSessionFixture::TearDown();
    }

    // The client's window once it shows xev's white window.
    std::optional<unsigned long> WaitForDesktopWindow(std::chrono::milliseconds timeout) {
        std::optional<unsigned long> window;
        const bool showing = WaitFor(
            [&] {
                window = probe_->FindWindow("QorvanClient - ");
                const auto shot = window ? probe_->Capture(*window) : std::nullopt;
                if (!shot) {
                    return false;
                }
                lastShot_ = *shot;
                const uint8_t* centre = shot->At(shot->width / 2, shot->height / 2);
                return centre[0] > 200 && centre[1] > 200 && centre[2] > 200;
            },
            timeout);
        return showing ? window : std::nullopt;
    }

    std::string XevOutput() const { return xev_->Output(); }

    std::unique_ptr<VirtualXDisplay> desktop_;
    std::unique_ptr<ChildProcess> xev_;
};

TEST_F(X11DesktopTest, AWordTypedIntoTheClientReachesTheProgramOnTheCapturedDisplay) {
    // 30 frames a second of a small display keep the host light on a busy machine.
    StartHost({"--source", "x11:" + desktop_->Name(), "--inject", "--fps", "30"});
    EXPECT_THAT(HostLog(), HasSubstr("into 640x360 video"));
    StartClient({"-w", RunLink()});

    const auto window = WaitForDesktopWindow(20s);
    ASSERT_TRUE(window) << "the client never showed the captured display\n"
                        << client_->Errors() << HostLog();
    Xdotool({"windowfocus", "--sync", std::to_string(*window)});
    // The middle of the window is the middle of the video, whatever the scale.
    Xdotool({"mousemove", "--window", std::to_string(*window), std::to_string(lastShot_.width / 2),
             std::to_string(lastShot_.height / 2)});
    Xdotool({"type", "--delay", "30", "qorvan"});
    Xdotool({"click", "1"});

    EXPECT_TRUE(
        WaitFor([&] { return TypedText(XevOutput()).find("qorvan") != std::string::npos; }, 15s))
        << "xev saw: '" << TypedText(XevOutput()) << "'\n"
        << HostLog();
    EXPECT_TRUE(
        WaitFor([&] { return XevOutput().find("ButtonPress event") != std::string::npos; }, 5s));
    // The pointer arrived where the client's window pointed, in the
    // display's pixels.
    const auto positions = PointerPositions(XevOutput());
    EXPECT_TRUE(std::any_of(positions.begin(), positions.end(), [](const auto& p) {
        return std::abs(p.first - kDesktopWidth / 2) <= 3 &&
               std::abs(p.second - kDesktopHeight / 2) <= 3;
    })) << XevOutput();

    // At the end of the session the host reports its skipped frames and its CPU.
    client_->Stop();
    host_->Process().Stop();
    EXPECT_TRUE(
        std::regex_search(HostLog(), std::regex(R"(\d+ frame slots skipped .*of one core over)")))
        << HostLog();
}

}  // namespace
}  // namespace hexar
