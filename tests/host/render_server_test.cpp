// The host's render server driven by a plain socket client: authentication
// and framing checks, the start messages, JPEG frames of the scene with their
// figures, the scene answering input, pings both ways, the bandwidth test,
// QoS and the UDP echo.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "host/scene.h"
#include "host/streaming_servers.h"
#include "input/input_records.h"
#include "protocol/simple_auth.h"
#include "protocol/wire_messages.h"
#include "stream_test_client.h"
#include "protocol/picture_code.h"

namespace qorvan::host {
namespace {

using namespace stream_test;
using Clock = std::chrono::steady_clock;

// The user and password the server expects, given to it in SetUp as user and clientKey; every auth
// record the tests build carries the same user.
constexpr char kUser[] = "tester";
constexpr char kPassword[] = "render-secret";

// With the defaults the record carries the render connection label and the right password, so the
// server accepts it. The authentication cases pass another label or password to be refused.
Bytes RenderSimpleAuthMessage(std::string_view label = hexar::auth_labels::kRenderConnection,
                              std::string_view password = kPassword) {
    return ClientMessage(hexar::Render_SimpleAuth, SimpleAuthRecord(kUser, password, label));
}

class RenderServerTest : public ::testing::Test {
protected:
    // Runs before each test, so a test may change options before calling StartServer. The 7 and 2
    // come back in the Render_ClientInfo payload. The 320x240 size is what decoded pictures are
    // checked against.
    void SetUp() override {
        options.user = kUser;
        options.clientKey = kPassword;
        options.width = 320;
        options.height = 240;
        options.fps = 30;
        options.timeoutSeconds = 3;
        options.clientNumber = 7;
        options.gpuNumber = 2;
        // These tests read the pictures back as JPEG.
        options.video = VideoFormat::Jpeg;
    }

    // A nonzero Port() means a port was bound. The tests reach the server only through that port,
    // for TCP connections and UDP echoes alike.
    void StartServer() {
        server = std::make_unique<RenderServer>(options);
        ASSERT_TRUE(server->Start());
        ASSERT_NE(server->Port(), 0);
    }

    // Connected and authenticated, the three start messages read.
    void ConnectClient(StreamClient& client) {
        ASSERT_TRUE(client.Connect(server->Port()));
        ASSERT_TRUE(client.Send(RenderSimpleAuthMessage()));
        // Three is the number of start messages the server sends after accepting. The streaming
        // test checks them as swap chain format, client info and QoS state, in that order. Callers
        // then start reading at the first message after them.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(client.ReadRenderMessage());
        }
    }

    // Starts `game` and connects a game client to it and a render client to
    // the render server, both authenticated.
    void ConnectGameAndRenderClients(GameServer& game, StreamClient& gameClient,
                                     StreamClient& renderClient) {
        // The game server is started here, so callers pass it unstarted. Its client uses the game
        // connection label, which the render server itself refuses in the authentication cases.
        ASSERT_TRUE(game.Start());
        ASSERT_TRUE(gameClient.Connect(game.Port()));
        ASSERT_TRUE(gameClient.Send(ClientMessage(
            hexar::GameClient_SimpleAuth,
            SimpleAuthRecord(kUser, kPassword, hexar::auth_labels::kGameConnection))));
        ConnectClient(renderClient);
    }

    // Skips the stream until a message of `type`.
    static std::optional<Message> ReadUntil(StreamClient& client, uint32_t type,
                                            std::chrono::milliseconds timeout = 4s) {
        // The deadline bounds the whole search, while each single read waits at most 1s. A read
        // that returns nothing ends the search at once instead of retrying, so a silent or closed
        // stream fails within about a second.
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            auto message = client.ReadRenderMessage(1s);
            if (!message) {
                return std::nullopt;
            }
            if (message->type == type) {
                return message;
            }
        }
        return std::nullopt;
    }

    StreamingOptions options;
    std::unique_ptr<RenderServer> server;
};

