// The render connection and its query socket against a scripted render
// server on the loopback interface.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include "connection_fixture.h"
#include "foundation/clock.h"
#include "protocol/simple_auth.h"
#include "protocol/wire_messages.h"
#include "test_images.h"

namespace hexar {
namespace {

using namespace std::chrono_literals;
using testing_support::AppendF64;
using testing_support::AppendU32;
using testing_support::Bytes;
using testing_support::ReadF64;
using testing_support::ReadU32;
using testing_support::WaitFor;

class RenderConnectionTest : public testing_support::ConnectionTest {
protected:
    static Bytes RenderMessage(uint32_t type, const Bytes& payload) {
        Bytes bytes;
        AppendU32(bytes, type);
        AppendU32(bytes, uint32_t(payload.size()));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    }

    // Connects and reads the authentication and the bandwidth request.
    void ConnectAndGreet(bool lobbyMode = false) {
        StartSession(lobbyMode);
        ConnectRender();
        const auto auth = ReadMessage(renderPeer);
        const auto bandwidth = ReadMessage(renderPeer);
        ASSERT_TRUE(auth && bandwidth);
        authMessage = *auth;
        EXPECT_EQ(bandwidth->type, Render_BandwidthRequest);
        EXPECT_TRUE(bandwidth->payload.empty());
    }

    // The next message of `type`, passing over the query socket's pings.
    std::optional<Message> NextMessageOfType(uint32_t type) {
        for (int i = 0; i < 10; ++i) {
            auto message = ReadMessage(renderPeer);
            if (!message || message->type == type) {
                return message;
            }
        }
        return std::nullopt;
    }

    Message authMessage;
};

TEST_F(RenderConnectionTest, FirstMessagesInEachMode) {
    ConnectAndGreet();
    EXPECT_EQ(authMessage.type, Render_SimpleAuth);
    const std::string key = "secret-key" + std::string(54, auth_labels::kClientKeyPadding);
    const GameSimpleAuth expected("bob", auth_labels::kRenderConnection, key);
    EXPECT_EQ(authMessage.payload, Bytes(expected.Bytes().begin(), expected.Bytes().end()));
    session.reset();

    renderPeer.CloseConnection();
    journal->Clear();
    ConnectAndGreet(true);
    EXPECT_EQ(authMessage.type, Render_StreamAuth);
    EXPECT_EQ(std::string(authMessage.payload.begin(), authMessage.payload.end()),
              std::string("render-token\0", 13));
}

// The developer keys for the bandwidth test and QoS, pressed while the render
// connection is still being set up, send nothing ahead of the authentication,
// which the server requires first; the connection's own bandwidth request
// follows it as always.
TEST_F(RenderConnectionTest, DeveloperRequestsWaitForTheAuthentication) {
    StartSession();
    ASSERT_TRUE(session->Render().Connect());
    session->Render().RequestBandwidthTest();
    session->Render().RequestQosToggle();
    ASSERT_TRUE(renderPeer.Accept());
    const auto first = ReadMessage(renderPeer);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, Render_SimpleAuth);
    // Whatever the keys' moment, one bandwidth request; a QoS toggle after
    // the authentication may go out.
    int bandwidthRequests = 0;
    while (const auto further = ReadMessage(renderPeer, 300ms)) {
        bandwidthRequests += further->type == Render_BandwidthRequest ? 1 : 0;
    }
    EXPECT_EQ(bandwidthRequests, 1);
}

TEST_F(RenderConnectionTest, VideoFrameIsQueuedAcknowledgedAndAnsweredWithStats) {
    ConnectAndGreet();
    Bytes frame(5000);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = uint8_t(i);
    }
    ASSERT_TRUE(renderPeer.Write(RenderMessage(Render_VideoFrame, frame)));
    const auto ack = NextMessageOfType(Render_FrameAck);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->payload, (Bytes{0x88, 0x13, 0, 0}));
    const auto stats = ReadMessage(renderPeer);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->type, Render_Stats);
    EXPECT_EQ(stats->payload.size(), RenderStats::kSize);
    // The frame waits in the queue with its bytes as received.
    const FrameRecord* queued = session->GetFrameDecoder().DecodeNextFrame();
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(Bytes(queued->data, queued->data + queued->dataSize), frame);
}

