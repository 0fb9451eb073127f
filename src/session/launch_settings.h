#pragma once

#include <cstdint>
#include <string>

#include "protocol/client_key.h"
#include "session/session_types.h"

namespace hexar {

// What the launch link, the developer options and the lobby's start answer
// say about one session: where to connect, as whom, and how the client
// behaves. Written on the UI thread while the session starts and by the
// lobby's start answer; read by the connections once they connect.
struct LaunchSettings {
    ConnectionMode connectionMode = ConnectionMode::Lobby;
    // The Auth text of the lobby's start request.
    AuthKind authKind = AuthKind::Unknown;
    // The link's lobby token; a secret, never logged in the clear.
    std::string token;
    std::string userName;
    // Option -q: the session ends after this long; 0 for never.
    int32_t timeoutMs = 0;

    std::string lobbyHost, gameHost, renderHost;
    std::string lobbyAddress = "localhost:16666";
    // "[host]:port" of each server, once known.
    std::string gameAddress, renderAddress;
    uint16_t lobbyPort = 0;
    uint16_t gamePort = 0, renderPort = 0;
    std::string gameId;

    // Authenticates direct and launcher sessions (option -sa).
    ClientKey clientKey;
    // The lobby's tokens for each server; secrets.
    std::string renderToken, gameToken;

    // The wait before an armed replay starts.
    float replayDelaySeconds = 0;
    bool developerShortcuts = true;
    // Option -b clears it: the game is not told of focus changes.
    bool focusNotifications = true;
    // Option -m: the player plays silence.
    bool audioMuted = false;
    // Option -c: debug lines go to the terminal too.
    bool debugConsole = false;
};

// Sets the lobby's address ("host:port") and, when it resolves, its host and port; the port picks
// the mode (the launcher's port, or a lobby). True when it is the launcher.
bool SetLobbyAddress(LaunchSettings& settings, const std::string& address);

}  // namespace hexar
