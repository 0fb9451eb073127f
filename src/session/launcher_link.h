#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/socket.h"

namespace hexar {

class LobbyClient;
class PendingLobbyRequests;
class ReceiveStream;

// The launcher link: the lobby's requests and answers over a local TCP
// connection, each framed by a u32 little-endian length. It owns the socket
// and the receive state; the requests waiting for an answer are the lobby
// client's (`pending`), and each answer goes back to the lobby client on the
// socket manager thread.
class LauncherLink {
public:
    LauncherLink(LobbyClient& client, PendingLobbyRequests& pending)
        : client_(client), pending_(pending) {}
    LauncherLink(const LauncherLink&) = delete;
    LauncherLink& operator=(const LauncherLink&) = delete;

    // Routes the socket's notifications here, or ends them; the latter waits
    // for a notification in progress.
    void InstallCallback();
    void RemoveCallback();

    // (Re)connects to the settings' lobby address; false (and an ERROR line)
    // when the connection cannot start.
    bool Connect();
    void Close();
    // Sends one request, framed by its length.
    void SendFrame(const std::string& text);

    // One receive notification, reading from `stream`; the socket callback
    // calls it, and tests and fuzzing feed it scripted bytes. Reset starts a
    // fresh connection's state.
    void ResetReceiveState(ReceiveStream& stream);
    void OnReceive(ReceiveStream& stream);

private:
    static void SocketCallback(SocketStatus status, void* context);
    void OnSocketCallback(SocketStatus status);
    // Ends the requests that had no answer within the lobby's time-out.
    void ExpireRequests();
    void ReportLoss();

    LobbyClient& client_;
    PendingLobbyRequests& pending_;
    Socket socket_;
    // Receive state (manager thread only).
    uint32_t messageLength_ = 0;
    std::vector<char> buffer_;
};

}  // namespace hexar