TEST_F(RenderServerTest, AcceptsOnlyValidAuthentication) {
    StartServer();
    GameServer game(options);
    ASSERT_TRUE(game.Start());
    const std::string issued = server->IssueToken();
    const std::string gameToken = game.IssueToken();
    // Each case gets its own connection. An accepted case must see Render_SwapChainFormat first; a
    // refused one reads nothing and finds the socket closed.
    struct Case {
        const char* name;
        Bytes message;
        bool accepted;
    };
    // Seven cases are refused and counted at the end. A token from the game server is refused
    // here, and an issued token works only once: "issued token again" must come after "issued
    // token" for that check to mean anything.
    const Case cases[] = {
        {"key record", RenderSimpleAuthMessage(), true},
        {"game label", RenderSimpleAuthMessage(hexar::auth_labels::kGameConnection), false},
        {"wrong password", RenderSimpleAuthMessage(hexar::auth_labels::kRenderConnection, "x"),
         false},
        {"the game server's token",
         ClientMessage(hexar::Render_StreamAuth, TokenPayload(gameToken)), false},
        {"token too long",
         ClientMessage(hexar::Render_StreamAuth, TokenPayload(std::string(65, 'a'))), false},
        {"length above 65535", ClientHeader(hexar::Render_StreamAuth, 65536), false},
        {"frame acknowledgement first", ClientMessage(hexar::Render_FrameAck, Bytes(4)), false},
        {"issued token", ClientMessage(hexar::Render_StreamAuth, TokenPayload(issued)), true},
        {"issued token again", ClientMessage(hexar::Render_StreamAuth, TokenPayload(issued)),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamClient client;
        ASSERT_TRUE(client.Connect(server->Port()));
        ASSERT_TRUE(client.Send(c.message));
        const auto first = client.ReadRenderMessage(3s);
        if (c.accepted) {
            ASSERT_TRUE(first);
            EXPECT_EQ(first->type, hexar::Render_SwapChainFormat);
        } else {
            EXPECT_FALSE(first);
            EXPECT_TRUE(client.Closed());
        }
    }
    // Seven is the number of refused cases above, each counted once; the two accepted cases add
    // nothing to it.
    EXPECT_EQ(server->Statistics().rejected, 7u);
}

TEST_F(RenderServerTest, DropsAClientThatBreaksTheFraming) {
    StartServer();
    struct Case {
        const char* name;
        Bytes message;
    };
    // Each size differs from what other tests send successfully: frame acks of 4 bytes, stats of
    // RenderStats::kSize, ping requests of 8 bytes, bandwidth requests with none. Every connection
    // is fully authenticated first, so only the framing of this one message is judged.
    const Case cases[] = {
        {"frame acknowledgement of 8 bytes", ClientMessage(hexar::Render_FrameAck, Bytes(8))},
        {"stats of 40 bytes", ClientMessage(hexar::Render_Stats, Bytes(40))},
        {"ping request of 4 bytes", ClientMessage(hexar::Render_PingRequest, Bytes(4))},
        {"bandwidth request with a payload",
         ClientMessage(hexar::Render_BandwidthRequest, Bytes(1))},
        {"length above 65535", ClientHeader(3, 65536)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamClient client;
        ConnectClient(client);
        ASSERT_TRUE(client.Send(c.message));
        EXPECT_TRUE(client.WaitClosed(3s));
    }
}

TEST_F(RenderServerTest, StreamsJpegFramesOfTheSceneWithTheirFigures) {
    StartServer();
    StreamClient client;
    ASSERT_TRUE(client.Connect(server->Port()));
    ASSERT_TRUE(client.Send(RenderSimpleAuthMessage()));

    const auto format = client.ReadRenderMessage();
    ASSERT_TRUE(format);
    EXPECT_EQ(format->type, hexar::Render_SwapChainFormat);
    ASSERT_EQ(format->payload.size(), 4u);
    // The value is only compared, as the fixed payload of the format message.
    EXPECT_EQ(ReadU32(format->payload, 0), 28u);
    const auto info = client.ReadRenderMessage();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type, hexar::Render_ClientInfo);
    ASSERT_EQ(info->payload.size(), 8u);
    // These are the clientNumber 7 and gpuNumber 2 set in SetUp.
    EXPECT_EQ(ReadU32(info->payload, 0), 7u);
    EXPECT_EQ(ReadU32(info->payload, 4), 2u);
    const auto qos = client.ReadRenderMessage();
    ASSERT_TRUE(qos);
    EXPECT_EQ(qos->type, hexar::Render_QosState);
    // QoS starts off, reported as the single byte 0; the QoS test flips it from there.
    EXPECT_EQ(qos->payload, Bytes{0});

    // Three frames, each followed by its figures, numbered in order.
    const Scene scene(options.width, options.height);
    // Empty for the first frame, so the ordering check begins with the second picture.
    std::optional<uint32_t> previousCode;
    for (int frame = 0; frame < 3; ++frame) {
        // ReadUntil skips whatever comes between frames, such as ping requests. The figures,
        // however, must be the very next message.
        const auto video = ReadUntil(client, hexar::Render_VideoFrame);
        ASSERT_TRUE(video);
        const auto figures = client.ReadRenderMessage();
        ASSERT_TRUE(figures);
        EXPECT_EQ(figures->type, hexar::Render_FrameInfo);
        ASSERT_EQ(figures->payload.size(), hexar::FrameInfo::kSize);
        const hexar::FrameInfo frameInfo = hexar::FrameInfo::Decode(figures->payload.data());
        EXPECT_EQ(frameInfo.scale, 1.0f);
        // The overlay's server render and encode times: what the host took
        // to draw and to encode this picture, never left at 0.
        EXPECT_GT(frameInfo.gpuRenderTime, 0.0);
        EXPECT_GT(frameInfo.gpuEncodeTime, 0.0);
        // The game frame time and the CPU encode time are reported as the same values as the
        // render and encode times.
        EXPECT_EQ(frameInfo.gpuRenderTime, frameInfo.gameFrameTime);
        EXPECT_EQ(frameInfo.gpuEncodeTime, frameInfo.cpuEncodeTime);

        const auto picture = DecodeJpeg(video->payload);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, options.width);
        EXPECT_EQ(picture->height, options.height);
        // Reading with 3 bytes per pixel matches the RGB layout. Strictly rising codes show frames
        // arrive in order, though not necessarily one after another.
        const auto code =
            Scene::ReadFrameCode(picture->rgb.data(), picture->width, picture->height, 3);
        ASSERT_TRUE(code);
        if (previousCode) {
            EXPECT_GT(*code, *previousCode);
        }
        previousCode = code;
        // The picture is the scene's frame, as near as JPEG keeps it.
        const std::vector<uint8_t> expected = scene.Render(*code);
        int64_t difference = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            difference += std::abs(int(expected[i]) - int(picture->rgb[i]));
        }
        // Mean absolute error per byte must stay under 6. For 320x240x3 = 230400 bytes, the total
        // difference must stay below 1382400.
        EXPECT_LT(double(difference) / double(expected.size()), 6.0);

        // The client's answers are counted, not waited for.
        Bytes ack;
        // The ack's 4-byte payload is the size of the JPEG just received.
        AppendU32(ack, uint32_t(video->payload.size()));
        ASSERT_TRUE(client.Send(ClientMessage(hexar::Render_FrameAck, ack)));
        ASSERT_TRUE(
            client.Send(ClientMessage(hexar::Render_Stats, Bytes(hexar::RenderStats::kSize))));
    }
    // The server counts replies on its own schedule. The loop keeps reading meanwhile so frames
    // sent in the wait are taken off the socket, and each read must succeed or the test stops.
    const auto counted = [&] {
        const auto statistics = server->Statistics();
        return statistics.frameAcks == 3 && statistics.stats == 3;
    };
    const auto deadline = Clock::now() + 3s;
    while (!counted() && Clock::now() < deadline) {
        ASSERT_TRUE(client.ReadRenderMessage());
    }
    EXPECT_TRUE(counted());
    // GE rather than EQ, since streaming continues past the three frames read.
    EXPECT_GE(server->Statistics().framesSent, 3u);
}

