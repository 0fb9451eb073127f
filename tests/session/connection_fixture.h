#pragma once

// A direct-mode session wired to scripted game and render servers on the
// loopback interface.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "loopback_peer.h"
#include "session/web_uri.h"
#include "session_recorder.h"

namespace hexar::testing_support {

class ConnectionTest : public testing::Test {
protected:
    // Parses a link for the peers' ports in `mode` ("runMCS" direct, or a
    // lobby session with the tokens set by hand).
    void StartSession(bool lobbyMode = false);

    // Connects the game socket and accepts it on the peer; the first
    // messages are still unread.
    void ConnectGame();
    void ConnectRender();

    // One client message: its 8-byte header and payload.
    struct Message {
        uint32_t type = 0;
        Bytes payload;
    };
    std::optional<Message> ReadMessage(TcpPeer& peer, std::chrono::milliseconds timeout = 5s);

    bool HasEntry(const std::string& entry) const;
    bool WaitForEntry(const std::string& entry, std::chrono::milliseconds timeout = 5s) const;

    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    RecordingFactory factory{journal};
    TcpPeer gamePeer;
    TcpPeer renderPeer;
    std::unique_ptr<UdpPeer> queryPeer{new UdpPeer(renderPeer.Port())};
    std::unique_ptr<RecordingSession> session;
};

}  // namespace hexar::testing_support