TEST_F(RenderConnectionTest, DirectSessionShowsTheJpegFramesItReceives) {
    ConnectAndGreet();
    const test::TestImage image = test::MakeGradient(64, 48, 3);
    ASSERT_TRUE(renderPeer.Write(RenderMessage(Render_VideoFrame, test::EncodeJpeg(image))));
    ASSERT_TRUE(NextMessageOfType(Render_FrameAck));
    const FrameRecord* frame = session->GetFrameDecoder().DecodeNextFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 64);
    EXPECT_EQ(frame->height, 48);
    EXPECT_LE(test::MaxPixelDifference(*frame, image), 8);
}

TEST_F(RenderConnectionTest, ServerFiguresAndSettingsAreKept) {
    StartSession();
    ConnectRender();
    Bytes info;
    AppendU32(info, 0);
    info.resize(FrameInfo::kSize);
    info[84] = 0;  // scale 2.0f at offset 84
    info[85] = 0;
    info[86] = 0;
    info[87] = 0x40;
    // The echo is a little ahead of the client's stamp: the difference wraps.
    const uint32_t now = uint32_t(uint64_t(CounterSeconds() * 10000.0));
    info[0] = uint8_t(now + 100);
    info[1] = uint8_t((now + 100) >> 8);
    info[2] = uint8_t((now + 100) >> 16);
    info[3] = uint8_t((now + 100) >> 24);
    Bytes stream = RenderMessage(Render_FrameInfo, info);
    for (const Bytes& message :
         {RenderMessage(Render_SwapChainFormat, {28, 0, 0, 0}),
          RenderMessage(Render_ClientInfo, {3, 0, 0, 0, 7, 0, 0, 0}),
          RenderMessage(Render_QosState, {1}),
          RenderMessage(Render_FrameInfo, Bytes(100, 1)),  // wrong size: skipped
          RenderMessage(Render_BandwidthStart, {})}) {
        stream.insert(stream.end(), message.begin(), message.end());
    }
    ASSERT_TRUE(renderPeer.Write(stream));
    ASSERT_TRUE(WaitForEntry("swap chain format 28"));
    ASSERT_TRUE(WaitFor([&] { return session->Figures().bandwidthStart > 0; }));
    EXPECT_FLOAT_EQ(session->Figures().FrameInfoCopy().scale, 2.0f);
    EXPECT_GT(session->Figures().RenderStatsCopy().roundTrip, 429000.0);  // (2^32 - ~100) * 0.0001
    EXPECT_TRUE(session->Figures().qosEnabled);
    EXPECT_THAT(session->Figures().metricsPrefix, testing::EndsWith(".gpu_7.client_3"));
}

// The server echoes its newest Measure stamp in every FrameInfo. Only the
// first echo of a stamp times a round trip: taking every echo would add the
// time since the Measure to each later frame's figure.
TEST_F(RenderConnectionTest, EachMeasureStampTimesOneRoundTrip) {
    StartSession();
    ConnectRender();
    const auto frameInfo = [](uint32_t echo) {
        Bytes info;
        AppendU32(info, echo);
        info.resize(FrameInfo::kSize);
        return RenderMessage(Render_FrameInfo, info);
    };
    // Handled in order: once a format request (each a new number) shows,
    // the messages before it were handled too.
    const auto handled = [this](uint32_t format) {
        Bytes bytes;
        AppendU32(bytes, format);
        ASSERT_TRUE(renderPeer.Write(RenderMessage(Render_SwapChainFormat, bytes)));
        ASSERT_TRUE(WaitForEntry("swap chain format " + std::to_string(format)));
    };
    ASSERT_TRUE(renderPeer.Write(frameInfo(0)));  // no Measure has reached the server
    handled(1001);
    EXPECT_EQ(session->Figures().RenderStatsCopy().roundTrip, 0.0);

    const uint32_t stamp = uint32_t(uint64_t(CounterSeconds() * 10000.0));
    ASSERT_TRUE(renderPeer.Write(frameInfo(stamp)));
    handled(1002);
    const double first = session->Figures().RenderStatsCopy().roundTrip;
    EXPECT_GE(first, 0.0);
    EXPECT_LT(first, 5.0);

    std::this_thread::sleep_for(30ms);
    ASSERT_TRUE(renderPeer.Write(frameInfo(stamp)));
    handled(1003);
    EXPECT_EQ(session->Figures().RenderStatsCopy().roundTrip, first);

    const uint32_t older = stamp - 500;  // a stamp sent 50 ms before
    ASSERT_TRUE(renderPeer.Write(frameInfo(older)));
    handled(1004);
    EXPECT_GE(session->Figures().RenderStatsCopy().roundTrip, 0.05);
}

