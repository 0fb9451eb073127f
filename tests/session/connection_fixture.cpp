/*
 * Implements the connection fixture's helpers. StartSession builds a session whose launch link
 * points at the two loopback peers. The connect helpers open each socket and wait for the
 * session's journalled event. ReadMessage reads one length-prefixed client message from a peer,
 * and the entry helpers search the shared journal.
 */
#include "connection_fixture.h"

#include <algorithm>

#include "session/launch_arguments.h"

namespace hexar::testing_support {

void ConnectionTest::StartSession(bool lobbyMode) {
    // Creates a fresh recording session on each call, sharing the fixture's factory and journal.
    session = std::make_unique<RecordingSession>(factory, journal);
    // The link's port is the game peer's and VideoPort is the render peer's, so both of the
    // session's connections reach the scripted servers.
    const std::string link = "qorvan://bob@127.0.0.1:" + std::to_string(gamePeer.Port()) +
                             "/runMCS?VideoPort=" + std::to_string(renderPeer.Port());
    // "-sa" supplies the key that direct-mode authentication sends.
    ParseLaunchArguments(*session, {"-sa", "secret-key"}, WebUri(link));
    // Lobby mode is applied after parsing, so it overrides the mode the link chose, and its tokens
    // are set by hand.
    if (lobbyMode) {
        session->settings.connectionMode = ConnectionMode::Lobby;
        session->settings.gameToken = "abc";
        session->settings.renderToken = "render-token";
    }
    ASSERT_TRUE(session->InitializeNetworking());
}

void ConnectionTest::ConnectGame() {
    // The session's connect only starts the socket. The peer must accept it, and the journalled
    // event confirms that the session saw the link come up.
    ASSERT_TRUE(session->Game().Connect());
    ASSERT_TRUE(gamePeer.Accept());
    ASSERT_TRUE(WaitForEntry("event OnConnectedGame"));
}

void ConnectionTest::ConnectRender() {
    ASSERT_TRUE(session->Render().Connect());
    ASSERT_TRUE(renderPeer.Accept());
    ASSERT_TRUE(WaitForEntry("event OnConnectedRender"));
}

std::optional<ConnectionTest::Message> ConnectionTest::ReadMessage(
    TcpPeer& peer, std::chrono::milliseconds timeout) {
    // The header holds a 32-bit type at offset 0 and the payload length at offset 4. A zero length
    // skips the payload read, and a timeout on either read yields nullopt.
    const auto header = peer.Read(8, timeout);
    if (!header) {
        return std::nullopt;
    }
    Message message;
    message.type = ReadU32(*header, 0);
    const uint32_t length = ReadU32(*header, 4);
    if (length > 0) {
        const auto payload = peer.Read(length, timeout);
        if (!payload) {
            return std::nullopt;
        }
        message.payload = *payload;
    }
    return message;
}

bool ConnectionTest::HasEntry(const std::string& entry) const {
    const auto entries = journal->Entries();
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

bool ConnectionTest::WaitForEntry(const std::string& entry,
                                  std::chrono::milliseconds timeout) const {
    return WaitFor([&] { return HasEntry(entry); }, timeout);
}

}  // namespace hexar::testing_support
