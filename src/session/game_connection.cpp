// The game connection: input, activation and quit up; audio, cursor requests
// and the game's state down.

#include "session/game_connection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "foundation/clock.h"
#include "foundation/printable_text.h"
#include "foundation/process_counters.h"
#include "foundation/text_format.h"
#include "net/address.h"
#include "protocol/simple_auth.h"
#include "session/cumora.h"
#include "session/framed_send.h"
#include "session/receive_stream.h"
#include "session/session_log.h"
#include "session/stream_figures.h"

namespace hexar {
namespace {

// The bytes a fixed-size game message must carry, or 0 for other types.
uint32_t FixedGamePayloadSize(uint8_t type) {
    // Each fixed-size message type maps to its one valid payload length; OnDataReceived skips a
    // known message whose length differs.
    switch (type) {
        case GameServer_CursorPosition:
            return kGameCursorPositionSize;
        case GameServer_CursorVisible:
            return kGameCursorVisibleSize;
        case GameServer_CursorClip:
            return kGameCursorClipSize;
        case GameServer_Multiconnection:
            return kGameMulticonnectionSize;
        case GameServer_ApplicationState:
            return kGameApplicationStateSize;
        default:
            return 0;
    }
}

// The range is inclusive, so types between the two ends that have no fixed size count as known but
// pass only with length 0.
bool IsKnownGameMessage(uint8_t type) {
    return type >= GameServer_CursorPosition && type <= GameServer_KeepAliveReply;
}

// Payload bytes read and dropped per notification.
constexpr uint32_t kScratchSize = 16 * 1024;

// A server may send any 32-bit position: values beyond the int32 range are
// pinned to its ends (converting them would be undefined), NaN gives 0.
int32_t ToViewPixels(float value) {
    // Clamping to these float ends first keeps the cast defined: 3e9 becomes 2147483520 and -1e10
    // becomes -2^31.
    constexpr float kLowest = -2147483648.0f;  // -2^31
    constexpr float kHighest = 2147483520.0f;  // the largest float below 2^31
    if (std::isnan(value)) {
        return 0;
    }
    return int32_t(std::trunc(std::clamp(value, kLowest, kHighest)));
}

}  // namespace

bool GameConnection::Connect() {
    // The numeric form is worked out before any check, so the log names the server even when
    // creating or connecting fails.
    FormatNumericAddress(session_.settings.gameAddress, numericAddress_);
    LOG_INFO(SessionLogger(), "Connecting to game server '%s' (%s).", numericAddress_.c_str(),
             PrintableText(session_.settings.gameAddress).c_str());
    // A socket that already has a handle makes Connect fail instead of creating a second one.
    if (socket_.HasHandle() || !socket_.Create(false)) {
        LOG_ERROR(SessionLogger(), "Failed creating game socket.");
        return false;
    }
    socket_.SetNoDelay();
    if (!socket_.Connect(session_.settings.gameAddress)) {
        LOG_ERROR(SessionLogger(), "Failed connecting to game server.");
        return false;
    }
    return true;
}

void GameConnection::Disconnect() {
    LOG_INFO(SessionLogger(), "Disconnecting from game.");
    // The timer stops first, so a Tick after the close finds it not running and reports no
    // time-out; the started bit is cleared before the connected bit.
    timer_.Stop();
    socket_.Close();
    session_.SetFlag(IsGameStarted, false);
    session_.SetFlag(IsConnectedGame, false);
}

// Authentication may go out before IsConnectedGame is set, because the Connected notice sends it
// before setting the bit; a 4-byte message returns 12.
uint32_t GameConnection::Send(uint8_t type, const void* data, uint32_t length) {
    // The server requires the authentication first; the connected notice sends
    // it, and until then (the socket may already be connected) nothing else
    // goes out.
    const bool authentication = type == GameClient_StreamAuth || type == GameClient_SimpleAuth;
    if (!socket_.IsActive() || (!authentication && !session_.TestFlag(IsConnectedGame))) {
        if (type == GameClient_Activate) {
            // The focus state is the server's to know once it can be told:
            // the authentication sends the state of the moment. The check
            // after the store covers an authentication that came meanwhile.
            activationPending_.store(true);
            if (session_.TestFlag(IsConnectedGame)) {
                SendPendingActivation();
            }
        }
        return 0;
    }
    const ClientStreamingHeader header{type, length};
    SendFramed(socket_, header, data, length);
    return length + uint32_t(ClientStreamingHeader::kSize);
}

void GameConnection::SendPendingActivation() {
    // exchange(false) lets only one caller send a held message; the byte sent is the IsActive
    // state at sending time, and with focusNotifications off the held message is dropped.
    if (activationPending_.exchange(false) && session_.settings.focusNotifications) {
        const uint8_t value = session_.TestFlag(Status::IsActive) ? 1 : 0;
        Send(GameClient_Activate, &value, 1);
    }
}

void GameConnection::SendNumberedInputEvent(const InputEvent& event) {
    // The record is encoded outside the lock, which covers only the send and its figure; the
    // figure is recorded only when Send reports bytes sent, marking key-down events.
    const auto wire = InputEventWireBytes(event);
    std::lock_guard lock(inputSendLock_);
    if (Send(GameClient_InputEvent, wire.data(), uint32_t(wire.size())) != 0) {
        figures_.inputToPhoton.RecordSent(event.kind == InputEvent_KeyDown, CounterSeconds());
    }
}

void GameConnection::RequestQuit() {
    LOG_INFO(SessionLogger(), "Client requested quit");
    Send(GameClient_Quit, nullptr, 0);
}

void GameConnection::SendMeasure() {
    uint8_t stamp[4];
    // The time goes out in tenths of a millisecond, cut to 32 bits: 12.3456 s becomes 123456, and
    // the value wraps after about 429497 s.
    PutU32(stamp, uint32_t(uint64_t(CounterSeconds() * 10000.0)));
    Send(GameClient_Measure, stamp, sizeof(stamp));
}

void GameConnection::InstallCallback() {
    socket_.SetCallback(&GameConnection::SocketCallback, this);
}

void GameConnection::RemoveCallback() {
    socket_.SetCallback(nullptr, nullptr);
}

void GameConnection::SocketCallback(SocketStatus status, void* context) {
    // The context is the this pointer InstallCallback registered.
    static_cast<GameConnection*>(context)->OnSocketCallback(status);
}

void GameConnection::OnSocketCallback(SocketStatus status) {
    switch (status) {
        case SocketStatus::Receive: {
            // Any received data restarts the silence timer.
            timer_.Restart();
            SocketReceiveStream stream(socket_);
            OnReceive(stream);
            return;
        }
        case SocketStatus::Connected: {
            LOG_INFO(SessionLogger(), "Game socket connected");
            timer_.Restart();
            SocketReceiveStream stream(socket_);
            // A fresh connection starts waiting for a header, with no audio or skip bytes left
            // from the last one.
            ResetReceiveState(stream);
            if (session_.settings.connectionMode == ConnectionMode::Lobby) {
                LOG_INFO(SessionLogger(), "Sending game token %s.",
                         MaskSecret(session_.settings.gameToken).c_str());
                // The token is cut to kMaxStreamTokenLength characters and sent with its
                // terminating zero byte, hence size + 1.
                const std::string token =
                    session_.settings.gameToken.substr(0, kMaxStreamTokenLength);
                Send(GameClient_StreamAuth, token.c_str(), uint32_t(token.size() + 1));
            } else {
                const GameSimpleAuth auth(session_.settings.userName, auth_labels::kGameConnection,
                                          session_.settings.clientKey.View());
                LOG_INFO(SessionLogger(), "Game Key: '%s', Game Token: '%s'",
                         MaskSecret(session_.settings.clientKey.View()).c_str(),
                         MaskSecret(auth.StreamToken()).c_str());
                Send(GameClient_SimpleAuth, auth.Bytes().data(), uint32_t(auth.Bytes().size()));
            }
            // The connected bit is set only after the authentication is sent, so until here Send
            // lets nothing but authentication through.
            figures_.inputToPhoton.Reset();
            session_.SetFlag(IsConnectedGame, true);
            // A focus change the window saw before this could not go out.
            SendPendingActivation();
            session_.Notify(OnConnectedGame);
            // CheckGameStarted announces the start only if the render connection is up too.
            session_.CheckGameStarted();
            return;
        }
        case SocketStatus::Tick:
            if (socket_.IsActive()) {
                // The keep-alive goes out before the expiry check; Send drops it while the
                // connected bit is still clear.
                Send(GameClient_KeepAlive, nullptr, 0);
            }
            // An expired timer falls through to Lose, as do Closed, Error and any other status.
            if (!timer_.Expired()) {
                return;
            }
            LOG_INFO(SessionLogger(), "Game socket timed out");
            break;
        case SocketStatus::Closed:
            LOG_INFO(SessionLogger(), "Game socket closed");
            break;
        case SocketStatus::Error:
            LOG_INFO(SessionLogger(), "Game socket error");
            break;
        default:
            LOG_INFO(SessionLogger(), "Invalid game socket status (%d)", int(status));
            break;
    }
    Lose();
}

void GameConnection::Lose() {
    LOG_ERROR(SessionLogger(), "Connection lost with game socket");
    Disconnect();
    session_.Notify(OnDisconnectedGame);
    // An ApplicationState message announcing quitting sets IsGameQuitting, so the close that
    // follows ends the connection without a connection-lost error.
    if (!session_.TestFlag(IsGameQuitting)) {
        session_.Observer().OnError(Error::Game_Connection_Lost, nullptr);
    }
}

void GameConnection::ReportBadData(const std::string& logLine, const std::string& detail) {
    LOG_ERROR(SessionLogger(), "%s", logLine.c_str());
    Disconnect();
    session_.Notify(OnDisconnectedGame);
    session_.Observer().OnError(Error::BadData_Audio, detail.c_str());
}

void GameConnection::ResetReceiveState(ReceiveStream& stream) {
    // Clearing header_ returns the parser to waiting for a header, and PreRecv is given the header
    // size for the next read.
    header_ = GameMessageHeader{};
    audioBytesPending_ = 0;
    bytesToSkip_ = 0;
    stream.PreRecv(GameMessageHeader::kSize);
}

void GameConnection::OnReceive(ReceiveStream& stream) {
    // After a finished message the header is cleared, so the next notification reads a new header.
    if (OnDataReceived(stream)) {
        header_ = GameMessageHeader{};
        stream.PreRecv(GameMessageHeader::kSize);
    }
}

// Handles one receive notification; true when the current message is done.
bool GameConnection::OnDataReceived(ReceiveStream& stream) {
    if (header_.type == GameServer_WaitingForHeader) {
        uint8_t bytes[GameMessageHeader::kSize];
        const int32_t received = stream.Recv(bytes, sizeof(bytes));
        // A short header leaves the stream out of step, so it counts as bad data and the
        // connection closes.
        if (received < int32_t(sizeof(bytes))) {
            const int count = std::max(received, 0);
            ReportBadData(FormatString("Game Recv() didn't receive enough header data (%d vs. %d)",
                                       count, int(sizeof(bytes))),
                          FormatString("Didn't receive enough header data (%d vs. %d)\n", count,
                                       int(sizeof(bytes))));
            return false;
        }
        header_ = GameMessageHeader::Decode(bytes);
        if (header_.type == GameServer_Audio) {
            // Audio has no fixed size; its payload is read over as many notifications as it takes,
            // and an empty audio message finishes here.
            audioBytesPending_ = header_.length;
            return audioBytesPending_ == 0;
        }
        const uint32_t expected = FixedGamePayloadSize(header_.type);
        if (!IsKnownGameMessage(header_.type) || header_.length != expected) {
            // Stay in step with the stream: the payload is read and dropped
            // as it arrives, without buffering it whole.
            if (IsKnownGameMessage(header_.type)) {
                LOG_WARN(SessionLogger(),
                         "Game message %d carries %u bytes instead of %u; skipped.",
                         int(header_.type), header_.length, expected);
            } else {
                LOG_INFO(SessionLogger(), "CRAP");
            }
            // For example, an unknown type with 20000 bytes is read as 16384 bytes on one
            // notification and 3616 on the next before the message ends.
            bytesToSkip_ = header_.length;
            header_.type = GameServer_KeepAliveReply;  // acts on nothing
            header_.length = 0;
            return bytesToSkip_ == 0;
        }
        // A known type with no payload, such as a keep-alive reply, is handled at once.
        if (header_.length == 0) {
            HandleMessage(nullptr);
            return true;
        }
        // Otherwise the payload is read on the next notification.
        stream.PreRecv(header_.length);
        return false;
    }

    if (bytesToSkip_ > 0) {
        uint8_t scratch[kScratchSize];
        const int32_t received =
            stream.Recv(scratch, std::min<uint32_t>(bytesToSkip_, sizeof(scratch)));
        // A failed or empty read leaves the count as it was and waits for more.
        if (received > 0) {
            bytesToSkip_ -= uint32_t(received);
        }
        return bytesToSkip_ == 0;
    }

    if (header_.type == GameServer_Audio) {
        return ReceiveAudio(stream);
    }

    // The buffer is zero-filled, and a payload must arrive whole in one read; a shorter read is
    // bad data.
    std::array<uint8_t, kGameCursorClipSize> payload{};
    if (header_.length > 0 &&
        stream.Recv(payload.data(), header_.length) != int32_t(header_.length)) {
        ReportBadData(
            FormatString("Game Recv() didn't receive enough data (%d vs. %d)", 0,
                         int(header_.length)),
            FormatString("Didn't receive enough data (%d vs. %d)", 0, int(header_.length)));
        return false;
    }
    HandleMessage(payload.data());
    return true;
}

// Streams audio bytes into the audio stream as they arrive, without a copy.
bool GameConnection::ReceiveAudio(ReceiveStream& stream) {
    IAudioStream* audioStream = session_.GetAudioStream();
    uint8_t scratch[kScratchSize];
    uint8_t* buffer = scratch;
    // Without an audio stream at most 16384 bytes are read into scratch per notification; with
    // one, the whole pending count is reserved and read in place.
    uint32_t room = std::min<uint32_t>(audioBytesPending_, sizeof(scratch));
    if (audioStream) {
        buffer = audioStream->Reserve(audioBytesPending_);
        if (buffer == nullptr) {
            LOG_ERROR(SessionLogger(),
                      "Could not allocated enough memory for audio stream of size %d.",
                      int(audioBytesPending_));
            return false;
        }
        room = audioBytesPending_;
    }
    // Without an audio stream (no audio output) the bytes are read and dropped.
    const int32_t received = stream.Recv(buffer, room);
    if (received <= 0) {
        // Committing zero bytes closes the reservation before the connection ends.
        if (audioStream) {
            audioStream->Commit(0);
        }
        ReportBadData(FormatString("Game Recv() didn't receive enough data (%d vs. %d)", 0,
                                   int(audioBytesPending_)),
                      FormatString("Didn't receive enough audio data (%d vs. %d)", 0,
                                   int(audioBytesPending_)));
        return false;
    }
    counters::Add(counters::Counter::AudioBytesReceived, uint32_t(received));
    if (audioStream) {
        audioStream->Commit(uint32_t(received));
    }
    audioBytesPending_ -= uint32_t(received);
    return audioBytesPending_ == 0;
}

void GameConnection::HandleMessage(const uint8_t* payload) {
    const IRenderingManager* manager = session_.GetRenderingManager();
    // With no rendering manager the viewport is a default-constructed one.
    const ViewportInfo viewport = manager ? manager->GetViewport() : ViewportInfo{};
    switch (header_.type) {
        case GameServer_CursorPosition: {
            // Server pixels are scaled to the display and offset into the view, and the 0.5
            // rounds: x 100, scale 1.5 and offset 10 give 160.5, truncated to 160.
            const float scale = viewport.renderedToDisplay;
            session_.Observer().SetCursorPosition(
                ToViewPixels(float(GetU32(payload)) * scale + viewport.offsetX + 0.5f),
                ToViewPixels(float(GetU32(payload + 4)) * scale + viewport.offsetY + 0.5f));
            break;
        }
        case GameServer_CursorVisible:
            session_.Observer().SetCursorVisible(payload[0] != 0);
            break;
        case GameServer_CursorClip: {
            int32_t rect[4];
            for (int i = 0; i < 4; ++i) {
                rect[i] = int32_t(GetU32(payload + 4 * i));
            }
            // All four fields at 0x7FFFFFFF mean no clip and reach the observer unscaled; a real
            // rectangle is scaled without the 0.5 rounding.
            const bool noClip =
                std::all_of(rect, rect + 4, [](int32_t v) { return v == 0x7FFFFFFF; });
            if (!noClip) {
                const float scale = viewport.renderedToDisplay;
                rect[0] = ToViewPixels(float(rect[0]) * scale + viewport.offsetX);
                rect[1] = ToViewPixels(float(rect[1]) * scale + viewport.offsetY);
                rect[2] = ToViewPixels(float(rect[2]) * scale + viewport.offsetX);
                rect[3] = ToViewPixels(float(rect[3]) * scale + viewport.offsetY);
            }
            session_.Observer().SetCursorClipRect(rect);
            break;
        }
        case GameServer_Multiconnection: {
            session_.SetFlag(IsMulticonnection, true);
            // Another connection takes the cursor, so it is clipped to the whole display and
            // hidden.
            const int32_t rect[4] = {0, 0, viewport.displayWidth, viewport.displayHeight};
            session_.Observer().SetCursorClipRect(rect);
            session_.Observer().SetCursorVisible(false);
            break;
        }
        case GameServer_ApplicationState:
            LOG_INFO(SessionLogger(), "ApplicationState changed status=%d", int(payload[0]));
            // Only the quitting state acts; every other state is only logged.
            if (payload[0] == kApplicationStateQuitting) {
                session_.SetFlag(IsGameQuitting, true);
            }
            break;
        default:  // KeepAliveReply
            break;
    }
}

}  // namespace hexar