TEST_F(RenderServerTest, FrameLogNumbersTheFramesAsTheViewerReceivesThem) {
    // The process id in the name keeps test runs at the same time from sharing one log file.
    const std::string path =
        ::testing::TempDir() + "frame-log-" + std::to_string(::getpid()) + ".txt";
    options.frameLogPath = path;
    StartServer();
    StreamClient client;
    ConnectClient(client);
    std::vector<size_t> sizes;
    const double before = hexar::CounterSeconds();
    for (int frame = 0; frame < 4; ++frame) {
        const auto video = ReadUntil(client, hexar::Render_VideoFrame);
        ASSERT_TRUE(video);
        sizes.push_back(video->payload.size());
    }
    // A frame's line is written once it is sent, so the fourth frame's arrival
    // means the third line is there.
    sizes.pop_back();
    // "<number> <captured> <sent> <bytes> <digest> <input>", the first three
    // frames as read; JPEG pictures have no reconstructed picture to digest,
    // and no input came.
    std::ifstream log(path);
    // Gives the first line a second of slack before `before`, as streaming began at ConnectClient,
    // before the clock was read.
    double lastCaptured = before - 1.0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        unsigned long long number = 0;
        double captured = 0, sent = 0;
        size_t bytes = 0;
        std::string digest, input;
        ASSERT_TRUE(log >> number >> captured >> sent >> bytes >> digest >> input)
            << "line " << i + 1;
        // Lines are numbered from 1 in the order the frames were read.
        EXPECT_EQ(number, i + 1);
        EXPECT_EQ(bytes, sizes[i]);
        EXPECT_EQ(digest, "-");
        EXPECT_EQ(input, "0");
        EXPECT_GT(captured, lastCaptured);
        // Each frame is sent no earlier than its capture and no later than this check.
        EXPECT_GE(sent, captured);
        EXPECT_LE(sent, hexar::CounterSeconds());
        lastCaptured = captured;
    }
    // The server is destroyed before its log file is removed.
    server.reset();
    std::remove(path.c_str());
}

