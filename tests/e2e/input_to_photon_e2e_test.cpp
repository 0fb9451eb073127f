// A key pressed in the client's window reaches the host's scene and comes
// back in the picture: the presented picture shows the number of the key's
// input record and the flipped key marker, and the client's frame log names
// the first picture that carried it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "frame_check.h"
#include "gui_session_fixture.h"
#include "input/input_records.h"
#include "loopback_peer.h"

namespace hexar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ReadTextFile;
using testing_support::WaitFor;

using InputToPhotonEndToEndTest = testing_support::GuiSessionFixture;

struct ReceivedRecord {
    uint64_t number = 0;
    double receivedAt = 0;
};

// The first key-down record of the host's --input-times log.
std::optional<ReceivedRecord> FirstKeyDown(const fs::path& path) {
    std::istringstream lines(ReadTextFile(path));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        ReceivedRecord record;
        unsigned kind = 0;
        if (fields >> record.number >> record.receivedAt >> kind && kind == InputEvent_KeyDown) {
            return record;
        }
    }
    return std::nullopt;
}

TEST_F(InputToPhotonEndToEndTest, APressedKeyComesBackInThePresentedPicture) {
    const fs::path inputTimes = folder_ / "input-times.txt";
    const fs::path clientFrames = folder_ / "client-frames.txt";
    StartHost({"--duration", "8", "--input-times", inputTimes.string()},
              R"("Debug":{"FrameLog":")" + clientFrames.string() + R"("})");
    StartClient({"-w", RunLink()});
    const auto window = WaitForStreamingWindow(15s);
    ASSERT_TRUE(window) << client_->Errors();
    const std::optional<InputCode> before = InputCodeOnScreen(*window);
    ASSERT_TRUE(before) << "the scene shows no input code";
    EXPECT_FALSE(before->keyMarker);

    Xdotool({"windowfocus", "--sync", std::to_string(*window)});
    Xdotool({"key", "a"});
    std::optional<ReceivedRecord> press;
    ASSERT_TRUE(WaitFor([&] { return (press = FirstKeyDown(inputTimes)).has_value(); }, 5s))
        << ReadTextFile(inputTimes);
    // The picture on screen shows the press: its record and the marker set.
    std::optional<InputCode> shown;
    EXPECT_TRUE(WaitFor(
        [&] {
            shown = InputCodeOnScreen(*window);
            return shown && shown->keyMarker && shown->lastRecord >= press->number;
        },
        3s))
        << "shown " << (shown ? shown->lastRecord : 0) << ", press " << press->number;

    // The client's log (complete once it has ended) names the pictures that
    // showed it, each presented after the host got the press.
    ASSERT_TRUE(client_->Wait(15s)) << "the client did not end";
    std::string error;
    const std::optional<std::string> text = frame_check::ReadLogFile(clientFrames.string(), error);
    ASSERT_TRUE(text) << error;
    const frame_check::ClientLog log = frame_check::ParseClientLog(*text);
    EXPECT_TRUE(log.badLines.empty());
    const frame_check::PresentedFrame* first = nullptr;
    for (const frame_check::PresentedFrame& picture : log.pictures) {
        ASSERT_TRUE(picture.inputRecords) << "picture " << picture.sequence << " shows no input";
        if (*picture.inputRecords >= press->number) {
            first = &picture;
            break;
        }
    }
    ASSERT_NE(first, nullptr) << "no presented picture showed the press";
    EXPECT_GT(first->presented, press->receivedAt);
    EXPECT_LT(first->presented - press->receivedAt, 1.0);
}

}  // namespace
}  // namespace hexar
