// The game connection against a scripted game server on the loopback
// interface: every message both ways, byte for byte, and every loss path.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "connection_fixture.h"
#include "protocol/simple_auth.h"
#include "protocol/wire_messages.h"

namespace hexar {
namespace {

using namespace std::chrono_literals;
using testing_support::AppendU32;
using testing_support::Bytes;
using testing_support::ReadU32;
using testing_support::WaitFor;

// Adds game-server framing and helpers for reading client messages to the connection fixture.
class GameConnectionTest : public testing_support::ConnectionTest {
protected:
    // A game server message: the 4-byte header and the payload.
    static Bytes GameMessage(uint8_t type, const Bytes& payload) {
        Bytes bytes;
        // The header word carries the type in the low 8 bits and the payload length in the upper
        // 24. For example, type 3 with 8 payload bytes gives 0x803.
        AppendU32(bytes, uint32_t(type) | uint32_t(payload.size()) << 8);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    }

    // Concatenates 32-bit words in the order given, for payloads made of integer fields.
    static Bytes Words(std::initializer_list<uint32_t> words) {
        Bytes bytes;
        for (uint32_t word : words) {
            AppendU32(bytes, word);
        }
        return bytes;
    }

    // The next client message that is not a keep-alive: the manager's
    // once-a-second tick can slip one in anywhere when the machine is busy.
    std::optional<Message> NextMessagePastKeepAlives() {
        // Skips keep-alives; a timeout returns nullopt and ends the loop.
        for (;;) {
            auto message = ReadMessage(gamePeer);
            if (!message || message->type != GameClient_KeepAlive) {
                return message;
            }
        }
    }

    // A message as the client framed it: type, payload length, payload
    // (empty when none came).
    static Bytes Framed(const std::optional<Message>& message) {
        // Rebuilds the 8-byte client header from the parsed fields, so whole messages compare as
        // byte strings. A missing message gives an empty string, which fails any non-empty
        // expectation.
        Bytes bytes;
        if (message) {
            AppendU32(bytes, message->type);
            AppendU32(bytes, uint32_t(message->payload.size()));
            bytes.insert(bytes.end(), message->payload.begin(), message->payload.end());
        }
        return bytes;
    }