TEST_F(RenderServerTest, AClipIsEncodedOnceAndPlayedInALoop) {
    // At 30 fps the 0.2 s clip holds 6 pictures. Frame 6 must therefore repeat frame 0 and frame 7
    // frame 1, byte for byte.
    options.clipSeconds = 0.2;  // 6 pictures at 30 frames a second
    StartServer();
    StreamClient client;
    ConnectClient(client);
    std::vector<std::vector<uint8_t>> payloads;
    for (int frame = 0; frame < 8; ++frame) {
        const auto video = ReadUntil(client, hexar::Render_VideoFrame);
        ASSERT_TRUE(video);
        payloads.push_back(video->payload);
    }
    // The first two frames differ, so the equalities below cannot come from one unchanging
    // picture.
    EXPECT_NE(payloads[1], payloads[0]);
    EXPECT_EQ(payloads[6], payloads[0]);
    EXPECT_EQ(payloads[7], payloads[1]);
}

TEST_F(RenderServerTest, FrameInfoEchoesTheGameConnectionsMeasureStamp) {
    StartServer();
    GameServer game(options);  // the same options: the two servers share the stamp
    StreamClient gameClient, renderClient;
    ConnectGameAndRenderClients(game, gameClient, renderClient);

    // The value only has to come back unchanged in measureEcho.
    constexpr uint32_t kStamp = 0xFEDCBA98;
    Bytes stamp;
    AppendU32(stamp, kStamp);
    ASSERT_TRUE(gameClient.Send(ClientMessage(hexar::GameClient_Measure, stamp)));
    bool echoed = false;
    const auto deadline = Clock::now() + 3s;
    // Earlier FrameInfo messages can carry an older echo, so reading goes on until one shows the
    // stamp or 3s pass. Each ReadUntil waits up to its own 4s default.
    while (!echoed && Clock::now() < deadline) {
        const auto figures = ReadUntil(renderClient, hexar::Render_FrameInfo);
        ASSERT_TRUE(figures);
        echoed = hexar::FrameInfo::Decode(figures->payload.data()).measureEcho == kStamp;
    }
    EXPECT_TRUE(echoed);
}

