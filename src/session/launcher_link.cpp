// The launcher link: the lobby's requests and answers over a local TCP
// connection, each framed by a u32 little-endian length.

#include <chrono>
#include <vector>

#include "foundation/printable_text.h"
#include "foundation/text_format.h"
#include "session/cumora.h"
#include "session/lobby_limits.h"
#include "session/receive_stream.h"
#include "session/rpc_envelope.h"
#include "session/session_log.h"

namespace hexar {

bool Cumora::ConnectToLauncher() {
    launcherSocket.Close();
    launcherMessageLength = 0;
    if (launcherSocket.Create(false) && !launcherSocket.Connect(settings.lobbyAddress)) {
        LOG_ERROR(SessionLogger(), "Failed to connect to launcher '%s'.",
                  PrintableText(settings.lobbyAddress).c_str());
        return false;
    }
    SocketReceiveStream stream(launcherSocket);
    ResetLauncherReceiveState(stream);
    return true;
}

void Cumora::SendLauncherFrame(const std::string& text) {
    uint8_t length[4];
    PutU32(length, uint32_t(text.size()));
    GroupedSend group(launcherSocket);
    launcherSocket.Send(length, sizeof(length));
    launcherSocket.Send(text.data(), text.size());
}

void Cumora::LauncherSocketCallback(eSocketStatus status, void* context) {
    static_cast<Cumora*>(context)->OnLauncherSocketCallback(status);
}

void Cumora::OnLauncherSocketCallback(eSocketStatus status) {
    const auto reportLoss = [this] {
        const std::string detail =
            FormatString("(Socket Error: %d)", int(launcherSocket.GetLastError()));
        OnError(Error::Lobby_Connection_Lost, detail.c_str());
    };
    switch (status) {
        case SocketStatus_Receive:
            break;
        case SocketStatus_Connected:
            LOG_INFO(SessionLogger(), "Launcher is now connected.");
            return;
        case SocketStatus_Tick:
            ExpireLauncherRequests();
            return;
        default:
            LOG_WARN(SessionLogger(), "Lost connection to launcher.");
            launcherSocket.Close();
            reportLoss();
            return;
    }
    SocketReceiveStream stream(launcherSocket);
    OnLauncherReceive(stream);
}

void Cumora::ExpireLauncherRequests() {
    const int32_t timeoutMs = lobbyTimeoutMs;
    const std::vector<int32_t> expired = pendingRequests.TakeExpired(
        PendingLobbyRequests::Clock::now(), std::chrono::milliseconds(timeoutMs));
    if (expired.empty()) {
        return;
    }
    for (const int32_t id : expired) {
        LOG_ERROR(SessionLogger(), "Launcher request %d has no answer after %d ms; it failed.",
                  int(id), int(timeoutMs));
    }
    const std::string detail = FormatString("(no answer within %d ms)", int(timeoutMs));
    OnError(Error::Lobby_Connection_Lost, detail.c_str());
}

void Cumora::ResetLauncherReceiveState(ReceiveStream& stream) {
    launcherMessageLength = 0;
    // The length prefix is collected whole, however the bytes arrive.
    stream.PreRecv(sizeof(uint32_t));
}

void Cumora::OnLauncherReceive(ReceiveStream& stream) {
    const auto reportLoss = [this] {
        const std::string detail =
            FormatString("(Socket Error: %d)", int(launcherSocket.GetLastError()));
        OnError(Error::Lobby_Connection_Lost, detail.c_str());
    };
    if (launcherMessageLength == 0) {
        uint8_t bytes[4];
        if (stream.Recv(bytes, sizeof(bytes)) != int32_t(sizeof(bytes))) {
            reportLoss();
            return;
        }
        launcherMessageLength = GetU32(bytes);
        if (launcherMessageLength > kMaxLobbyAnswerBytes) {
            LOG_ERROR(SessionLogger(), "Launcher frame of %u bytes refused.",
                      launcherMessageLength);
            launcherMessageLength = 0;
            launcherSocket.Close();
            reportLoss();
            return;
        }
        if (launcherMessageLength > 0) {
            launcherBuffer.assign(launcherMessageLength + 1, '\0');
            stream.PreRecv(launcherMessageLength);
            return;
        }
        stream.PreRecv(sizeof(uint32_t));
        return;
    }

    const int32_t received = stream.Recv(launcherBuffer.data(), launcherMessageLength);
    if (received != int32_t(launcherMessageLength)) {
        reportLoss();
        return;
    }
    launcherBuffer[launcherMessageLength] = '\0';
    launcherMessageLength = 0;
    stream.PreRecv(sizeof(uint32_t));
    json::Value* answer = nullptr;
    if (json::ParseValue(launcherBuffer.data(), &answer, 0) == nullptr) {
        answer = nullptr;
    }
    const std::unique_ptr<json::Value> owned(answer);
    HandleResponseLobby(owned.get());
}

void Cumora::ExchangeWithLobby(const std::string& text, LobbyWorker::OwnerAccess& access) {
    const bool quiet = text.find("ping") != std::string::npos;
    const std::optional<int32_t> requestId = RpcRequestId(text);
    std::shared_ptr<ILobbyChannel> channel;
    {
        const auto owner = access.Acquire();
        if (!owner.owns_lock()) {
            return;
        }
        if (settings.connectionMode == ConnectionMode_Launcher) {
            SendLauncherFrame(text);
            // The answer comes on the socket thread, if at all: the request's
            // time-out counts from here (ExpireLauncherRequests).
            if (requestId) {
                pendingRequests.MarkSent(*requestId, PendingLobbyRequests::Clock::now());
            }
            if (!quiet) {
                LOG_INFO(SessionLogger(), "Sent %s", MaskedRequestText(text).c_str());
            }
            return;
        }
        channel = lobbyChannel;
    }
    if (!channel) {
        LOG_WARN(SessionLogger(), "No lobby transport in this build; request not sent.");
        return;
    }
    if (!quiet) {
        LOG_INFO(SessionLogger(), "Sent %s", MaskedRequestText(text).c_str());
    }
    // The exchange blocks; the session may be going away meanwhile.
    std::string response;
    std::string error;
    const bool answered = channel->Exchange(text, response, error);

    const auto owner = access.Acquire();
    if (!owner.owns_lock() || lobbyAnswersEnded_) {
        return;
    }
    if (!answered) {
        if (requestId) {
            pendingRequests.Take(*requestId);
        }
        LOG_ERROR(SessionLogger(), "Curl failed with error '%s' -> disconnect from lobby",
                  PrintableText(error).c_str());
        const std::string detail = FormatString("(cURL Error: %s)", error.c_str());
        OnError(Error::Lobby_Connection_Lost, detail.c_str());
        return;
    }
    json::Value* answer = nullptr;
    if (json::ParseValue(response.c_str(), &answer, 0) == nullptr) {
        answer = nullptr;
    }
    const std::unique_ptr<json::Value> owned(answer);
    const AnswerOutcome outcome = HandleAnswer(owned.get());
    // The exchange is over: a request its answer did not settle gets no other.
    if (requestId && pendingRequests.Take(*requestId)) {
        LOG_ERROR(SessionLogger(), "Lobby request %d has no answer of its own; it failed.",
                  int(*requestId));
        if (outcome != AnswerOutcome::ErrorReported) {
            OnError(Error::JSON, nullptr);
        }
    }
}

}  // namespace hexar