    // Connects and reads the authentication message.
    Message ConnectAndAuthenticate(bool lobbyMode = false) {
        StartSession(lobbyMode);
        ConnectGame();
        const auto auth = ReadMessage(gamePeer);
        // Uses EXPECT because the function returns a value. A failed read yields an empty message,
        // which the caller's checks then reject.
        EXPECT_TRUE(auth);
        return auth.value_or(Message{});
    }
};

TEST_F(GameConnectionTest, DirectModeAuthenticatesWithTheKeyRecord) {
    const Message auth = ConnectAndAuthenticate();
    EXPECT_EQ(auth.type, GameClient_SimpleAuth);
    ASSERT_EQ(auth.payload.size(), GameSimpleAuth::kSize);
    // "secret-key" is 10 characters, and 54 padding bytes bring the key to 64.
    const std::string key = "secret-key" + std::string(54, auth_labels::kClientKeyPadding);
    const GameSimpleAuth expected("bob", auth_labels::kGameConnection, key);
    EXPECT_EQ(Bytes(expected.Bytes().begin(), expected.Bytes().end()), auth.payload);
    // The user name sits at offset 65 of the record as a zero-terminated string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(auth.payload.data()) + 65), "bob");
    EXPECT_TRUE(session->TestFlag(IsConnectedGame));
    EXPECT_FALSE(session->TestFlag(IsGameStarted));  // the render connection is missing
}

TEST_F(GameConnectionTest, LobbyModeSendsTheTokenWithItsZeroByte) {
    const Message auth = ConnectAndAuthenticate(true);
    EXPECT_EQ(auth.type, GameClient_StreamAuth);
    // The token "abc" goes out with its terminating zero, 4 bytes in all.
    EXPECT_EQ(auth.payload, (Bytes{'a', 'b', 'c', 0}));
}

TEST_F(GameConnectionTest, ClientMessagesAreFramedExactly) {
    ConnectAndAuthenticate();
    session->Game().RequestQuit();
    // The quit request is type 6 with length 0, both written least significant byte first.
    EXPECT_EQ(Framed(NextMessagePastKeepAlives()), (Bytes{6, 0, 0, 0, 0, 0, 0, 0}));

    session->Input().SendInputEvent(MakeKeyDownEvent(0x41, 7.0));
    const auto wire = InputEventWireBytes(MakeKeyDownEvent(0x41, 7.0));
    // Type 3 with length 20, followed by the event's wire bytes.
    Bytes expected{3, 0, 0, 0, 20, 0, 0, 0};
    expected.insert(expected.end(), wire.begin(), wire.end());
    EXPECT_EQ(Framed(NextMessagePastKeepAlives()), expected);

    session->Input().SetActive(true);  // already active: sent again, no hook
    // Type 5 with the one-byte payload 1 for active.
    EXPECT_EQ(Framed(NextMessagePastKeepAlives()), (Bytes{5, 0, 0, 0, 1, 0, 0, 0, 1}));
    session->settings.focusNotifications = false;
    session->Input().SetActive(false);
    session->Game().SendMeasure();
    const auto measure = NextMessagePastKeepAlives();
    ASSERT_TRUE(measure);
    EXPECT_EQ(measure->type, GameClient_Measure);
    // With focus notifications off, SetActive(false) sends nothing, so the measure is the next
    // message.
    EXPECT_EQ(measure->payload.size(), 4u);  // no Activate came before it
}

TEST_F(GameConnectionTest, KeepAliveGoesOutOnTheTick) {
    ConnectAndAuthenticate();
    // The manager's heartbeat comes once a second.
    EXPECT_EQ(gamePeer.Read(8, 2500ms), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(GameConnectionTest, AudioArrivesInPiecesAndTheStreamStaysInStep) {
    ConnectAndAuthenticate();
    // Byte i holds i * 7 mod 256, so a lost or misplaced piece changes the content.
    Bytes audio(100000);
    for (size_t i = 0; i < audio.size(); ++i) {
        audio[i] = uint8_t(i * 7);
    }
    Bytes header;
    // Type 0 is audio, and its length of 100000 goes in the upper 24 bits.
    AppendU32(header, uint32_t(audio.size()) << 8);  // type 0
    ASSERT_TRUE(gamePeer.Write(header));
    // The payload goes out in 1000-byte writes with pauses between them, so the client receives it
    // across many reads.
    for (size_t offset = 0; offset < audio.size(); offset += 1000) {
        ASSERT_TRUE(gamePeer.Write(audio.data() + offset, 1000));
        std::this_thread::sleep_for(1ms);
    }
    // A later message serves as a marker: once its entry appears, the audio before it has been
    // handled.
    ASSERT_TRUE(gamePeer.Write(GameMessage(GameServer_CursorVisible, {0})));
    ASSERT_TRUE(WaitForEntry("cursor visible false"));
    // Holds the test stream's lock while reading what the socket thread wrote.
    std::lock_guard lock(factory.audioStream->lock);
    EXPECT_EQ(factory.audioStream->bytes, audio);
    // Two or more commits show the audio was taken in parts rather than as one piece.
    EXPECT_GE(factory.audioStream->commits, 2);
}

TEST_F(GameConnectionTest, CursorRequestsAreMappedToTheView) {
    StartSession();
    // The view maps a game coordinate v to v * 2 + offset, so position (100, 50) becomes (10 +
    // 200, 20 + 100) = (210, 120).
    factory.renderingManager->viewport.renderedToDisplay = 2.0f;
    factory.renderingManager->viewport.offsetX = 10.0f;
    factory.renderingManager->viewport.offsetY = 20.0f;
    factory.renderingManager->viewport.displayWidth = 1920;
    factory.renderingManager->viewport.displayHeight = 1080;
    ConnectGame();
    // Clip {1, 2, 3, 4} maps to 12 24 16 28. A -5 is read as signed and gives 0. The
    // all-0x7FFFFFFF clip passes through unscaled. Multiconnection resets the clip to the whole
    // 1920 x 1080 display and sets its flag.
    const struct {
        Bytes message;
        const char* entry;
    } cases[] = {
        {GameMessage(GameServer_CursorPosition, Words({100, 50})), "cursor position 210 120"},
        {GameMessage(GameServer_CursorClip,
                     Words({0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF})),
         "cursor clip 2147483647 2147483647 2147483647 2147483647"},
        {GameMessage(GameServer_CursorClip, Words({1, 2, 3, 4})), "cursor clip 12 24 16 28"},
        {GameMessage(GameServer_CursorClip, Words({uint32_t(-5), 0, 5, 5})),
         "cursor clip 0 20 20 30"},
        // Positions that scale beyond the int32 range are pinned to its ends.
        {GameMessage(GameServer_CursorPosition, Words({0x7FFFFFF0, 0x80000000})),
         "cursor position 2147483520 2147483520"},
        {GameMessage(GameServer_CursorVisible, {1}), "cursor visible true"},
        {GameMessage(GameServer_Multiconnection, Words({9})), "cursor clip 0 0 1920 1080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // The journal is cleared for each case, so an entry left by an earlier case cannot satisfy
        // the wait.
        journal->Clear();
        ASSERT_TRUE(gamePeer.Write(c.message));
        EXPECT_TRUE(WaitForEntry(c.entry));
    }
    EXPECT_TRUE(session->TestFlag(IsMulticonnection));
    EXPECT_TRUE(WaitForEntry("cursor visible false"));
}

TEST_F(GameConnectionTest, OddMessagesAreSkippedWithoutLosingStep) {
    ConnectAndAuthenticate();
    // An unknown type with a payload, a cursor position of the wrong size and
    // a keep-alive reply, then a message that must still be understood.
    Bytes stream = GameMessage(42, Bytes(3000, 0xEE));
    const Bytes wrongSize = GameMessage(GameServer_CursorPosition, Words({1, 2, 3}));
    stream.insert(stream.end(), wrongSize.begin(), wrongSize.end());
    const Bytes reply = GameMessage(GameServer_KeepAliveReply, {});
    stream.insert(stream.end(), reply.begin(), reply.end());
    const Bytes state = GameMessage(GameServer_ApplicationState, {2});
    stream.insert(stream.end(), state.begin(), state.end());
    ASSERT_TRUE(gamePeer.Write(stream));
    // ApplicationState 2 sets IsGameQuitting; seeing that flag proves the parser got past the
    // three messages before it.
    EXPECT_TRUE(WaitFor([&] { return session->TestFlag(IsGameQuitting); }));
    // The 12-byte cursor position was dropped rather than read as its first two words.
    EXPECT_FALSE(HasEntry("cursor position 1 2"));
    EXPECT_TRUE(session->TestFlag(IsConnectedGame));
}

TEST_F(GameConnectionTest, LossIsAnErrorUnlessTheGameAnnouncedItsEnd) {
    // Both rounds reuse the peers; ConnectAndAuthenticate builds a new session and accepts a new
    // connection each time.
    for (const bool quitting : {false, true}) {
        SCOPED_TRACE(quitting ? "quitting" : "not quitting");
        journal->Clear();
        ConnectAndAuthenticate();
        if (quitting) {
            ASSERT_TRUE(gamePeer.Write(GameMessage(GameServer_ApplicationState, {2})));
            ASSERT_TRUE(WaitFor([&] { return session->TestFlag(IsGameQuitting); }));
        }
        gamePeer.CloseConnection();
        ASSERT_TRUE(WaitForEntry("event OnDisconnectedGame"));
        EXPECT_FALSE(session->TestFlag(IsConnectedGame));
        // The error follows the event on the socket thread; the session's
        // end waits for that callback to finish.
        session.reset();
        // The error entry appears only when the game had not announced it was quitting.
        EXPECT_EQ(HasEntry("error Game_Connection_Lost '(null)'"), !quitting);
    }
}

TEST_F(GameConnectionTest, RefusedConnectionIsNoticed) {
    StartSession();
    gamePeer.CloseListener();
    // The listener is already closed, so the refusal is reported later through the error and
    // disconnect entries.
    ASSERT_TRUE(session->Game().Connect());  // a non-blocking connect starts fine
    EXPECT_TRUE(WaitForEntry("error Game_Connection_Lost '(null)'"));
    EXPECT_TRUE(HasEntry("event OnDisconnectedGame"));
}

TEST_F(GameConnectionTest, SilentServerTimesOut) {
    StartSession();
    // A one-second timeout, so once the timer starts without server traffic the error comes well
    // inside the 4-second wait.
    session->Game().Timer().SetTimeoutSeconds(1.0);
    ConnectGame();
    session->Game().Timer().Start();
    EXPECT_TRUE(WaitForEntry("error Game_Connection_Lost '(null)'", 4s));
}

TEST_F(GameConnectionTest, ReplaySendsEveryRecordOfTheFile) {
    // The process id in the file name keeps test processes running at the same time apart.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("qorvan-replay-" + std::to_string(getpid()) + ".hbi"))
                                 .string();
    {
        std::ofstream out(path, std::ios::binary);
        // The 8-byte file header, followed by three key-down records all at time 0.
        out << std::string("HXRI\x01\0\0\0", 8);
        for (uint32_t key : {0x41u, 0x42u, 0x43u}) {
            const auto bytes = InputEventRecordBytes(MakeKeyDownEvent(key, 0.0));
            out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
    }
    ConnectAndAuthenticate();
    ASSERT_TRUE(session->StartReplay(path));
    // The replay starts with the game; fake the render connection's half.
    session->SetFlag(IsConnectedRender, true);
    session->CheckGameStarted();
    EXPECT_FALSE(session->Input().Recording().TickReplay());  // all three due at once, then the end
    for (uint32_t key : {0x41u, 0x42u, 0x43u}) {
        const auto message = NextMessagePastKeepAlives();
        ASSERT_TRUE(message);
        EXPECT_EQ(message->type, GameClient_InputEvent);
        // The key code is read from offset 4 of the event payload.
        EXPECT_EQ(ReadU32(message->payload, 4), key);
    }
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace hexar
