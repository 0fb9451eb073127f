// Proof, end to end, that the window shows exactly the pictures the host's
// encoder meant: the host logs a digest of its encoder's reconstruction per
// frame sent, the client a digest of the decoded planes per picture
// presented, and the two logs are compared picture by picture. On a machine
// whose cores are both busy, and with a predicted picture damaged on the
// way.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "frame_check.h"
#include "gui_session_fixture.h"
#include "loopback_peer.h"

namespace hexar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ReadTextFile;
using testing_support::WaitFor;

// Spinning threads at normal priority, one per core, for as long as it
// lives: the client then shares both cores with work it does not control.
class BusyCores {
public:
    explicit BusyCores(unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~BusyCores() {
        stop_ = true;
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The figures of the client's closing line "Video pipeline: ...".
struct PipelineFigures {
    uint64_t received = 0, decoded = 0, skipped = 0, lost = 0, frozen = 0;
};

std::optional<PipelineFigures> ReadPipelineFigures(const std::string& output) {
    std::smatch match;
    const std::regex line(
        R"(Video pipeline: (\d+) received, (\d+) decoded, (\d+) skipped for display, (\d+) lost, (\d+) frozen)");
    if (!std::regex_search(output, match, line)) {
        return std::nullopt;
    }
    return PipelineFigures{std::stoull(match[1]), std::stoull(match[2]), std::stoull(match[3]),
                           std::stoull(match[4]), std::stoull(match[5])};
}

class PictureProofTest : public testing_support::GuiSessionFixture {
protected:
    // Streams the host's scene at 1280 x 720, 60 frames a second, for
    // `seconds`, into the client's window, both logging their frames; waits
    // for the game's end.
    void Stream(int seconds, std::vector<std::string> hostOptions) {
        hostOptions.insert(hostOptions.end(), {"--duration", std::to_string(seconds), "--frame-log",
                                               HostFrameLog().string()});
        StartHost(hostOptions, R"("Debug":{"FrameLog":")" + ClientFrameLog().string() + R"("})");
        StartClient({"-w", RunLink()});
        const std::optional<int> exitCode = client_->Wait(std::chrono::seconds(seconds + 30));
        ASSERT_TRUE(exitCode) << "the client did not end";
        EXPECT_EQ(*exitCode, 0) << client_->Errors();
        figures_ = ReadPipelineFigures(client_->Output());
        ASSERT_TRUE(figures_) << client_->Output();
        const frame_check::HostLog host = frame_check::ParseHostLog(ReadTextFile(HostFrameLog()));
        const frame_check::ClientLog client =
            frame_check::ParseClientLog(ReadTextFile(ClientFrameLog()));
        EXPECT_TRUE(host.badLines.empty());
        EXPECT_TRUE(client.badLines.empty());
        comparison_ = frame_check::CompareLogs(host, client);
        for (const frame_check::PictureCheck& picture : comparison_.pictures) {
            if (picture.verdict == frame_check::Verdict::kDiffer) {
                ADD_FAILURE() << frame_check::DifferenceLine(picture);
            }
        }
    }

    fs::path HostFrameLog() const { return folder_ / "host-frames.txt"; }
    fs::path ClientFrameLog() const { return folder_ / "client-frames.txt"; }

    std::optional<PipelineFigures> figures_;
    frame_check::Comparison comparison_;
};

TEST_F(PictureProofTest, OnBusyCoresEveryFrameIsDecodedAndEveryPictureIsTheEncoders) {
    const BusyCores busy(std::max(2u, std::thread::hardware_concurrency()));
    Stream(10, {});
    ASSERT_TRUE(figures_);
    EXPECT_GT(figures_->received, 100u);
    // Every frame is decoded, but those still on their way to the decoder
    // when the game ended (a frame or two, more on a busy machine).
    EXPECT_LE(figures_->decoded, figures_->received);
    EXPECT_LE(figures_->received - figures_->decoded, 4u);
    EXPECT_EQ(figures_->lost, 0u);
    EXPECT_EQ(figures_->frozen, 0u);
    EXPECT_GT(comparison_.pictures.size(), 50u);
    EXPECT_EQ(comparison_.match, comparison_.pictures.size())
        << frame_check::SummaryLine(comparison_);
}

TEST_F(PictureProofTest, ADamagedPredictedPictureFreezesTheWindowUntilTheNextIntraPicture) {
    Stream(5, {"--fault", "render-corrupt-predicted", "--keyint", "60"});
    ASSERT_TRUE(figures_);
    EXPECT_EQ(figures_->lost, 1u);
    EXPECT_GT(figures_->frozen, 0u);
    EXPECT_LT(figures_->frozen, 60u);
    EXPECT_EQ(comparison_.match, comparison_.pictures.size())
        << frame_check::SummaryLine(comparison_);

    std::smatch match;
    const std::string hostLog = HostLog();
    ASSERT_TRUE(std::regex_search(hostLog, match,
                                  std::regex(R"(corrupted the payload of video frame (\d+))")))
        << hostLog;
    const uint64_t damaged = std::stoull(match[1]);
    // Nothing from the damaged frame up to the next intra picture is shown;
    // after it the stream goes on.
    uint64_t firstAfter = 0;
    for (const frame_check::PictureCheck& picture : comparison_.pictures) {
        if (picture.sequence >= damaged) {
            firstAfter = picture.sequence;
            break;
        }
    }
    ASSERT_NE(firstAfter, 0u) << "nothing shown after the damaged frame";
    EXPECT_EQ(firstAfter - damaged, figures_->frozen + 1);
    EXPECT_LE(firstAfter, damaged + 60);
    EXPECT_GT(comparison_.pictures.back().sequence, firstAfter);
    // The loss is logged once.
    const std::string clientLog = ClientLog();
    size_t losses = 0;
    for (size_t at = clientLog.find("was lost"); at != std::string::npos;
         at = clientLog.find("was lost", at + 1)) {
        ++losses;
    }
    EXPECT_EQ(losses, 1u) << clientLog;
}

}  // namespace
}  // namespace hexar