// The scene answers input: its pictures show how many input event records
// the game server received and a marker that flips with each key press; the
// frame log names the count each picture shows, the input times log when
// each record came.
TEST_F(RenderServerTest, TheSceneShowsTheInputRecordsTheGameServerReceived) {
    const std::string prefix = ::testing::TempDir() + "scene-input-" + std::to_string(::getpid());
    options.frameLogPath = prefix + "-frames.txt";
    options.inputTimesPath = prefix + "-input.txt";
    StartServer();
    GameServer game(options);  // the same options: the two servers share the input state
    StreamClient gameClient, renderClient;
    ConnectGameAndRenderClients(game, gameClient, renderClient);

    // Gives nullopt when no frame arrives or the JPEG fails to decode, so callers can stop
    // waiting.
    auto nextCode = [&]() -> std::optional<hexar::InputCode> {
        const auto video = ReadUntil(renderClient, hexar::Render_VideoFrame);
        if (!video) {
            return std::nullopt;
        }
        const auto picture = DecodeJpeg(video->payload);
        if (!picture) {
            return std::nullopt;
        }
        return hexar::ReadInputCode({picture->rgb.data(), picture->width, picture->height, 3});
    };
    // Before any input the picture shows a count of 0 and the marker clear.
    EXPECT_EQ(nextCode(), (hexar::InputCode{0, false}));

    // Four input event records. The presses of 0x41 and 0x42 flip the marker on and back off,
    // while the release and mouse move do not, giving {4, false} below.
    const hexar::InputEvent events[] = {
        hexar::MakeKeyDownEvent(0x41),
        hexar::MakeKeyUpEvent(0x41),
        hexar::MakeMouseMoveEvent(10.0f, 20.0f),
        hexar::MakeKeyDownEvent(0x42),
    };
    for (const hexar::InputEvent& event : events) {
        const auto wire = hexar::InputEventWireBytes(event);
        ASSERT_TRUE(gameClient.Send(
            ClientMessage(hexar::GameClient_InputEvent, Bytes(wire.begin(), wire.end()))));
    }
    // A raw record is no input event record: it is not counted.
    hexar::rawinput::RawKeyboard key{};
    key.makeCode = 0x1E;
    const auto raw = hexar::RawInputEventBytes(hexar::MakeRawKeyboardEvent(key));
    // Sent on the game connection but as GameClient_RawInputEvent. The counts of 4 and 5 below,
    // and the five lines of the input log, show it is left out.
    ASSERT_TRUE(gameClient.Send(
        ClientMessage(hexar::GameClient_RawInputEvent, Bytes(raw.begin(), raw.end()))));

    // Pictures until one shows `wanted`; the last one read.
    auto waitForCode = [&](const hexar::InputCode& wanted) {
        std::optional<hexar::InputCode> code;
        const auto deadline = Clock::now() + 3s;
        while (Clock::now() < deadline && code != wanted) {
            code = nextCode();
            if (!code) {
                break;
            }
        }
        return code;
    };
    // Two presses flip the marker there and back; a third sets it again.
    EXPECT_EQ(waitForCode({4, false}), (hexar::InputCode{4, false}));
    const auto press = hexar::InputEventWireBytes(hexar::MakeKeyDownEvent(0x43));
    ASSERT_TRUE(gameClient.Send(
        ClientMessage(hexar::GameClient_InputEvent, Bytes(press.begin(), press.end()))));
    // The third press, of 0x43, sets the marker again and brings the count to 5.
    EXPECT_EQ(waitForCode({5, true}), (hexar::InputCode{5, true}));
    ASSERT_TRUE(nextCode());  // the line of the picture read is written by now
    // Both servers stop before their logs are parsed, so no lines are added during the reads.
    server->Stop();
    game.Stop();

    // "<number> <received> <kind> <key code>" per record, in order.
    std::ifstream times(options.inputTimesPath);
    // One row of kind and key code per input event record, in sending order. Key presses log kind
    // 4, the release 5, and the mouse move 2 with key code 0; the last row is the press sent after
    // the first wait.
    const unsigned expected[][2] = {{4, 0x41}, {5, 0x41}, {2, 0}, {4, 0x42}, {4, 0x43}};
    double previous = 0;
    for (unsigned i = 0; i < 5; ++i) {
        unsigned long long number = 0;
        double receivedAt = 0;
        unsigned kind = 0, keyCode = 0;
        ASSERT_TRUE(times >> number >> receivedAt >> kind >> keyCode) << "line " << i + 1;
        EXPECT_EQ(number, i + 1);
        EXPECT_EQ(kind, expected[i][0]);
        EXPECT_EQ(keyCode, expected[i][1]);
        // Receive times never go backwards; previous starts at 0 so any first time passes.
        EXPECT_GE(receivedAt, previous);
        previous = receivedAt;
    }
    std::string rest;
    // No sixth line: the raw record was never logged.
    EXPECT_FALSE(times >> rest);
    // The frame log's sixth column counts the records each picture shows:
    // never fewer than before, and 5 once the last press showed.
    std::ifstream frames(options.frameLogPath);
    unsigned long long lastShown = 0;
    // Only the sixth field is checked, so the first five are read as plain strings. Every line
    // must still have all six fields.
    for (std::string line; std::getline(frames, line);) {
        std::istringstream fields(line);
        std::string number, captured, sent, bytes, digest;
        unsigned long long shown = 0;
        ASSERT_TRUE(fields >> number >> captured >> sent >> bytes >> digest >> shown) << line;
        EXPECT_GE(shown, lastShown) << line;
        lastShown = shown;
    }
    // The last picture logged, read after {5, true} showed, counts all 5 records.
    EXPECT_EQ(lastShown, 5u);
    std::remove(options.frameLogPath.c_str());
    std::remove(options.inputTimesPath.c_str());
}

