#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "input/input_records.h"
#include "net/socket.h"
#include "protocol/wire_messages.h"
#include "session/connection_timer.h"

namespace hexar {

class Cumora;
struct StreamFigures;
class ReceiveStream;

// The connection to the game server: input, activation and quit go up; audio,
// cursor requests and the game's state come down. It owns its socket, its
// receive state and its silence timer. It times key presses for the stream's
// input-to-photon figure. What it learns reaches the session through the
// session's public calls (status bits, events, its observer), on the socket
// manager thread.
class GameConnection {
public:
    GameConnection(Cumora& session, StreamFigures& figures)
        : session_(session), figures_(figures) {}
    GameConnection(const GameConnection&) = delete;
    GameConnection& operator=(const GameConnection&) = delete;

    // Routes the socket's notifications here, or (null) ends them; the latter
    // waits for a notification in progress.
    void InstallCallback();
    void RemoveCallback();

    // Connects to the settings' game address; false (and an ERROR line) when
    // the socket cannot be made or the connection cannot start.
    bool Connect();
    // Closes the socket and clears the connected and started bits.
    void Disconnect();
    bool IsActive() const { return socket_.IsActive(); }

    // Frames and sends one message; length + 8, or 0 when the socket is idle
    // or has not sent its authentication yet. An Activate message that cannot
    // go out yet is sent once the connection authenticates.
    uint32_t Send(uint8_t type, const void* data, uint32_t length);
    // Sends the focus state when an Activate message was held back; nothing
    // otherwise.
    void SendPendingActivation();
    // Sends an input event record and numbers it, as the server will.
    void SendNumberedInputEvent(const InputEvent& event);
    // Asks the game to quit; its end closes the session.
    void RequestQuit();
    // The Measure time stamp, sent by the interface's tick while playing.
    void SendMeasure();

    // One receive notification, reading from `stream`; the socket callback
    // calls it, and tests and fuzzing feed it scripted bytes. Reset starts a
    // fresh connection's state.
    void ResetReceiveState(ReceiveStream& stream);
    void OnReceive(ReceiveStream& stream);

    // Ends the connection when the server stays silent; the options and the
    // lobby's start answer set its length.
    ConnectionTimer& Timer() { return timer_; }
    // The socket itself, for tests and fuzzers that inspect or pre-set it.
    Socket& GetSocket() { return socket_; }

private:
    static void SocketCallback(SocketStatus status, void* context);
    void OnSocketCallback(SocketStatus status);
    bool OnDataReceived(ReceiveStream& stream);
    bool ReceiveAudio(ReceiveStream& stream);
    void HandleMessage(const uint8_t* payload);
    void Lose();
    void ReportBadData(const std::string& logLine, const std::string& detail);

    Cumora& session_;
    StreamFigures& figures_;
    Socket socket_;
    ConnectionTimer timer_{10.0};
    // The server's address as numbers, for the log.
    std::string numericAddress_;
    // An Activate message was held back before the authentication (any thread).
    std::atomic<bool> activationPending_{false};
    // Keeps the numbering of input records in their order on the wire when
    // the window's thread and the replay both send.
    std::mutex inputSendLock_;

    // Receive state (manager thread only).
    GameMessageHeader header_;
    uint32_t audioBytesPending_ = 0;
    uint32_t bytesToSkip_ = 0;
};

}  // namespace hexar
