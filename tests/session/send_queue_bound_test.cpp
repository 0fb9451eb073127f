// Servers that never read what the session sends them: the render server
// flooding tiny frames (each answered with an acknowledgement and the
// client's figures), and the game server while the user plays on. What waits
// for them stays bounded, and the connection then ends as a lost connection.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "connection_fixture.h"
#include "input/input_records.h"
#include "protocol/wire_messages.h"

namespace hexar {
namespace {

using namespace std::chrono_literals;
using testing_support::AppendU32;
using testing_support::Bytes;
using testing_support::WaitFor;

class SendQueueBoundTest : public testing_support::ConnectionTest {
protected:
    // Each tiny frame is answered with a few dozen bytes, so a flood fills
    // the system's buffers and the default bound only after a long while:
    // the test gives the socket a smaller bound and small system buffers. The
    // session's handling does not depend on either size.
    static constexpr size_t kLimit = 64 << 10;
    static void ShrinkQueue(Socket& socket) {
        socket.SetSendQueueLimit(kLimit);
        const int small = 4 << 10;
        setsockopt(socket.GetHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    }

    // Runs `step` on a thread of its own until the session reports `error`,
    // or the step gives up, or a generous bound passes; the socket's queue is
    // sampled after each step and while waiting. True when the error came.
    bool RunUntilError(const std::function<bool()>& step, Socket& socket,
                       const std::string& error) {
        std::atomic<bool> stop{false};
        const auto sample = [&] {
            const size_t footprint = socket.SendQueueFootprint();
            size_t largest = largestFootprint.load();
            while (footprint > largest &&
                   !largestFootprint.compare_exchange_weak(largest, footprint)) {
            }
        };
        std::thread driver([&] {
            while (!stop && step()) {
                sample();
            }
        });
        const bool reported = WaitFor(
            [&] {
                sample();
                return HasEntry(error);
            },
            60s);
        stop = true;
        driver.join();
        return reported;
    }

    std::atomic<size_t> largestFootprint{0};
};

// Tiny frames, written a batch at a time, for as long as the client reads.
TEST_F(SendQueueBoundTest, RenderServerFloodingTinyFramesWithoutReadingLosesTheConnection) {
    StartSession();
    ConnectRender();
    Bytes batch;
    for (int i = 0; i < 1000; ++i) {
        AppendU32(batch, Render_VideoFrame);
        AppendU32(batch, 1);
        batch.push_back(0xFF);
    }
    Socket& socket = session->Render().GetSocket();
    ShrinkQueue(socket);
    ASSERT_TRUE(RunUntilError([&] { return renderPeer.Write(batch); }, socket,
                              "error Renderer_Connection_Lost '(null)'"));
    // The socket's own record: a client that keeps up fills and ends the
    // queue between two samples of the test's.
    EXPECT_GT(socket.LargestSendQueueFootprint(), 0u);  // the queue was in use
    EXPECT_LE(socket.LargestSendQueueFootprint(), kLimit);
    EXPECT_LE(largestFootprint, kLimit);
    EXPECT_TRUE(HasEntry("event OnDisconnectedRender"));
    EXPECT_FALSE(socket.HasHandle());
    EXPECT_EQ(socket.SendQueueFootprint(), 0u);
}

// Input goes out from the UI thread; none is dropped while the connection
// stands, so past the bound the connection ends instead.
TEST_F(SendQueueBoundTest, GameServerThatStopsReadingInputLosesTheConnection) {
    StartSession();
    ConnectGame();
    Socket& socket = session->Game().GetSocket();
    ShrinkQueue(socket);
    int step = 0;
    ASSERT_TRUE(RunUntilError(
        [&] {
            for (int i = 0; i < 100; ++i) {
                ++step;
                session->Input().SendInputEvent(
                    MakeMouseMoveEvent(float(step % 1920), float(step % 1080)));
            }
            return true;
        },
        socket, "error Game_Connection_Lost '(null)'"));
    EXPECT_GT(socket.LargestSendQueueFootprint(), 0u);  // the queue was in use
    EXPECT_LE(socket.LargestSendQueueFootprint(), kLimit);
    EXPECT_LE(largestFootprint, kLimit);
    EXPECT_TRUE(HasEntry("event OnDisconnectedGame"));
    EXPECT_FALSE(session->TestFlag(IsConnectedGame));
}

}  // namespace
}  // namespace hexar