TEST_F(RenderServerTest, PingsBothWays) {
    StartServer();
    StreamClient client;
    ConnectClient(client);

    // The server's ping, answered: it measures its round trip.
    const auto request = ReadUntil(client, hexar::Render_PingRequest, 3s);
    ASSERT_TRUE(request);
    // The client returns the server's 8 bytes unchanged, letting the server match the reply to its
    // own request.
    ASSERT_EQ(request->payload.size(), 8u);
    ASSERT_TRUE(client.Send(ClientMessage(hexar::Render_PingReply, request->payload)));

    // The client's ping comes back unchanged.
    Bytes stamp;
    AppendF64(stamp, 1234.5678);
    ASSERT_TRUE(client.Send(ClientMessage(hexar::Render_PingRequest, stamp)));
    const auto reply = ReadUntil(client, hexar::Render_PingReply);
    ASSERT_TRUE(reply);
    // The client's stamp comes back byte for byte.
    EXPECT_EQ(reply->payload, stamp);

    // It must be set, so above 0, and below 2.
    const double roundTrip = server->Statistics().lastRoundTrip;
    EXPECT_GT(roundTrip, 0.0);
    EXPECT_LT(roundTrip, 2.0);

    // Once a second.
    const auto start = Clock::now();
    ASSERT_TRUE(ReadUntil(client, hexar::Render_PingRequest, 3s));
    const double interval = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GT(interval, 0.3);
    EXPECT_LT(interval, 1.8);
}

TEST_F(RenderServerTest, BandwidthTestSendsAMegabyteOfFillerInOneRun) {
    StartServer();
    StreamClient client;
    ConnectClient(client);
    // The request must have an empty payload; one byte drops the client in the framing test.
    ASSERT_TRUE(client.Send(ClientHeader(hexar::Render_BandwidthRequest, 0)));
    const auto begin = ReadUntil(client, hexar::Render_BandwidthStart);
    ASSERT_TRUE(begin);
    EXPECT_TRUE(begin->payload.empty());
    // The filler may come in any number of data messages. Their payloads together must total
    // exactly 1000000 bytes.
    size_t filler = 0;
    for (;;) {
        const auto message = client.ReadRenderMessage();
        ASSERT_TRUE(message);
        if (message->type == hexar::Render_BandwidthEnd) {
            EXPECT_TRUE(message->payload.empty());
            break;
        }
        ASSERT_EQ(message->type, hexar::Render_BandwidthData);
        filler += message->payload.size();
    }
    EXPECT_EQ(filler, 1'000'000u);

    Bytes result;
    // The client reports its measurement back as an 8-byte float, which the server keeps as
    // lastBandwidth.
    AppendF64(result, 8.5e9);
    ASSERT_TRUE(client.Send(ClientMessage(hexar::Render_BandwidthResult, result)));
    Bytes pingStats(hexar::PingStats::kSize);
    ASSERT_TRUE(client.Send(ClientMessage(hexar::Render_PingStats, pingStats)));
    const auto deadline = Clock::now() + 3s;
    // Ping stats are sent after the result on the same connection, so the wait ends once they are
    // counted. Reading continues meanwhile so the socket keeps draining.
    while (server->Statistics().pingStats == 0 && Clock::now() < deadline) {
        ASSERT_TRUE(client.ReadRenderMessage());
    }
    EXPECT_EQ(server->Statistics().lastBandwidth, 8.5e9);
    EXPECT_EQ(server->Statistics().pingStats, 1u);
}

