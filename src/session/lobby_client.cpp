// The lobby client: request numbering, the "Lobby" thread's exchanges, and
// what the client does with the lobby's answers.

#include "session/lobby_client.h"

#include <sys/random.h>

#include <algorithm>
#include <optional>

#include "foundation/debug_print.h"
#include "foundation/printable_text.h"
#include "foundation/process_exit.h"
#include "foundation/text_format.h"
#include "foundation/version.h"
#include "net/address.h"
#include "protocol/simple_auth.h"
#include "session/lobby_limits.h"
#include "session/lobby_messages.h"
#include "session/rpc_envelope.h"
#include "session/session_log.h"

namespace hexar {
namespace {

// Lobby error codes with a meaning of their own.
constexpr int32_t kLobbyErrorAlreadyLoggedIn = 0x3010003;
constexpr int32_t kLobbyErrorMaxUsers = 0x3010005;
// An error code in this list counts as "game did not start". HandleError then tells the handler
// the game stopped before it reports Game_Start_Failed.
constexpr int32_t kLobbyErrorsGameNotStarted[] = {0x3040001, 0x3050001, 0x3050002, -31903};

std::string ClientVersionText() {
    return VersionText(ClientVersion().version);
}

// An answer that matches no pending request: what its id was.
void LogUnmatchedAnswer(const json::Value* id) {
    // There are three cases: no id at all, an id that is not an integer, or an integer id whose
    // request is not pending, which is logged with its value.
    if (id == nullptr) {
        LOG_WARN(SessionLogger(), "Answer without an id matches no pending request; dropped.");
    } else if (id->AsInteger() == nullptr) {
        LOG_WARN(SessionLogger(),
                 "Answer with a non-numeric id matches no pending request; dropped.");
    } else {
        LOG_WARN(SessionLogger(), "Answer with id %d matches no pending request; dropped.",
                 int(id->AsInteger()->GetValue()));
    }
}

}  // namespace

// Fills 32 bytes, taking partial reads from getrandom and retrying any call that yields no bytes.
// Each of the eight 32-bit words is printed as 8 upper-case hex digits, 64 characters in all.
std::string MakeSessionId() {
    uint32_t words[8] = {};
    size_t filled = 0;
    auto* bytes = reinterpret_cast<uint8_t*>(words);
    while (filled < sizeof(words)) {
        const ssize_t got = getrandom(bytes + filled, sizeof(words) - filled, 0);
        if (got > 0) {
            filled += size_t(got);
        }
    }
    return FormatString("%08X%08X%08X%08X%08X%08X%08X%08X", words[0], words[1], words[2], words[3],
                        words[4], words[5], words[6], words[7]);
}

// pending_ is declared before launcher_, so it already exists when launcher_ takes a reference to
// it. The callback is live from construction on.
LobbyClient::LobbyClient(const LaunchSettings& settings, ILobbyAnswerHandler& handler)
    : settings_(settings), handler_(handler), launcher_(*this, pending_) {
    launcher_.InstallCallback();
}

// RemoveCallback waits for a notification already in progress, so no socket callback runs into a
// client being destroyed.
LobbyClient::~LobbyClient() {
    launcher_.RemoveCallback();
}

void LobbyClient::UseChannel(std::unique_ptr<ILobbyChannel> channel) {
    channel_ = std::move(channel);
}

void LobbyClient::StartThread() {
    // Each queued text is handed to Exchange on the worker thread, together with access to the
    // owner lock.
    worker_.Start([this](const std::string& text, LobbyWorker::OwnerAccess& access) {
        Exchange(text, access);
    });
}

void LobbyClient::SetSessionId(const std::string& id) {
    sessionId = id;
    LOG_INFO(SessionLogger(), "Received SeId='%s'", sessionId.c_str());
}

void LobbyClient::NewSessionId() {
    SetSessionId(MakeSessionId());
    LOG_INFO(SessionLogger(), "Generating client SeId='%s'", sessionId.c_str());
}

// Numbering starts again at 1 on every Open. In launcher mode only the connection is made and
// nothing is sent. In HTTPS mode the settings request is queued at once and takes id 1.
bool LobbyClient::Open() {
    std::string numericAddress;
    FormatNumericAddress(settings_.lobbyAddress, numericAddress);
    DebugPrint("Try to connect to Lobby IP='%s' Host='%s' \n",
               PrintableText(settings_.lobbyHost).c_str(), numericAddress.c_str());
    nextRequestId = 1;
    if (settings_.connectionMode == ConnectionMode::Launcher) {
        return launcher_.Connect();
    }
    if (channel_) {
        channel_->SetAddress("https://" + settings_.lobbyAddress);
    }
    RequestSettings();
    return true;
}

void LobbyClient::RequestStartGame() {
    // The id is taken before the mode check, so both kinds of start use one number.
    const int32_t id = nextRequestId++;
    if (settings_.connectionMode == ConnectionMode::Launcher) {
        // In launcher mode the start carries an auth built from the user name, a fixed label and
        // the client key. In lobby mode it carries the settings' token instead.
        const GameSimpleAuth auth(settings_.userName, auth_labels::kLauncherStart,
                                  settings_.clientKey.View());
        lobby::StartLauncherGameParams params;
        params.gameRendererId = settings_.gameId;
        params.version = ClientVersionText();
        params.name = std::string(auth.UserName());
        params.auth = std::string(auth.StreamToken());
        SendRPC(id, LobbyMessage::StartGame,
                MakeRpcEnvelope(id, "StartLauncherGame", &params, sessionId));
        return;
    }
    lobby::StartLobbyGameParams params;
    params.auth = lobby::AuthText(settings_.authKind);
    params.authToken = settings_.token;
    params.name = settings_.userName;
    params.version = ClientVersionText();
    params.gameId = settings_.gameId;
    SendRPC(id, LobbyMessage::StartGame, MakeRpcEnvelope(id, "StartLobbyGame", &params, sessionId));
}

void LobbyClient::RequestStopGame() {
    const int32_t id = nextRequestId++;
    SendRPC(id, LobbyMessage::StopGame, MakeRpcEnvelope(id, "StopGame", nullptr, sessionId));
}

void LobbyClient::RequestStatus() {
    const int32_t id = nextRequestId++;
    // The status and settings requests are formatted by hand, with the session id written straight
    // into the JSON text.
    SendRPC(
        id, LobbyMessage::Status,
        FormatString("{\"id\":%d,\"seid\":\"%s\",\"method\":\"status\"}", id, sessionId.c_str()));
}

void LobbyClient::RequestSettings() {
    const int32_t id = nextRequestId++;
    SendRPC(
        id, LobbyMessage::Settings,
        FormatString("{\"id\":%d,\"seid\":\"%s\",\"method\":\"settings\"}", id, sessionId.c_str()));
}

void LobbyClient::SendRPC(int32_t id, LobbyMessage kind, const std::string& text) {
    LOG_INFO(SessionLogger(), "Sending Rpc '%s'", MaskedRequestText(text).c_str());
    // The request is recorded as pending before it is queued. Its answer may arrive on another
    // thread as soon as it is sent, and it must find the entry.
    pending_.Add(id, kind);
    QueueMessage(text);
}

void LobbyClient::QueueMessage(const std::string& text) {
    worker_.Queue(text);
}

void LobbyClient::HandleAnswer(const json::Value* answer) {
    Handle(answer);
}

// Take removes the entry it matches. A second answer with the same id therefore finds nothing and
// is dropped.
LobbyClient::AnswerOutcome LobbyClient::Handle(const json::Value* answer) {
    // A null answer reports a JSON error and then exits at once with code 1.
    if (answer == nullptr) {
        handler_.OnLobbyError(Error::JSON, nullptr);
        ExitAtOnce(1);
    }
    const json::Value* idValue = answer->Get("id");
    const json::Integer* id = idValue ? idValue->AsInteger() : nullptr;
    const std::optional<LobbyMessage> kind = id ? pending_.Take(id->GetValue()) : std::nullopt;
    // A numeric id that matches nothing is dropped, error or not; the lobby's
    // error without an id (it could not read the request) is still reported.
    if (id && !kind) {
        LogUnmatchedAnswer(idValue);
        return AnswerOutcome::Dropped;
    }
    const std::string message = json::GetStringMember(*answer, "error/message");
    if (!message.empty()) {
        return HandleError(message, *answer);
    }
    // Here there is no error message and no matching request, such as a plain answer without an
    // id, so the answer is dropped.
    if (!kind) {
        LogUnmatchedAnswer(idValue);
        return AnswerOutcome::Dropped;
    }
    const json::Value* result = answer->Get("result");
    switch (*kind) {
        case LobbyMessage::StartGame:
            handler_.OnGameStartAnswer(result);
            break;
        case LobbyMessage::StopGame:
            LOG_INFO(SessionLogger(), "Game stop request has been processed successfully");
            break;
        case LobbyMessage::Status: {
            // A missing result or a missing field gives 0. For example, {"NumClientsLoggedIn":7}
            // gives LoggedIn 7 and Playing 0.
            const json::Value* loggedIn = result ? result->Get("NumClientsLoggedIn") : nullptr;
            const json::Value* playing = result ? result->Get("NumClientsPlaying") : nullptr;
            clientsLoggedIn = loggedIn ? json::ValueToInt(*loggedIn, 0) : 0;
            clientsPlaying = playing ? json::ValueToInt(*playing, 0) : 0;
            LOG_INFO(SessionLogger(), "Received status for clients [LoggedIn: %d] [Playing: %d]",
                     int(clientsLoggedIn), int(clientsPlaying));
            break;
        }
        case LobbyMessage::Settings:
            HandleSettings(result);
            break;
    }
    return AnswerOutcome::Handled;
}

LobbyClient::AnswerOutcome LobbyClient::HandleError(const std::string& message,
                                                    const json::Value& answer) {
    LOG_ERROR(SessionLogger(), "[SeId '%s'] Received error: %s", sessionId.c_str(),
              PrintableText(message).c_str());
    const json::Value* codeValue = answer.Get("error/code");
    // A code counts only when it is an integer or a boolean. A string code leaves hasCode false,
    // and the error is reported as Lobby_Reported.
    const bool hasCode = codeValue && (codeValue->AsInteger() || codeValue->AsBoolean());
    const int32_t code = hasCode ? json::ValueToInt(*codeValue, 0) : 0;
    const bool gameNotStarted = hasCode && std::find(std::begin(kLobbyErrorsGameNotStarted),
                                                     std::end(kLobbyErrorsGameNotStarted),
                                                     code) != std::end(kLobbyErrorsGameNotStarted);
    if (hasCode && code == kLobbyErrorAlreadyLoggedIn) {
        handler_.OnLobbyError(Error::Lobby_AlreadyLoggedIn, message.c_str());
    } else if (hasCode && code == kLobbyErrorMaxUsers) {
        handler_.OnLobbyError(Error::Lobby_MaxUsers, message.c_str());
    } else if (gameNotStarted) {
        // The handler hears that the game stopped before it gets the error.
        handler_.OnLobbyGameStopped();
        handler_.OnLobbyError(Error::Game_Start_Failed, message.c_str());
    } else {
        handler_.OnLobbyError(Error::Lobby_Reported, message.c_str());
    }
    // Every branch returns ErrorReported. Exchange uses this to avoid reporting a second error for
    // the same request.
    return AnswerOutcome::ErrorReported;
}

void LobbyClient::HandleSettings(const json::Value* result) {
    const json::Value* timeout = result ? result->Get("query_timeout") : nullptr;
    // With no result or no query_timeout, kDefaultLobbyTimeoutSeconds is used. The value then
    // passes through BoundedPeerTimeout.
    const int32_t asked = timeout ? json::ValueToInt(*timeout, kDefaultLobbyTimeoutSeconds)
                                  : kDefaultLobbyTimeoutSeconds;
    // libcurl takes 0 for no time-out and refuses a negative one.
    const int32_t seconds = BoundedPeerTimeout(asked, "Lobby query_timeout");
    // A bounded value of 30 gives timeoutMs 30000. The channel gets the product computed as a
    // long.
    timeoutMs = seconds * 1000;
    if (channel_) {
        channel_->SetTimeoutMs(long(seconds) * 1000);
    }
}

void LobbyClient::EndAnswers() {
    // The callback is removed first, so no launcher answer starts after this point. The owner lock
    // then waits out a lobby-thread answer in progress.
    launcher_.RemoveCallback();
    // The lobby thread handles an answer under the owner lock and calls the
    // handler while doing so.
    const auto owner = worker_.LockOwner();
    answersEnded_ = true;
}

void LobbyClient::Stop() {
    // The worker gets 2000 ms to end. If it is still running after that, it is abandoned.
    if (worker_.IsRunning() && !worker_.Stop(2000)) {
        LOG_ERROR(SessionLogger(), "Lobby thread did not end within 2000 ms; abandoned.");
        // The abandoned thread may still be in an exchange: end it soon.
        if (channel_) {
            // Abort makes the channel's progress check end a transfer that is running, and makes
            // any later Exchange fail at once.
            channel_->Abort();
        }
    }
    launcher_.Close();
    // Only the client's share is dropped. An abandoned thread keeps the channel alive through its
    // own copy.
    channel_.reset();
}

void LobbyClient::Exchange(const std::string& text, LobbyWorker::OwnerAccess& access) {
    // Any text containing "ping" anywhere is sent without the "Sent" log line.
    const bool quiet = text.find("ping") != std::string::npos;
    const std::optional<int32_t> requestId = RpcRequestId(text);
    std::shared_ptr<ILobbyChannel> channel;
    {
        const auto owner = access.Acquire();
        // If the owner lock cannot be had, the request is not sent at all, and its pending entry
        // stays.
        if (!owner.owns_lock()) {
            return;
        }
        if (settings_.connectionMode == ConnectionMode::Launcher) {
            launcher_.SendFrame(text);
            // The answer comes on the socket thread, if at all: the request's
            // time-out counts from here (LauncherLink::ExpireRequests).
            if (requestId) {
                // The time-out starts when the frame is sent, not when it was queued. Only texts
                // with a readable request id get a start time.
                pending_.MarkSent(*requestId, PendingLobbyRequests::Clock::now());
            }
            if (!quiet) {
                LOG_INFO(SessionLogger(), "Sent %s", MaskedRequestText(text).c_str());
            }
            return;
        }
        // The channel is copied under the lock, so it stays alive through the blocking exchange
        // that follows outside the lock.
        channel = channel_;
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
    // If answers were ended while the exchange was blocked, its result is dropped without reaching
    // the handler.
    if (!owner.owns_lock() || answersEnded_) {
        return;
    }
    if (!answered) {
        if (requestId) {
            // A failed exchange removes its request, so no later answer can match it.
            pending_.Take(*requestId);
        }
        LOG_ERROR(SessionLogger(), "Curl failed with error '%s' -> disconnect from lobby",
                  PrintableText(error).c_str());
        const std::string detail = FormatString("(cURL Error: %s)", error.c_str());
        handler_.OnLobbyError(Error::Lobby_Connection_Lost, detail.c_str());
        return;
    }
    json::Value* parsed = nullptr;
    if (json::ParseValue(response.c_str(), &parsed, 0) == nullptr) {
        parsed = nullptr;
    }
    const std::unique_ptr<json::Value> owned(parsed);
    // A body that does not parse reaches Handle as null, which ends the program.
    const AnswerOutcome outcome = Handle(owned.get());
    // The exchange is over: a request its answer did not settle gets no other.
    if (requestId && pending_.Take(*requestId)) {
        LOG_ERROR(SessionLogger(), "Lobby request %d has no answer of its own; it failed.",
                  int(*requestId));
        if (outcome != AnswerOutcome::ErrorReported) {
            handler_.OnLobbyError(Error::JSON, nullptr);
        }
    }
}

}  // namespace hexar
