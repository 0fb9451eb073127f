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
enum LobbyMessage : int {
    LobbyMessage_StartGame = 1,
    LobbyMessage_StopGame = 2,
    LobbyMessage_Status = 3,
    LobbyMessage_Settings = 4,
};

// How the session reaches its game.
enum ConnectionMode : int {
    ConnectionMode_Lobby = 0,     // JSON-RPC over HTTPS
    ConnectionMode_Launcher = 1,  // JSON-RPC over the local launcher socket
    ConnectionMode_Direct = 2,    // game and render addresses given by the link
};

// Selects the Auth text of the lobby's start request.
enum AuthKind : int {
    AuthKind_Developer = 0,  // "DEVL"
    AuthKind_Live = 1,       // "LVGM"
    AuthKind_Unknown = 2,    // "UNKN"
};

// Log names; any other value gives "unknown status" / "unknown event".
const char* GetStatusName(int status);
const char* GetEventName(int event);
const char* GetConnectionModeName(ConnectionMode mode);

}  // namespace hexar