TEST_F(RenderServerTest, QosToggleFlipsAndReportsTheState) {
    StartServer();
    StreamClient client;
    ConnectClient(client);
    // Each empty toggle flips QoS, and the server answers with the new state. From the 0 reported
    // at start, three toggles give 1, 0, 1, leaving QoS enabled.
    for (const uint8_t expected : {1, 0, 1}) {
        ASSERT_TRUE(client.Send(ClientHeader(hexar::Render_QosToggle, 0)));
        const auto state = ReadUntil(client, hexar::Render_QosState);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->payload, Bytes{expected});
    }
    EXPECT_TRUE(server->Statistics().qosEnabled);
}

TEST_F(RenderServerTest, EchoesUdpDatagramsOnItsPort) {
    StartServer();
    Bytes ping;
    // A 16-byte datagram of one double and two 32-bit values. The 3-byte datagram after it shows
    // the echo returns any content unchanged.
    AppendF64(ping, 42.25);
    AppendU32(ping, 1);
    AppendU32(ping, 0);
    EXPECT_EQ(UdpExchange(server->Port(), ping), ping);
    const Bytes odd{1, 2, 3};
    EXPECT_EQ(UdpExchange(server->Port(), odd), odd);
    // One echo for each of the two datagrams sent.
    EXPECT_EQ(server->Statistics().udpEchoes, 2u);
}

TEST_F(RenderServerTest, EndsShortlyAfterTheGameEnds) {
    StartServer();
    GameServer game(options);
    ASSERT_TRUE(game.Start());
    StreamClient gameClient, renderClient;
    ASSERT_TRUE(gameClient.Connect(game.Port()));
    ASSERT_TRUE(gameClient.Send(
        ClientMessage(hexar::GameClient_SimpleAuth,
                      SimpleAuthRecord(kUser, kPassword, hexar::auth_labels::kGameConnection))));
    ConnectClient(renderClient);
    // Quitting through the game connection ends the game, and that connection closes within 3s.
    ASSERT_TRUE(gameClient.Send(ClientHeader(hexar::GameClient_Quit, 0)));
    EXPECT_TRUE(gameClient.WaitClosed(3s));
    const auto quit = Clock::now();
    EXPECT_TRUE(renderClient.WaitClosed(4s));
    // The render connection closes after the game connection, at least half a second later and
    // within 4s.
    EXPECT_GE(Clock::now() - quit, 500ms);  // the client sees the game's end first
}

TEST_F(RenderServerTest, RefusesUnusableSettings) {
    struct Case {
        uint16_t width, height;
        int fps;
    };
    // Each case breaks one setting: zero width, a height of 8, zero fps or 1000 fps. Start must
    // refuse every one.
    for (const Case& c :
         {Case{0, 240, 30}, Case{320, 8, 30}, Case{320, 240, 0}, Case{320, 240, 1000}}) {
        StreamingOptions bad = options;
        bad.width = c.width;
        bad.height = c.height;
        bad.fps = c.fps;
        RenderServer refused(bad);
        EXPECT_FALSE(refused.Start()) << c.width << "x" << c.height << "@" << c.fps;
    }
}

}  // namespace
}  // namespace qorvan::host
