#pragma once

#include <cstdint>
#include <string>

#include "net/socket.h"
#include "protocol/wire_messages.h"
#include "session/connection_timer.h"

namespace hexar {

class Cumora;
struct StreamFigures;
class ReceiveStream;

// The connection to the render server: video frames and the server's figures
// come down; frame acknowledgements, the client's figures and measurements go
// up; UDP pings travel on the query socket beside it. It owns both sockets,
// its receive state and its silence timer. The figures it measures go to the
// stream's figures, and what it learns reaches the session through the
// session's public calls, on the socket manager thread.
class RenderConnection {
public:
    RenderConnection(Cumora& session, StreamFigures& figures)
        : session_(session), figures_(figures) {}
    RenderConnection(const RenderConnection&) = delete;
    RenderConnection& operator=(const RenderConnection&) = delete;

    // Routes both sockets' notifications here, or ends them; the latter waits
    // for a notification in progress.
    void InstallCallbacks();
    void RemoveCallbacks();

    // Connects to the settings' render address (TCP, and UDP for the pings);
    // false (and an ERROR line) when a socket cannot be made or connect.
    bool Connect();
    // Closes both sockets and clears the connected and started bits.
    void Disconnect();
    bool IsActive() const { return socket_.IsActive(); }

    // Frames and sends one message; length + 8, or 0 when the socket is idle.
    uint32_t Send(uint32_t type, const void* data, uint32_t length);
    // Developer requests; nothing goes out ahead of the authentication.
    void RequestBandwidthTest();
    void RequestQosToggle();
    // One UDP ping on the query socket, numbered in sequence.
    void SendUdpPing();

    // One receive notification, reading from `stream`; the socket callback
    // calls it, and tests and fuzzing feed it scripted bytes. Reset starts a
    // fresh connection's state.
    void ResetReceiveState(ReceiveStream& stream);
    void OnReceive(ReceiveStream& stream);

    // Ends the connection when the server stays silent; the options and the
    // lobby's start answer set its length.
    ConnectionTimer& Timer() { return timer_; }
    // The TCP socket itself, for tests that inspect its queue.
    Socket& GetSocket() { return socket_; }

private:
    static void SocketCallback(SocketStatus status, void* context);
    static void QuerySocketCallback(SocketStatus status, void* context);
    void OnSocketCallback(SocketStatus status);
    void OnQuerySocketCallback(SocketStatus status);
    void HandleMessage(ReceiveStream& stream);
    void ReceiveVideoFrame(ReceiveStream& stream);
    void Lose();
    void ReportBadVideoData(const char* logLine);
    void SendPingRequest();
    void UpdateMetricsPrefix();

    Cumora& session_;
    StreamFigures& figures_;
    Socket socket_, querySocket_;
    ConnectionTimer timer_{10.0};
    // The server's address as numbers, for the log and the metrics prefix.
    std::string numericAddress_;

    // Receive state (manager thread only).
    ClientStreamingHeader header_{Render_WaitingForHeader, 0};
    uint32_t bytesToSkip_ = 0;
    // Filler bytes of the bandwidth test in progress.
    uint64_t bandwidthBytes_ = 0;
};

}  // namespace hexar