// Input capture's developer keys reach the render server through the
// session's input sink once the connection is up.
TEST_F(RenderConnectionTest, TheInputSinksDeveloperRequestsGoToTheRenderServer) {
    ConnectAndGreet();
    ASSERT_TRUE(WaitFor([&] { return session->TestFlag(IsConnectedRender); }));
    IInputSink& sink = session->Input();
    sink.RequestQosToggle();
    EXPECT_TRUE(NextMessageOfType(Render_QosToggle));
    // The connection's own test has ended (its result is not needed here).
    session->Figures().bandwidthRequested = false;
    sink.RequestBandwidthTest();
    EXPECT_TRUE(NextMessageOfType(Render_BandwidthRequest));
}

TEST_F(RenderConnectionTest, PingsBothWays) {
    ConnectAndGreet();
    session->Render().RequestQosToggle();
    const auto toggle = NextMessageOfType(Render_QosToggle);
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->type, Render_QosToggle);
    EXPECT_TRUE(toggle->payload.empty());
    // The server's ping is echoed unchanged.
    Bytes stamp;
    AppendF64(stamp, 1234.5);
    ASSERT_TRUE(renderPeer.Write(RenderMessage(Render_PingRequest, stamp)));
    const auto echo = NextMessageOfType(Render_PingReply);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->payload, stamp);

    // The client's ping goes out on the query socket's tick; its reply is
    // answered with PingStats carrying the UDP loss, which then restarts.
    session->Figures().udpLost = 3;
    const auto ping = NextMessageOfType(Render_PingRequest);
    ASSERT_TRUE(ping);
    ASSERT_TRUE(renderPeer.Write(RenderMessage(Render_PingReply, ping->payload)));
    const auto stats = NextMessageOfType(Render_PingStats);
    ASSERT_TRUE(stats);
    ASSERT_EQ(stats->payload.size(), PingStats::kSize);
    const PingStats figures = PingStats::Decode(stats->payload.data());
    EXPECT_GE(figures.tcpRoundTrip, 0.0f);
    EXPECT_LT(figures.tcpRoundTrip, 2.0f);
    EXPECT_EQ(figures.udpLost, 3u);
    EXPECT_EQ(session->Figures().udpLost.load(), 0u);
}

