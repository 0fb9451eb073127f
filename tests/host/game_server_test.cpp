// The host's game server driven by a plain socket client: authentication and
// framing checks, keep-alives, the start messages, the Ogg Vorbis soundtrack,
// the input log and the end of the game.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json.h"
#include "host/soundtrack.h"
#include "host/streaming_servers.h"
#include "input/input_records.h"
#include "protocol/simple_auth.h"
#include "protocol/wire_messages.h"
#include "stream_test_client.h"

namespace qorvan::host {
namespace {

using namespace stream_test;
using Clock = std::chrono::steady_clock;

// The one user and key that SetUp gives the server. GameSimpleAuthMessage sends them by default,
// so calling it with no arguments gives the valid login.
constexpr char kUser[] = "tester";
constexpr char kPassword[] = "game-secret";

// Builds a SimpleAuth frame from a record bound to a label, which by default is the game
// connection's label. The cases below change one of the three arguments at a time, so each refusal
// has a single cause.
Bytes GameSimpleAuthMessage(std::string_view user = kUser, std::string_view password = kPassword,
                            std::string_view label = hexar::auth_labels::kGameConnection) {
    return ClientMessage(hexar::GameClient_SimpleAuth, SimpleAuthRecord(user, password, label));
}

// Joins two frames into one buffer so they go out in a single Send, as when a keep-alive comes
// just before the login in the same write.
Bytes Concatenated(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A keep-alive is a bare header with a declared length of 0. The framing test below shows that the
// server drops a keep-alive carrying any payload.
Bytes KeepAlive() {
    return ClientHeader(hexar::GameClient_KeepAlive, 0);
}

// Copies a fixed-size wire array into a Bytes buffer so it can become the payload of
// ClientMessage.
template <size_t N>
Bytes ToBytes(const std::array<uint8_t, N>& array) {
    return Bytes(array.begin(), array.end());
}

class GameServerTest : public ::testing::Test {
protected:
    // Each test gets a 640x480 server with a 3-second timeout and its own input log. The log name
    // joins the process id and the test name, so parallel runs and successive tests do not share a
    // file.
    void SetUp() override {
        options.user = kUser;
        options.clientKey = kPassword;
        options.width = 640;
        options.height = 480;
        options.timeoutSeconds = 3;
        logPath = std::filesystem::path(::testing::TempDir()) /
                  ("game_input_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log");
        options.inputLogPath = logPath.string();
    }
    // Stops the server before deleting its log, so the file is removed only after the server is
    // done with it. remove just returns false when no log was ever created.
    void TearDown() override {
        if (server) {
            server->Stop();
        }
        std::filesystem::remove(logPath);
    }

    // Tests that change options must do so before this call, because the server is built from them
    // here. A nonzero port shows that Start bound a listening socket.
    void StartServer() {
        server = std::make_unique<GameServer>(options);
        ASSERT_TRUE(server->Start());
        ASSERT_NE(server->Port(), 0);
    }

    // Sends KeepAlive and skips the stream until its reply; false when the
    // reply does not come, which means the server did not take the client.
    static bool KeepAliveAnswered(StreamClient& client) {
        if (!client.Send(KeepAlive())) {
            return false;
        }
        // The 3-second deadline bounds the whole wait, and each read waits at most 1 s. A silent
        // or closed stream therefore ends the loop early with false. Cursor, state and audio
        // messages that arrive before the reply are skipped.
        const auto deadline = Clock::now() + 3s;
        while (Clock::now() < deadline) {
            const auto message = client.ReadGameMessage(1s);
            if (!message) {
                return false;
            }
            if (message->type == hexar::GameServer_KeepAliveReply) {
                // A reply that carries any payload counts as a failure.
                return message->payload.empty();
            }
        }
        return false;
    }

    // Reads everything until the server closes the connection.
    static std::vector<Message> ReadUntilClosed(StreamClient& client,
                                                std::chrono::milliseconds timeout = 6s) {
        // The loop ends at the first read that gets nothing within 1 s, which is either a close or
        // a second of silence, or at the overall deadline. Callers check Closed() to tell these
        // apart.
        std::vector<Message> messages;
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            auto message = client.ReadGameMessage(1s);
            if (!message) {
                break;
            }
            messages.push_back(std::move(*message));
        }
        return messages;
    }

    // Returns one entry per line of the input log, without newlines. A missing log gives an empty
    // list.
    std::vector<std::string> LogLines() const {
        std::ifstream file(logPath);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // Set in SetUp and changed by individual tests before StartServer. The server stays null until
    // StartServer runs.
    StreamingOptions options;
    std::filesystem::path logPath;
    std::unique_ptr<GameServer> server;
};

// --- authentication -------------------------------------------------------------

TEST_F(GameServerTest, AcceptsOnlyValidAuthentication) {
    StartServer();
    // A freshly issued token, used by the case that logs in by token.
    const std::string issued = server->IssueToken();
    // The declared length is exactly the token's characters, so the payload ends at the last
    // character with no zero byte after it.
    Bytes tokenWithoutZero = ClientHeader(hexar::GameClient_StreamAuth, uint32_t(issued.size()));
    tokenWithoutZero.insert(tokenWithoutZero.end(), issued.begin(), issued.end());
    // A SimpleAuth frame whose 320-byte payload is all zeros, declared and sent in full.
    Bytes shortRecord = ClientHeader(hexar::GameClient_SimpleAuth, 320);
    shortRecord.resize(shortRecord.size() + 320);

    struct Case {
        const char* name;
        Bytes message;
        bool accepted;
    };
    // Seven of these cases are refusals, and the rejected statistic at the end counts them.
    const Case cases[] = {
        {"key record", GameSimpleAuthMessage(), true},
        {"wrong password", GameSimpleAuthMessage(kUser, "guess"), false},
        {"other user", GameSimpleAuthMessage("mallory", kPassword), false},
        {"render label",
         GameSimpleAuthMessage(kUser, kPassword, hexar::auth_labels::kRenderConnection), false},
        {"record one byte short", shortRecord, false},
        {"unknown token",
         ClientMessage(hexar::GameClient_StreamAuth, TokenPayload("0123456789abcdef")), false},
        {"token without its zero byte", tokenWithoutZero, false},
        {"oversized first message", ClientHeader(hexar::GameClient_StreamAuth, 70000), false},
        // The client's tick may send a keep-alive while it is still connecting.
        {"keep-alive, then the key record", Concatenated(KeepAlive(), GameSimpleAuthMessage()),
         true},
        // Last: the one above with the same token did not use it up.
        {"issued token", ClientMessage(hexar::GameClient_StreamAuth, TokenPayload(issued)), true},
    };
    // Each case opens a fresh connection, so one refusal cannot affect the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamClient client;
        ASSERT_TRUE(client.Connect(server->Port()));
        ASSERT_TRUE(client.Send(c.message));
        if (c.accepted) {
            EXPECT_TRUE(KeepAliveAnswered(client));
        } else {
            // Dropped without a word.
            EXPECT_FALSE(client.ReadGameMessage(3s));
            // Closed is checked only after the read has timed out or reached end of stream, which
            // shows that no reply came before the drop.
            EXPECT_TRUE(client.Closed());
        }
    }
    // Seven refusals: wrong password, other user, render label, short record, unknown token, token
    // without its zero byte and the oversized message. A keep-alive sent before the record is not
    // counted as a refusal.
    EXPECT_EQ(server->Statistics().rejected, 7u);
}

TEST_F(GameServerTest, TokensAreForOneUseAndForTheirOwnServer) {
    StartServer();
    GameServer other(options);
    ASSERT_TRUE(other.Start());
    // Two servers built from the same options must issue different tokens, and each token must fit
    // the protocol's maximum length.
    const std::string token = server->IssueToken();
    const std::string foreign = other.IssueToken();
    EXPECT_NE(token, foreign);
    EXPECT_LE(token.size(), hexar::kMaxStreamTokenLength);

    StreamClient first;
    ASSERT_TRUE(first.Connect(server->Port()));
    ASSERT_TRUE(first.Send(ClientMessage(hexar::GameClient_StreamAuth, TokenPayload(token))));
    EXPECT_TRUE(KeepAliveAnswered(first));

    // The token already used and the other server's token are refused the same way: no reply, then
    // a close.
    for (const std::string& used : {token, foreign}) {
        StreamClient again;
        ASSERT_TRUE(again.Connect(server->Port()));
        ASSERT_TRUE(again.Send(ClientMessage(hexar::GameClient_StreamAuth, TokenPayload(used))));
        EXPECT_FALSE(again.ReadGameMessage(3s));
        EXPECT_TRUE(again.Closed());
    }
}

TEST_F(GameServerTest, DropsAClientThatBreaksTheFraming) {
    StartServer();
    struct Case {
        const char* name;
        Bytes message;
    };
    // The two input sizes are one byte short of the 20 and 48 bytes whose hex the log test
    // records. Type 40 is not a known type, and 65537 is one past the largest length the next test
    // shows is allowed.
    const Case cases[] = {
        {"input event of 19 bytes", ClientMessage(hexar::GameClient_InputEvent, Bytes(19))},
        {"raw input event of 47 bytes", ClientMessage(hexar::GameClient_RawInputEvent, Bytes(47))},
        {"measure of 5 bytes", ClientMessage(hexar::GameClient_Measure, Bytes(5))},
        {"keep-alive with a payload", ClientMessage(hexar::GameClient_KeepAlive, Bytes(1))},
        {"length above 65536", ClientHeader(40, 65537)},
    };
    // Each case first logs in and confirms it with a keep-alive, so the close can only come from
    // the malformed frame.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamClient client;
        ASSERT_TRUE(client.Connect(server->Port()));
        ASSERT_TRUE(client.Send(GameSimpleAuthMessage()));
        ASSERT_TRUE(KeepAliveAnswered(client));
        ASSERT_TRUE(client.Send(c.message));
        EXPECT_TRUE(client.WaitClosed(3s));
    }
}

TEST_F(GameServerTest, SkipsUnknownMessagesOfAllowedLength) {
    StartServer();
    StreamClient client;
    ASSERT_TRUE(client.Connect(server->Port()));
    ASSERT_TRUE(client.Send(GameSimpleAuthMessage()));
    // An unknown type with exactly 65536 bytes, the largest allowed, is read and skipped. The
    // keep-alive answered after it shows that the stream stayed in step.
    ASSERT_TRUE(client.Send(ClientMessage(40, Bytes(65536, 0x5A))));
    EXPECT_TRUE(KeepAliveAnswered(client));
}

TEST_F(GameServerTest, DropsASilentClientAfterTheTimeout) {
    // Two seconds is shorter than the 4 s waits below, so the close must come from the server's
    // timeout.
    options.timeoutSeconds = 2;
    StartServer();
    StreamClient client;
    ASSERT_TRUE(client.Connect(server->Port()));
    ASSERT_TRUE(client.Send(GameSimpleAuthMessage()));
    EXPECT_TRUE(client.WaitClosed(4s));

    // A connection that never authenticates is dropped on the same timeout.
    StreamClient mute;
    ASSERT_TRUE(mute.Connect(server->Port()));
    EXPECT_TRUE(mute.WaitClosed(4s));
}

// Once the second client logs in, the first is closed. The second is asked again after that close
// to show it is still being served.
TEST_F(GameServerTest, ANewClientReplacesTheOneBeingServed) {
    StartServer();
    StreamClient first, second;
    ASSERT_TRUE(first.Connect(server->Port()));
    ASSERT_TRUE(first.Send(GameSimpleAuthMessage()));
    ASSERT_TRUE(KeepAliveAnswered(first));
    ASSERT_TRUE(second.Connect(server->Port()));
    ASSERT_TRUE(second.Send(GameSimpleAuthMessage()));
    EXPECT_TRUE(KeepAliveAnswered(second));
    EXPECT_TRUE(first.WaitClosed(3s));
    EXPECT_TRUE(KeepAliveAnswered(second));
}

TEST_F(GameServerTest, StopEndsTheSessionPromptly) {
    StartServer();
    StreamClient client;
    ASSERT_TRUE(client.Connect(server->Port()));
    ASSERT_TRUE(client.Send(GameSimpleAuthMessage()));
    ASSERT_TRUE(KeepAliveAnswered(client));
    // Stop must return within 2 s even with a client connected. It must also close that client and
    // release the port, so a later connect fails.
    const auto start = Clock::now();
    server->Stop();
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_TRUE(client.WaitClosed(2s));
    StreamClient late;
    EXPECT_FALSE(late.Connect(server->Port()));
}

TEST_F(GameServerTest, RefusesAnInputLogItCannotWrite) {
    // The folder in the log path does not exist, so Start itself fails instead of the error
    // appearing at the first input.
    options.inputLogPath = "/nonexistent-folder/input.log";
    GameServer refused(options);
    EXPECT_FALSE(refused.Start());
}

// --- the stream -------------------------------------------------------------------

TEST_F(GameServerTest, StartsWithTheCursorAndTheRunningState) {
    StartServer();
    StreamClient client;
    ASSERT_TRUE(client.Connect(server->Port()));
    ASSERT_TRUE(client.Send(GameSimpleAuthMessage()));
    std::vector<Message> first;
    // Nothing is sent after the login, so these five messages are the server's opening sequence,
    // read in order.
    for (int i = 0; i < 5; ++i) {
        auto message = client.ReadGameMessage();
        ASSERT_TRUE(message);
        first.push_back(std::move(*message));
    }
    EXPECT_EQ(first[0].type, hexar::GameServer_CursorVisible);
    EXPECT_EQ(first[0].payload, Bytes{1});
    EXPECT_EQ(first[1].type, hexar::GameServer_CursorPosition);
    // The cursor starts at the centre of the 640x480 picture, which is 320 by 240.
    Bytes centre;
    AppendU32(centre, 320);
    AppendU32(centre, 240);
    EXPECT_EQ(first[1].payload, centre);
    EXPECT_EQ(first[2].type, hexar::GameServer_CursorClip);
    // Four 32-bit fields, each holding the largest signed 32-bit value.
    Bytes noClip;
    for (int i = 0; i < 4; ++i) {
        AppendU32(noClip, 0x7FFFFFFF);
    }
    EXPECT_EQ(first[2].payload, noClip);
    EXPECT_EQ(first[3].type, hexar::GameServer_ApplicationState);
    EXPECT_EQ(first[3].payload, Bytes{1});
    EXPECT_EQ(first[4].type, hexar::GameServer_Audio);
}

// The whole game of a short duration: a paced, valid Ogg Vorbis stream of the
// soundtrack in pages of at most 40 ms, then the quitting state, then the end.
TEST_F(GameServerTest, StreamsTheSoundtrackUntilTheDurationEnds) {
    // The duration is long enough to hold the 150 ms window checked at the end, and short enough
    // for the 6 s read cap.
    options.durationSeconds = 1.3;
    StartServer();
    StreamClient client;
    ASSERT_TRUE(client.Connect(server->Port()));
    // The clock starts before the login is sent, so at least 1.3 s must pass before the close if
    // the audio is paced in real time.
    const auto start = Clock::now();
    ASSERT_TRUE(client.Send(GameSimpleAuthMessage()));
    const std::vector<Message> messages = ReadUntilClosed(client);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(client.Closed());
    EXPECT_GE(seconds, 1.3);

    Bytes stream;
    size_t audioMessages = 0;
    for (const Message& message : messages) {
        if (message.type == hexar::GameServer_Audio) {
            ++audioMessages;
            // 27 bytes is the fixed size of an Ogg page header, and every page starts with the
            // capture pattern OggS.
            ASSERT_GE(message.payload.size(), 27u);
            EXPECT_EQ(std::string(message.payload.begin(), message.payload.begin() + 4), "OggS");
            // Payloads are appended in the order received, so their concatenation is a single Ogg
            // stream to decode.
            stream.insert(stream.end(), message.payload.begin(), message.payload.end());
        }
    }
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().type, hexar::GameServer_ApplicationState);
    EXPECT_EQ(messages.back().payload, Bytes{hexar::kApplicationStateQuitting});
    // The server's own page count must equal the number of audio messages the client received.
    EXPECT_EQ(server->Statistics().audioPages, audioMessages);

