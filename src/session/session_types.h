#pragma once

#include <cstdint>

namespace hexar {

// Bit numbers of the session's status word.
enum Status : int {
    IsActive = 0,
    IsConnectedGame = 1,
    IsConnectedRender = 2,
    IsGameStarted = 3,
    IsGameQuitting = 4,
    IsMulticonnection = 5,
};

// Session notifications, in value order.
enum Event : int {
    OnActivated = 0,
    OnDeactivated = 1,
    OnConnectingGame = 2,  // never raised by the core
    OnConnectedGame = 3,
    OnDisconnectedGame = 4,
    OnConnectingRender = 5,  // never raised by the core
    OnConnectedRender = 6,
    OnDisconnectedRender = 7,
    OnStartingGame = 8,
    OnGameStarted = 9,
    OnStoppingGame = 10,
    OnGameStopped = 11,
};

// The kind of a pending lobby request.
enum class LobbyMessage : int {
    StartGame = 1,
    StopGame = 2,
    Status = 3,
    Settings = 4,
};

// How the session reaches its game.
enum class ConnectionMode : int {
    Lobby = 0,     // JSON-RPC over HTTPS
    Launcher = 1,  // JSON-RPC over the local launcher socket
    Direct = 2,    // game and render addresses given by the link
};

// Selects the Auth text of the lobby's start request.
enum class AuthKind : int {
    Developer = 0,  // "DEVL"
    Live = 1,       // "LVGM"
    Unknown = 2,    // "UNKN"
};

// Log names; any other value gives "unknown status" / "unknown event".
const char* GetStatusName(int status);
const char* GetEventName(int event);
const char* GetConnectionModeName(ConnectionMode mode);

}  // namespace hexar
