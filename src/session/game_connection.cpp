// The game connection: input, activation and quit up; audio, cursor requests
// and the game's state down.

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

namespace hexar {
namespace {

// The bytes a fixed-size game message must carry, or 0 for other types.
uint32_t FixedGamePayloadSize(uint8_t type) {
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

bool IsKnownGameMessage(uint8_t type) {
    return type >= GameServer_CursorPosition && type <= GameServer_KeepAliveReply;
}

// Payload bytes read and dropped per notification.
constexpr uint32_t kScratchSize = 16 * 1024;

// A server may send any 32-bit position: values beyond the int32 range are
// pinned to its ends (converting them would be undefined), NaN gives 0.
int32_t ToViewPixels(float value) {
    constexpr float kLowest = -2147483648.0f;  // -2^31
    constexpr float kHighest = 2147483520.0f;  // the largest float below 2^31
    if (std::isnan(value)) {
        return 0;
    }
    return int32_t(std::trunc(std::clamp(value, kLowest, kHighest)));
}

}  // namespace

bool Cumora::ConnectToGame() {
    FormatNumericAddress(settings.gameAddress, gameIp);
    LOG_INFO(SessionLogger(), "Connecting to game server '%s' (%s).", gameIp.c_str(),
             PrintableText(settings.gameAddress).c_str());
    if (gameSocket.HasHandle() || !gameSocket.Create(false)) {
        LOG_ERROR(SessionLogger(), "Failed creating game socket.");
        return false;
    }
    gameSocket.SetNoDelay();
    if (!gameSocket.Connect(settings.gameAddress)) {
        LOG_ERROR(SessionLogger(), "Failed connecting to game server.");
        return false;
    }
    return true;
}

void Cumora::DisconnectFromGame() {
    LOG_INFO(SessionLogger(), "Disconnecting from game.");
    gameTimer.Stop();
    gameSocket.Close();
    SetFlag(IsGameStarted, false);
    SetFlag(IsConnectedGame, false);
}

uint32_t Cumora::SendGameMessage(uint8_t type, const void* data, uint32_t length) {
    // The server requires the authentication first; the connected notice sends
    // it, and until then (the socket may already be connected) nothing else
    // goes out.
    const bool authentication = type == GameClient_StreamAuth || type == GameClient_SimpleAuth;
    if (!gameSocket.IsActive() || (!authentication && !TestFlag(IsConnectedGame))) {
        if (type == GameClient_Activate) {
            // The focus state is the server's to know once it can be told:
            // the authentication sends the state of the moment. The check
            // after the store covers an authentication that came meanwhile.
            activationPending_.store(true);
            if (TestFlag(IsConnectedGame)) {
                SendPendingActivation();
            }
        }
        return 0;
    }
    const ClientStreamingHeader header{type, length};
    SendFramed(gameSocket, header, data, length);
    return length + uint32_t(ClientStreamingHeader::kSize);
}

void Cumora::SendInputEvent(const InputEvent& event) {
    if (!gameSocket.IsActive()) {
        return;
    }
    SendNumberedInputEvent(event);
    RecordInputEvent(event);
}

void Cumora::SendNumberedInputEvent(const InputEvent& event) {
    const auto wire = InputEventWireBytes(event);
    std::lock_guard lock(inputSendLock_);
    if (SendGameMessage(GameClient_InputEvent, wire.data(), uint32_t(wire.size())) != 0) {
        inputToPhoton.RecordSent(event.kind == InputEvent_KeyDown, CounterSeconds());
    }
}

void Cumora::SendRawInputEvent(const RawInputEvent& event) {
    const auto bytes = RawInputEventBytes(event);
    SendGameMessage(GameClient_RawInputEvent, bytes.data(), uint32_t(bytes.size()));
}

void Cumora::SendNeutralGamepadEvent() {
    if (!gameSocket.IsActive()) {
        return;
    }
    SendInputEvent(MakeNeutralGamepadEvent(ProgramSeconds()));
}

void Cumora::SetActive(bool active) {
    SetFlag(IsActive, active);
    if (settings.focusNotifications) {
        const uint8_t value = active ? 1 : 0;
        SendGameMessage(GameClient_Activate, &value, 1);
    }
}

void Cumora::SendPendingActivation() {
    if (activationPending_.exchange(false) && settings.focusNotifications) {
        const uint8_t value = TestFlag(IsActive) ? 1 : 0;
        SendGameMessage(GameClient_Activate, &value, 1);
    }
}

void Cumora::RequestQuit() {
    LOG_INFO(SessionLogger(), "Client requested quit");
    SendGameMessage(GameClient_Quit, nullptr, 0);
}

void Cumora::SendMeasure() {
    uint8_t stamp[4];
    PutU32(stamp, uint32_t(uint64_t(CounterSeconds() * 10000.0)));
    SendGameMessage(GameClient_Measure, stamp, sizeof(stamp));
}

void Cumora::GameSocketCallback(eSocketStatus status, void* context) {
    static_cast<Cumora*>(context)->OnGameSocketCallback(status);
}

void Cumora::OnGameSocketCallback(eSocketStatus status) {
    switch (status) {
        case SocketStatus_Receive: {
            RestartGameTimeout();
            SocketReceiveStream stream(gameSocket);
            OnGameReceive(stream);
            return;
        }
        case SocketStatus_Connected: {
            LOG_INFO(SessionLogger(), "Game socket connected");
            RestartGameTimeout();
            SocketReceiveStream stream(gameSocket);
            ResetGameReceiveState(stream);
            if (settings.connectionMode == ConnectionMode_Lobby) {
                LOG_INFO(SessionLogger(), "Sending game token %s.",
                         MaskSecret(settings.gameToken).c_str());
                const std::string token = settings.gameToken.substr(0, kMaxStreamTokenLength);
                SendGameMessage(GameClient_StreamAuth, token.c_str(), uint32_t(token.size() + 1));
            } else {
                const GameSimpleAuth auth(settings.userName, auth_labels::kGameConnection,
                                          settings.clientKey.View());
                LOG_INFO(SessionLogger(), "Game Key: '%s', Game Token: '%s'",
                         MaskSecret(settings.clientKey.View()).c_str(),
                         MaskSecret(auth.StreamToken()).c_str());
                SendGameMessage(GameClient_SimpleAuth, auth.Bytes().data(),
                                uint32_t(auth.Bytes().size()));
            }
            inputToPhoton.Reset();
            SetFlag(IsConnectedGame, true);
            // A focus change the window saw before this could not go out.
            SendPendingActivation();
            Notify(OnConnectedGame);
            CheckGameStarted();
            return;
        }
        case SocketStatus_Tick:
            if (gameSocket.IsActive()) {
                SendGameMessage(GameClient_KeepAlive, nullptr, 0);
            }
            if (!gameTimer.Expired()) {
                return;
            }
            LOG_INFO(SessionLogger(), "Game socket timed out");
            break;
        case SocketStatus_Closed:
            LOG_INFO(SessionLogger(), "Game socket closed");
            break;
        case SocketStatus_Error:
            LOG_INFO(SessionLogger(), "Game socket error");
            break;
        default:
            LOG_INFO(SessionLogger(), "Invalid game socket status (%d)", int(status));
            break;
    }
    LoseGameConnection();
}

void Cumora::LoseGameConnection() {
    LOG_ERROR(SessionLogger(), "Connection lost with game socket");
    DisconnectFromGame();
    Notify(OnDisconnectedGame);
    if (!TestFlag(IsGameQuitting)) {
        OnError(Error::Game_Connection_Lost, nullptr);
    }
}

void Cumora::ReportBadGameData(const std::string& logLine, const std::string& detail) {
    LOG_ERROR(SessionLogger(), "%s", logLine.c_str());
    DisconnectFromGame();
    Notify(OnDisconnectedGame);
    OnError(Error::BadData_Audio, detail.c_str());
}

void Cumora::ResetGameReceiveState(ReceiveStream& stream) {
    gameHeader = GameMessageHeader{};
    audioBytesPending = 0;
    gameBytesToSkip = 0;
    stream.PreRecv(GameMessageHeader::kSize);
}

void Cumora::OnGameReceive(ReceiveStream& stream) {
    if (OnGameDataReceived(stream)) {
        gameHeader = GameMessageHeader{};
        stream.PreRecv(GameMessageHeader::kSize);
    }
}

// Handles one receive notification; true when the current message is done.
bool Cumora::OnGameDataReceived(ReceiveStream& stream) {
    if (gameHeader.type == GameServer_WaitingForHeader) {
        uint8_t bytes[GameMessageHeader::kSize];
        const int32_t received = stream.Recv(bytes, sizeof(bytes));
        if (received < int32_t(sizeof(bytes))) {
            const int count = std::max(received, 0);
            ReportBadGameData(
                FormatString("Game Recv() didn't receive enough header data (%d vs. %d)", count,
                             int(sizeof(bytes))),
                FormatString("Didn't receive enough header data (%d vs. %d)\n", count,
                             int(sizeof(bytes))));
            return false;
        }
        gameHeader = GameMessageHeader::Decode(bytes);
        if (gameHeader.type == GameServer_Audio) {
            audioBytesPending = gameHeader.length;
            return audioBytesPending == 0;
        }
        const uint32_t expected = FixedGamePayloadSize(gameHeader.type);
        if (!IsKnownGameMessage(gameHeader.type) || gameHeader.length != expected) {
            // Stay in step with the stream: the payload is read and dropped
            // as it arrives, without buffering it whole.
            if (IsKnownGameMessage(gameHeader.type)) {
                LOG_WARN(SessionLogger(),
                         "Game message %d carries %u bytes instead of %u; skipped.",
                         int(gameHeader.type), gameHeader.length, expected);
            } else {
                LOG_INFO(SessionLogger(), "CRAP");
            }
            gameBytesToSkip = gameHeader.length;
            gameHeader.type = GameServer_KeepAliveReply;  // acts on nothing
            gameHeader.length = 0;
            return gameBytesToSkip == 0;
        }
        if (gameHeader.length == 0) {
            HandleGameMessage(nullptr);
            return true;
        }
        stream.PreRecv(gameHeader.length);
        return false;
    }

    if (gameBytesToSkip > 0) {
        uint8_t scratch[kScratchSize];
        const int32_t received =
            stream.Recv(scratch, std::min<uint32_t>(gameBytesToSkip, sizeof(scratch)));
        if (received > 0) {
            gameBytesToSkip -= uint32_t(received);
        }
        return gameBytesToSkip == 0;
    }

    if (gameHeader.type == GameServer_Audio) {
        return ReceiveAudio(stream);
    }

    std::array<uint8_t, kGameCursorClipSize> payload{};
    if (gameHeader.length > 0 &&
        stream.Recv(payload.data(), gameHeader.length) != int32_t(gameHeader.length)) {
        ReportBadGameData(
            FormatString("Game Recv() didn't receive enough data (%d vs. %d)", 0,
                         int(gameHeader.length)),
            FormatString("Didn't receive enough data (%d vs. %d)", 0, int(gameHeader.length)));
        return false;
    }
    HandleGameMessage(payload.data());
    return true;
}

// Streams audio bytes into the audio stream as they arrive, without a copy.
bool Cumora::ReceiveAudio(ReceiveStream& stream) {
    uint8_t scratch[kScratchSize];
    uint8_t* buffer = scratch;
    uint32_t room = std::min<uint32_t>(audioBytesPending, sizeof(scratch));
    if (audioStream) {
        buffer = audioStream->Reserve(audioBytesPending);
        if (buffer == nullptr) {
            LOG_ERROR(SessionLogger(),
                      "Could not allocated enough memory for audio stream of size %d.",
                      int(audioBytesPending));
            return false;
        }
        room = audioBytesPending;
    }
    // Without an audio stream (no audio output) the bytes are read and dropped.
    const int32_t received = stream.Recv(buffer, room);
    if (received <= 0) {
        if (audioStream) {
            audioStream->Commit(0);
        }
        ReportBadGameData(FormatString("Game Recv() didn't receive enough data (%d vs. %d)", 0,
                                       int(audioBytesPending)),
                          FormatString("Didn't receive enough audio data (%d vs. %d)", 0,
                                       int(audioBytesPending)));
        return false;
    }
    counters::Add(counters::Counter::AudioBytesReceived, uint32_t(received));
    if (audioStream) {
        audioStream->Commit(uint32_t(received));
    }
    audioBytesPending -= uint32_t(received);
    return audioBytesPending == 0;
}

void Cumora::HandleGameMessage(const uint8_t* payload) {
    const ViewportInfo viewport =
        renderingManager ? renderingManager->GetViewport() : ViewportInfo{};
    switch (gameHeader.type) {
        case GameServer_CursorPosition: {
            const float scale = viewport.renderedToDisplay;
            SetCursorPosition(
                ToViewPixels(float(GetU32(payload)) * scale + viewport.offsetX + 0.5f),
                ToViewPixels(float(GetU32(payload + 4)) * scale + viewport.offsetY + 0.5f));
            break;
        }
        case GameServer_CursorVisible:
            SetCursorVisible(payload[0] != 0);
            break;
        case GameServer_CursorClip: {
            int32_t rect[4];
            for (int i = 0; i < 4; ++i) {
                rect[i] = int32_t(GetU32(payload + 4 * i));
            }
            const bool noClip =
                std::all_of(rect, rect + 4, [](int32_t v) { return v == 0x7FFFFFFF; });
            if (!noClip) {
                const float scale = viewport.renderedToDisplay;
                rect[0] = ToViewPixels(float(rect[0]) * scale + viewport.offsetX);
                rect[1] = ToViewPixels(float(rect[1]) * scale + viewport.offsetY);
                rect[2] = ToViewPixels(float(rect[2]) * scale + viewport.offsetX);
                rect[3] = ToViewPixels(float(rect[3]) * scale + viewport.offsetY);
            }
            SetCursorClipRect(rect);
            break;
        }
        case GameServer_Multiconnection: {
            SetFlag(IsMulticonnection, true);
            const int32_t rect[4] = {0, 0, viewport.displayWidth, viewport.displayHeight};
            SetCursorClipRect(rect);
            SetCursorVisible(false);
            break;
        }
        case GameServer_ApplicationState:
            LOG_INFO(SessionLogger(), "ApplicationState changed status=%d", int(payload[0]));
            if (payload[0] == kApplicationStateQuitting) {
                SetFlag(IsGameQuitting, true);
            }
            break;
        default:  // KeepAliveReply
            break;
    }
}

}  // namespace hexar