    const auto audio = DecodeOggVorbis(stream);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->sampleRate, 44100);
    EXPECT_EQ(audio->channels, 2);
    EXPECT_TRUE(audio->endOfStream);
    // Real time (with a short lead), not as fast as the encoder goes.
    const double decodedSeconds = double(audio->left.size()) / 44100;
    EXPECT_GE(decodedSeconds, 1.2);
    EXPECT_LE(decodedSeconds, 1.6);

    int64_t previous = 0;
    // Granule positions count samples per channel. 1764 is 40 ms at 44100 Hz, the most that one
    // page may add.
    for (const int64_t granule : audio->pageGranules) {
        ASSERT_GE(granule, 0);
        EXPECT_LE(granule - previous, 1764) << "a page of more than 40 ms ends at " << granule;
        previous = granule;
    }

    // The first note (C4): its zero crossings over 100 ms in its middle.
    int crossings = 0;
    // Samples 2206 to 6614 of the left channel, that is 50 ms to 150 ms. A sign change between
    // neighbouring samples counts as one crossing.
    for (size_t i = 2205 + 1; i < 2205 + 4410; ++i) {
        crossings += (audio->left[i - 1] < 0) != (audio->left[i] < 0);
    }
    // A 261.63 Hz tone crosses zero twice per cycle, which gives about 52.3 crossings in 0.1 s,
    // with a tolerance of 3.
    EXPECT_NEAR(crossings, 2 * 261.63 * 0.1, 3);
}