TEST_F(RenderConnectionTest, UdpLossCountsGapsAndIgnoresLatePongs) {
    ConnectAndGreet();
    std::vector<Bytes> pings;
    for (int i = 0; i < 5; ++i) {
        session->Render().SendUdpPing();
        const auto datagram = queryPeer->Receive();
        ASSERT_TRUE(datagram);
        ASSERT_EQ(datagram->size(), UdpPing::kSize);
        EXPECT_EQ(ReadU32(*datagram, 8), uint32_t(i + 1));
        pings.push_back(*datagram);
    }
    for (int index : {0, 1, 4, 2}) {
        ASSERT_TRUE(queryPeer->SendBack(pings[index]));
    }
    ASSERT_TRUE(queryPeer->SendBack(Bytes(20, 0)));  // not a ping: ignored
    EXPECT_TRUE(WaitFor([&] { return session->Figures().udpLost.load() == 2; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(session->Figures().udpLost.load(), 2u);
    // The late pong may still be being handled on the socket thread.
    EXPECT_GT(session->Figures().RenderStatsCopy().udpRoundTrip, 0.0);
}

TEST_F(RenderConnectionTest, BandwidthFigureIsMeasuredAndReported) {
    ConnectAndGreet();
    ASSERT_TRUE(renderPeer.Write(RenderMessage(Render_BandwidthStart, {})));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(renderPeer.Write(RenderMessage(Render_BandwidthData, Bytes(100000, 0x55))));
    }
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(renderPeer.Write(RenderMessage(Render_BandwidthEnd, {})));
    const auto result = NextMessageOfType(Render_BandwidthResult);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(result);
    const double bits = ReadF64(result->payload, 0);
    // 1,000,000 bytes over at most the time seen here, and over the 0.3 s
    // before the end less however late a busy machine let the client read
    // the start (allowed up to 0.1 s).
    EXPECT_LE(bits, 8e6 / 0.2);
    EXPECT_GE(bits, 8e6 / elapsed);
    EXPECT_DOUBLE_EQ(session->Figures().bandwidthBitsPerSecond, bits);
    EXPECT_TRUE(WaitFor([&] { return !session->Figures().bandwidthRequested; }));
}

TEST_F(RenderConnectionTest, LossIsAnErrorUnlessTheGameAnnouncedItsEnd) {
    for (const bool quitting : {false, true}) {
        SCOPED_TRACE(quitting ? "quitting" : "not quitting");
        journal->Clear();
        StartSession();
        ConnectRender();
        if (quitting) {
            session->SetFlag(IsGameQuitting, true);
        }
        renderPeer.CloseConnection();
        ASSERT_TRUE(WaitForEntry("event OnDisconnectedRender"));
        EXPECT_FALSE(session->TestFlag(IsConnectedRender));
        // The error follows the event on the socket thread; the session's
        // end waits for that callback to finish.
        session.reset();
        EXPECT_EQ(HasEntry("error Renderer_Connection_Lost '(null)'"), !quitting);
    }
}

TEST_F(RenderConnectionTest, SilentOrRefusingServerIsALostConnection) {
    StartSession();
    session->Render().Timer().SetTimeoutSeconds(1.0);
    ConnectRender();
    session->Render().Timer().Start();
    EXPECT_TRUE(WaitForEntry("error Renderer_Connection_Lost '(null)'", 4s));

    journal->Clear();
    renderPeer.CloseListener();
    // The refusal may be handled on the socket thread before the call
    // returns, closing the query socket it was setting up: then it fails.
    session->Render().Connect();
    EXPECT_TRUE(WaitForEntry("error Renderer_Connection_Lost '(null)'"));
    EXPECT_TRUE(HasEntry("event OnDisconnectedRender"));
}

TEST_F(RenderConnectionTest, OversizedFrameEndsBothConnections) {
    StartSession();
    ConnectGame();
    ConnectRender();
    Bytes header;
    AppendU32(header, Render_VideoFrame);
    AppendU32(header, kMaxVideoFrameBytes + 1);
    ASSERT_TRUE(renderPeer.Write(header));
    EXPECT_TRUE(WaitForEntry("error BadData_Video '(null)'"));
    EXPECT_FALSE(session->TestFlag(IsConnectedRender));
    EXPECT_FALSE(session->TestFlag(IsConnectedGame));
}

TEST_F(RenderConnectionTest, BothConnectionsStartTheGame) {
    StartSession();
    ConnectGame();
    ConnectRender();
    EXPECT_TRUE(WaitFor([&] { return session->TestFlag(IsGameStarted); }));
    EXPECT_TRUE(HasEntry("event OnGameStarted"));
}

}  // namespace
}  // namespace hexar