TEST_F(GameServerTest, LogsEveryInputRecordAndEndsOnQuit) {
    StartServer();
    StreamClient client;
    ASSERT_TRUE(client.Connect(server->Port()));
    ASSERT_TRUE(client.Send(GameSimpleAuthMessage()));

    // Value-initialised, so every field the test does not set is zero.
    hexar::Input::GamepadEvent pad{};
    pad.GamepadID = 1;
    pad.buttons = hexar::Input::kGamepadA;
    pad.leftTrigger = 200;
    pad.thumbLX = -1000;
    // Seven events, each sent as its own frame. The log records 0 to 6 follow this order.
    const hexar::InputEvent events[] = {
        hexar::MakeKeyDownEvent(0x41),
        hexar::MakeKeyUpEvent(0x41),
        hexar::MakeMouseMoveEvent(100.4f, 50.6f),
        hexar::MakeMouseDownEvent(hexar::MouseButton::Right, 3.0f, 4.0f),
        hexar::MakeMouseWheelEvent(0.0f, 120.0f),
        hexar::MakeGamepadEvent(pad),
        hexar::MakeMouseDeltaEvent(-2.7f, 5.9f),
    };
    for (const auto& event : events) {
        ASSERT_TRUE(client.Send(ClientMessage(hexar::GameClient_InputEvent,
                                              ToBytes(hexar::InputEventWireBytes(event)))));
    }
    // A raw keyboard record with the E0 flag. MakeRawKeyboardEvent computes its mapped key, which
    // is compared with the log below.
    hexar::rawinput::RawKeyboard rightAlt{};
    rightAlt.makeCode = 0x38;
    rightAlt.flags = hexar::rawinput::kKeyE0;
    rightAlt.vKey = 18;
    const hexar::RawInputEvent raw = hexar::MakeRawKeyboardEvent(rightAlt);
    ASSERT_TRUE(client.Send(
        ClientMessage(hexar::GameClient_RawInputEvent, ToBytes(hexar::RawInputEventBytes(raw)))));
    hexar::rawinput::RawMouse mouse{};
    mouse.lastX = -7;
    mouse.lastY = 9;
    mouse.buttonFlags = hexar::rawinput::kMouseWheel;
    // The wheel delta is stored unsigned, yet the log must show -120, which is the value read as
    // signed 16-bit.
    mouse.buttonData = uint16_t(-120);
    const hexar::RawInputEvent rawMouse = hexar::MakeRawMouseEvent(mouse);
    ASSERT_TRUE(client.Send(ClientMessage(hexar::GameClient_RawInputEvent,
                                          ToBytes(hexar::RawInputEventBytes(rawMouse)))));
    // Neither is an input record.
    ASSERT_TRUE(client.Send(ClientMessage(hexar::GameClient_Activate, Bytes{1})));
    ASSERT_TRUE(client.Send(KeepAlive()));
    // Quit is sent last, after everything that should be logged.
    ASSERT_TRUE(client.Send(ClientHeader(hexar::GameClient_Quit, 0)));

    const std::vector<Message> messages = ReadUntilClosed(client);
    EXPECT_TRUE(client.Closed());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().type, hexar::GameServer_ApplicationState);
    EXPECT_EQ(messages.back().payload, Bytes{hexar::kApplicationStateQuitting});
    // Seven input events plus two raw events make nine records. Activate and KeepAlive add none.
    EXPECT_EQ(server->Statistics().inputRecords, 9u);

    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 9u);
    std::vector<std::unique_ptr<hexar::json::Value>> records;
    for (const std::string& line : lines) {
        hexar::json::Value* value = nullptr;
        // ParseValue returns where parsing stopped. Requiring the terminating zero there means
        // each line is exactly one JSON value with nothing after it.
        const char* end = hexar::json::ParseValue(line.c_str(), &value, 0);
        ASSERT_NE(end, nullptr) << line;
        ASSERT_EQ(*end, '\0') << line;
        // Each unique_ptr takes ownership of one parsed value.
        records.emplace_back(value);
        ASSERT_NE(value->AsComplex(), nullptr) << line;
    }
    // A missing or non-integer member comes back as -99999, which no expected value equals.
    // Absence therefore fails the comparison instead of dereferencing null.
    auto integer = [&](size_t index, const char* key) {
        const hexar::json::Value* value = records[index]->Get(key);
        return value != nullptr ? hexar::json::ValueToInt(*value, -99999) : -99999;
    };
    auto text = [&](size_t index, const char* key) {
        return hexar::json::GetStringMember(*records[index], key);
    };
    EXPECT_EQ(text(0, "type"), "InputEvent");
    EXPECT_EQ(integer(0, "kind"), hexar::InputEvent_KeyDown);
    EXPECT_EQ(integer(0, "keyCode"), 0x41);
    // Forty hex digits, two for each byte of the 20-byte event record.
    EXPECT_EQ(text(0, "bytes"), "0400000041000000000000000000000000000000");
    EXPECT_EQ(integer(1, "kind"), hexar::InputEvent_KeyUp);
    // 100.4 and 50.6 are logged as 100 and 51, so absolute positions round to the nearest integer,
    // unlike the truncated deltas below.
    EXPECT_EQ(integer(2, "x"), 100);
    EXPECT_EQ(integer(2, "y"), 51);
    EXPECT_EQ(integer(3, "kind"), hexar::InputEvent_MouseDown);
    // The right button is logged as 1.
    EXPECT_EQ(integer(3, "button"), 1);
    EXPECT_EQ(integer(3, "x"), 3);
    EXPECT_EQ(integer(4, "vertical"), 120);
    EXPECT_EQ(integer(4, "horizontal"), 0);
    EXPECT_EQ(integer(5, "gamepadId"), 1);
    EXPECT_EQ(integer(5, "buttons"), hexar::Input::kGamepadA);
    EXPECT_EQ(integer(5, "leftTrigger"), 200);
    EXPECT_EQ(integer(5, "thumbLX"), -1000);
    EXPECT_EQ(integer(6, "dx"), -2);  // relative motion is truncated
    EXPECT_EQ(integer(6, "dy"), 5);
    EXPECT_EQ(text(7, "type"), "RawInputEvent");
    EXPECT_EQ(integer(7, "rawType"), int(hexar::rawinput::kTypeKeyboard));
    EXPECT_EQ(integer(7, "vKey"), 18);
    EXPECT_EQ(integer(7, "mappedKey"), int(raw.mappedKey));
    EXPECT_NE(records[7]->Get("pressed"), nullptr);
    EXPECT_EQ(hexar::json::ValueToInt(*records[7]->Get("pressed"), -1), 1);
    // 96 hex digits, two for each byte of the 48-byte raw record.
    EXPECT_EQ(text(7, "bytes").size(), 96u);
    EXPECT_EQ(integer(8, "rawType"), int(hexar::rawinput::kTypeMouse));
    EXPECT_EQ(integer(8, "lastX"), -7);
    EXPECT_EQ(integer(8, "lastY"), 9);
    EXPECT_EQ(integer(8, "buttonData"), -120);
}

// Odd floats from a client must not turn into undefined conversions.
TEST_F(GameServerTest, LogsOutOfRangePositionsPinned) {
    StartServer();
    StreamClient client;
    ASSERT_TRUE(client.Connect(server->Port()));
    ASSERT_TRUE(client.Send(GameSimpleAuthMessage()));
    // 1e20 and -1e20 lie outside int32 and are pinned to its two limits. NaN becomes 0.
    const hexar::InputEvent events[] = {
        hexar::MakeMouseMoveEvent(1e20f, -1e20f),
        hexar::MakeMouseMoveEvent(std::nanf(""), INFINITY),
    };
    for (const auto& event : events) {
        ASSERT_TRUE(client.Send(ClientMessage(hexar::GameClient_InputEvent,
                                              ToBytes(hexar::InputEventWireBytes(event)))));
    }
    ASSERT_TRUE(client.Send(ClientHeader(hexar::GameClient_Quit, 0)));
    // The messages are discarded. The read only waits for the server to close the session before
    // the log is read.
    ReadUntilClosed(client);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\"x\":2147483647"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"y\":-2147483648"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"x\":0"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace qorvan::host
