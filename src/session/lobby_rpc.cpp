// Lobby requests and answers: the session id, starting and stopping the game
// in each mode, and what the client does with the lobby's answers.

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "foundation/debug_print.h"
#include "foundation/printable_text.h"
#include "foundation/process_exit.h"
#include "foundation/termination.h"
#include "foundation/text_format.h"
#include "foundation/version.h"
#include "net/address.h"
#include "protocol/simple_auth.h"
#include "session/cumora.h"
#include "session/lobby_limits.h"
#include "session/lobby_messages.h"
#include "session/rpc_envelope.h"
#include "session/session_log.h"

namespace hexar {
namespace {

// Lobby error codes with a meaning of their own.
constexpr int32_t kLobbyErrorAlreadyLoggedIn = 0x3010003;
constexpr int32_t kLobbyErrorMaxUsers = 0x3010005;
// Any of these codes makes HandleAnswer announce the game stopped and report a failed start.
constexpr int32_t kLobbyErrorsGameNotStarted[] = {0x3040001, 0x3050001, 0x3050002, -31903};

// Pause between connecting the game server and the render server; it blocks whichever thread runs
// ConnectGameAndRenderer.
constexpr auto kRenderConnectDelay = std::chrono::milliseconds(500);

// Strips leading and trailing whitespace, e.g. "  ab " becomes "ab" and an all-space text becomes
// empty; the cast to unsigned char keeps isspace defined for bytes above 127.
std::string Trimmed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    return text.substr(begin, end - begin);
}

std::string ClientVersionText() {
    return VersionText(ClientVersion().version);
}

// Callers pass slash-separated paths such as "error/code" to reach nested members.
const json::Value* Member(const json::Value& value, const char* path) {
    return value.Get(path);
}

// A time-out a peer chose, in seconds, within the bounds every wait keeps;
// a correction is logged.
int32_t BoundedPeerTimeout(int32_t seconds, const char* what) {
    const int32_t bounded = std::clamp(seconds, kMinPeerTimeoutSeconds, kMaxPeerTimeoutSeconds);
    if (bounded != seconds) {
        LOG_WARN(SessionLogger(), "%s of %d s is outside %d-%d s; using %d s.", what, int(seconds),
                 int(kMinPeerTimeoutSeconds), int(kMaxPeerTimeoutSeconds), int(bounded));
    }
    return bounded;
}

// A port from a start answer is used as it is only within 1-65535: cut to 16
// bits, 70000 would connect to 4464.
bool PortInRange(int32_t port, const char* server) {
    // Negative values, such as the -1 that FromJson gives for a missing Port, are refused as well.
    if (port >= 1 && port <= 65535) {
        return true;
    }
    LOG_ERROR(SessionLogger(),
              "Start answer gives the %s server port %d, outside 1-65535; refused.", server,
              int(port));
    return false;
}

// An answer that matches no pending request: what its id was.
void LogUnmatchedAnswer(const json::Value* id) {
    // The three messages tell apart a missing id, an id that is not an integer, and a numeric id
    // that is no longer pending, e.g. one already taken by a time-out or an earlier answer.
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

// Builds a 64-digit uppercase hex id from 32 random bytes, eight 32-bit words at eight digits
// each; a word of 0x1A prints as "0000001A". getrandom may fill fewer bytes than asked or fail, so
// the loop keeps calling it, skipping failed calls, until all 32 bytes are filled.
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

// The stored id is the seid that every later request carries.
void Cumora::SetCISId(const std::string& id) {
    sessionId = id;
    LOG_INFO(SessionLogger(), "Received SeId='%s'", sessionId.c_str());
}

// The trimmed name is stored in settings even when it is rejected. The first test, size >= max +
// 1, is the same as size > max: were the maximum 32, a 33-character name would fail and a
// 32-character one pass.
bool Cumora::ValidateUserName(const std::string& name) {
    settings.userName = Trimmed(name);
    if (settings.userName.size() >= size_t(Error::kMaxUserNameLength) + 1) {
        OnError(Error::UserName_TooLong, settings.userName.c_str());
        return false;
    }
    if (settings.userName.size() < size_t(Error::kMinUserNameLength)) {
        OnError(Error::UserName_TooShort, settings.userName.c_str());
        return false;
    }
    return true;
}

// Only an empty address is refused; its form is not checked here.
bool Cumora::ValidateLobbyAddress(const std::string& address) {
    if (address.empty()) {
        OnError(Error::Invalid_Address, address.c_str());
        return false;
    }
    return true;
}

// Direct mode asks the user to start the game by hand and then connects straight away, with Cancel
// exiting the client. Otherwise a fresh session id is made, the name and address are validated,
// and request ids restart. Then either the launcher is connected or the lobby's settings are
// requested, before StartGame queues the start request.
void Cumora::ConnectToLobby() {
    if (settings.connectionMode == ConnectionMode_Direct) {
        if (AskUser("QorvanClient", "Press OK when game is started", DialogButtons::OkCancel) ==
            DialogAnswer::Cancel) {
            CloudExit("Cancel on user request");
        }
        StartGame();
        return;
    }
    LOG_INFO(SessionLogger(), "ConnectToLobby() addr='%s'",
             PrintableText(settings.lobbyAddress).c_str());
    // The session id is made before validation, so even a rejected attempt replaces the previous
    // id.
    SetCISId(MakeSessionId());
    LOG_INFO(SessionLogger(), "Generating client SeId='%s'", sessionId.c_str());
    if (!ValidateUserName(settings.userName) || !ValidateLobbyAddress(settings.lobbyAddress)) {
        return;
    }
    FormatNumericAddress(settings.lobbyAddress, lobbyIp);
    DebugPrint("Try to connect to Lobby IP='%s' Host='%s' \n",
               PrintableText(settings.lobbyHost).c_str(), lobbyIp.c_str());
    // Each request takes nextRequestId and advances it, so within one connection the ids are 1, 2,
    // 3 and so on.
    nextRequestId = 1;
    if (settings.connectionMode == ConnectionMode_Launcher) {
        // A failed launcher connection returns here, before any start request is queued.
        if (!launcher_.Connect()) {
            return;
        }
    } else {
        if (lobbyChannel) {
            // Without a channel the requests are still queued, and ExchangeWithLobby logs that
            // nothing was sent.
            lobbyChannel->SetAddress("https://" + settings.lobbyAddress);
        }
        // Settings and start requests reach the lobby thread in this order, and each exchange
        // there blocks, so query_timeout is applied to the channel before the start request is
        // exchanged.
        RequestSettings();
    }
    StartGame();
}

// In lobby and launcher modes this only queues the start request; the connections follow from
// OnGameStartedReceived when the answer arrives. Direct mode connects at once.
void Cumora::StartGame() {
    Notify(OnStartingGame);
    if (settings.connectionMode == ConnectionMode_Lobby) {
        lobby::StartLobbyGameParams params;
        params.auth = lobby::AuthText(settings.authKind);
        params.authToken = settings.token;
        params.name = settings.userName;
        params.version = ClientVersionText();
        params.gameId = settings.gameId;
        const int32_t id = nextRequestId++;
        SendRPC(id, LobbyMessage_StartGame,
                MakeRpcEnvelope(id, "StartLobbyGame", &params, sessionId));
    } else if (settings.connectionMode == ConnectionMode_Launcher) {
        // The user name and client key go into a GameSimpleAuth, and its user name and stream
        // token are sent instead of the raw settings; gameId and rendererId stay empty.
        const GameSimpleAuth auth(settings.userName, auth_labels::kLauncherStart,
                                  settings.clientKey.View());
        lobby::StartLauncherGameParams params;
        params.gameRendererId = settings.gameId;
        params.version = ClientVersionText();
        params.name = std::string(auth.UserName());
        params.auth = std::string(auth.StreamToken());
        const int32_t id = nextRequestId++;
        SendRPC(id, LobbyMessage_StartGame,
                MakeRpcEnvelope(id, "StartLauncherGame", &params, sessionId));
    } else {
        if (ConnectGameAndRenderer()) {
            Notify(OnStartingGame);
        }
    }
}

// Direct mode closes the active connections and marks the game stopped at once; the other modes
// only send StopGame and leave the connections as they are.
void Cumora::StopGame() {
    Notify(OnStoppingGame);
    if (settings.connectionMode == ConnectionMode_Direct) {
        if (render_.IsActive()) {
            // The renderer is closed before the game server, the reverse of the order in which
            // ConnectGameAndRenderer opens them.
            DisconnectFromRenderer();
        }
        if (game_.IsActive()) {
            DisconnectFromGame();
        }
        SetFlag(IsGameStarted, false);
        Notify(OnGameStopped);
    } else {
        const int32_t id = nextRequestId++;
        SendRPC(id, LobbyMessage_StopGame, MakeRpcEnvelope(id, "StopGame", nullptr, sessionId));
    }
    // The frame decoder is recreated in every mode, so a later start begins with a fresh one.
    frameDecoder->CreateDecoder();
}

// The request is built directly as JSON text, with no params member.
void Cumora::RequestStatus() {
    const int32_t id = nextRequestId++;
    SendRPC(
        id, LobbyMessage_Status,
        FormatString("{\"id\":%d,\"seid\":\"%s\",\"method\":\"status\"}", id, sessionId.c_str()));
}

void Cumora::RequestSettings() {
    const int32_t id = nextRequestId++;
    SendRPC(
        id, LobbyMessage_Settings,
        FormatString("{\"id\":%d,\"seid\":\"%s\",\"method\":\"settings\"}", id, sessionId.c_str()));
}

// The id is recorded as pending before the text is queued, so the lobby thread never exchanges a
// request whose answer could find no entry.
void Cumora::SendRPC(int32_t id, LobbyMessage kind, const std::string& text) {
    LOG_INFO(SessionLogger(), "Sending Rpc '%s'", MaskedRequestText(text).c_str());
    pendingRequests.Add(id, kind);
    QueueLobbyMessage(text);
}

void Cumora::QueueLobbyMessage(const std::string& text) {
    lobbyWorker.Queue(text);
}

bool Cumora::IsRequestPending(int32_t id) const {
    return pendingRequests.Contains(id);
}

// The outcome is discarded here; only ExchangeWithLobby acts on it.
void Cumora::HandleResponseLobby(const json::Value* response) {
    HandleAnswer(response);
}

// Matches an answer to its pending request by integer id, taking the entry so it cannot match
// twice. Any error the answer carries is reported next, and only then is the result handled
// according to the request's kind. The returned Dropped, ErrorReported or Handled tells the caller
// whether an error has already been shown.
Cumora::AnswerOutcome Cumora::HandleAnswer(const json::Value* response) {
    // ExchangeWithLobby passes null for text that did not parse, which leads to a JSON error and
    // ExitAtOnce(1).
    if (response == nullptr) {
        OnError(Error::JSON, nullptr);
        ExitAtOnce(1);
    }
    const json::Value* idValue = Member(*response, "id");
    const json::Integer* id = idValue ? idValue->AsInteger() : nullptr;
    // Take removes the entry, so a second answer with the same id is dropped as unmatched.
    const std::optional<LobbyMessage> kind =
        id ? pendingRequests.Take(id->GetValue()) : std::nullopt;
    // A numeric id that matches nothing is dropped, error or not; the lobby's
    // error without an id (it could not read the request) is still reported.
    if (id && !kind) {
        LogUnmatchedAnswer(idValue);
        return AnswerOutcome::Dropped;
    }

    const std::string message = json::GetStringMember(*response, "error/message");
    // An error is reported whether its id matched or was missing; a matched error has already lost
    // its pending entry, so ExchangeWithLobby does not report it again as unanswered.
    if (!message.empty()) {
        LOG_ERROR(SessionLogger(), "[SeId '%s'] Received error: %s", sessionId.c_str(),
                  PrintableText(message).c_str());
        const json::Value* codeValue = Member(*response, "error/code");
        // The code counts only when it is an integer or a boolean; a string or missing code falls
        // to the general Lobby_Reported case, and so does code 0.
        const bool hasCode = codeValue && (codeValue->AsInteger() || codeValue->AsBoolean());
        const int32_t code = hasCode ? json::ValueToInt(*codeValue, 0) : 0;
        if (hasCode && code == kLobbyErrorAlreadyLoggedIn) {
            OnError(Error::Lobby_AlreadyLoggedIn, message.c_str());
        } else if (hasCode && code == kLobbyErrorMaxUsers) {
            OnError(Error::Lobby_MaxUsers, message.c_str());
        } else if (hasCode && std::find(std::begin(kLobbyErrorsGameNotStarted),
                                        std::end(kLobbyErrorsGameNotStarted),
                                        code) != std::end(kLobbyErrorsGameNotStarted)) {
            Notify(OnGameStopped);
            OnError(Error::Game_Start_Failed, message.c_str());
        } else {
            OnError(Error::Lobby_Reported, message.c_str());
        }
        return AnswerOutcome::ErrorReported;
    }
    // An answer without an id, or with a non-integer id, that carries no error reaches this point
    // and is dropped.
    if (!kind) {
        LogUnmatchedAnswer(idValue);
        return AnswerOutcome::Dropped;
    }
    // result may be null, and each case below copes with that.
    const json::Value* result = Member(*response, "result");
    switch (*kind) {
        case LobbyMessage_StartGame:
            OnGameStartedReceived(result);
            break;
        case LobbyMessage_StopGame:
            LOG_INFO(SessionLogger(), "Game stop request has been processed successfully");
            break;
        case LobbyMessage_Status: {
            const json::Value* loggedIn = result ? Member(*result, "NumClientsLoggedIn") : nullptr;
            const json::Value* playing = result ? Member(*result, "NumClientsPlaying") : nullptr;
            // Missing counts are read as 0.
            lobbyClientsLoggedIn = loggedIn ? json::ValueToInt(*loggedIn, 0) : 0;
            lobbyClientsPlaying = playing ? json::ValueToInt(*playing, 0) : 0;
            LOG_INFO(SessionLogger(), "Received status for clients [LoggedIn: %d] [Playing: %d]",
                     int(lobbyClientsLoggedIn), int(lobbyClientsPlaying));
            break;
        }
        case LobbyMessage_Settings: {
            const json::Value* timeout = result ? Member(*result, "query_timeout") : nullptr;
            // A missing query_timeout keeps the 15-second default; a present one is clamped to
            // 1-300 s, e.g. 0 becomes 1 s, which is 1000 ms.
            const int32_t asked = timeout ? json::ValueToInt(*timeout, kDefaultLobbyTimeoutSeconds)
                                          : kDefaultLobbyTimeoutSeconds;
            // libcurl takes 0 for no time-out and refuses a negative one.
            const int32_t seconds = BoundedPeerTimeout(asked, "Lobby query_timeout");
            // The 300 s maximum gives 300000 ms, well within int32_t.
            lobbyTimeoutMs = seconds * 1000;
            if (lobbyChannel) {
                // The value is widened to long before multiplying, since that is the type
                // libcurl's time-out options take.
                lobbyChannel->SetTimeoutMs(long(seconds) * 1000);
            }
            break;
        }
    }
    return AnswerOutcome::Handled;
}

// Reads both servers' connection details from the start answer and refuses the whole answer if
// either port is outside 1-65535. Otherwise the hosts, ports, tokens and bounded time-outs are
// stored in settings before connecting.
void Cumora::OnGameStartedReceived(const json::Value* result) {
    lobby::StartGameResult started;
    // A missing or non-object result is read as empty, which gives port -1, and the range check
    // below refuses it as a JSON error.
    const json::Complex* object = result ? result->AsComplex() : nullptr;
    const json::Complex empty;
    started.FromJson(object ? *object : empty);
    if (!PortInRange(started.game.port, "game") || !PortInRange(started.video.port, "render")) {
        OnError(Error::JSON, nullptr);
        return;
    }

    // An empty game address falls back to the lobby's host; the render address has no such
    // fallback.
    settings.gameHost = started.game.address.empty() ? settings.lobbyHost : started.game.address;
    // The casts to uint16_t keep every value, because both ports passed the range check.
    settings.gamePort = uint16_t(started.game.port);
    settings.renderHost = started.video.address;
    settings.renderPort = uint16_t(started.video.port);
    // The host goes in brackets, e.g. host "::1" with port 7000 gives "[::1]:7000".
    settings.gameAddress =
        FormatString("[%s]:%d", settings.gameHost.c_str(), int(settings.gamePort));
    settings.renderAddress =
        FormatString("[%s]:%d", settings.renderHost.c_str(), int(settings.renderPort));
    settings.gameToken = started.game.token;
    settings.renderToken = started.video.token;
    // A timer of 0 s or less never runs: servers that fall silent would hold
    // the session forever.
    game_.Timer().SetTimeoutSeconds(
        BoundedPeerTimeout(started.game.timeoutSeconds, "Game server TimeoutInSec"));
    render_.Timer().SetTimeoutSeconds(
        BoundedPeerTimeout(started.video.timeoutSeconds, "Render server TimeoutInSec"));
    LOG_INFO(SessionLogger(), "Game started with game [%s - %s] and video [%s - %s].",
             PrintableText(settings.gameAddress).c_str(), MaskSecret(settings.gameToken).c_str(),
             PrintableText(settings.renderAddress).c_str(),
             MaskSecret(settings.renderToken).c_str());

    // On failure the timers stay stopped; ConnectGameAndRenderer has already reported the error.
    if (!ConnectGameAndRenderer()) {
        return;
    }
    // The start is announced once both connections are up (CheckGameStarted),
    // not here as well.
    game_.Timer().Start();
    render_.Timer().Start();
}

// The game server first, the render server half a second later; a failure
// is reported and leaves both disconnected.
bool Cumora::ConnectGameAndRenderer() {
    // A failed game connection returns before the delay, so no renderer connection is attempted.
    if (!ConnectToGame()) {
        Notify(OnDisconnectedGame);
        OnError(Error::Game_Connection_Failed, nullptr);
        return false;
    }
    // This blocks the calling thread, which after a start answer is whichever thread handles that
    // answer.
    std::this_thread::sleep_for(kRenderConnectDelay);
    if (!ConnectToRenderer()) {
        // Both are disconnected, renderer first, so a partly opened renderer connection and the
        // open game connection are both closed.
        DisconnectFromRenderer();
        DisconnectFromGame();
        Notify(OnDisconnectedGame);
        OnError(Error::Renderer_Connection_Failed, nullptr);
        return false;
    }
    return true;
}

// Without a dialog provider the question is logged and answered OK, so direct mode goes on as if
// the user had confirmed.
DialogAnswer Cumora::AskUser(const std::string& caption, const std::string& text,
                             DialogButtons buttons) {
    if (dialogs) {
        return dialogs->ShowMessage(caption, text, buttons);
    }
    LOG_WARN(SessionLogger(), "No dialogs: '%s' answered with OK.", text.c_str());
    return DialogAnswer::Ok;
}

// Runs on the lobby thread for each queued text. In launcher mode the frame is only sent and the
// request's time-out starts, because the answer arrives elsewhere. In lobby mode the channel is
// copied under the owner lock and the blocking exchange runs without that lock. The lock is taken
// again before the answer is handled, and the method returns early if the worker was abandoned or
// answers have ended.
void Cumora::ExchangeWithLobby(const std::string& text, LobbyWorker::OwnerAccess& access) {
    // A text that contains "ping" anywhere is not logged when sent.
    const bool quiet = text.find("ping") != std::string::npos;
    // When the text yields no id it is still sent, but no pending entry is marked or taken for it.
    const std::optional<int32_t> requestId = RpcRequestId(text);
    std::shared_ptr<ILobbyChannel> channel;
    {
        const auto owner = access.Acquire();
        // An unowned lock means Stop abandoned the worker; the owner may be gone, so nothing of it
        // is touched.
        if (!owner.owns_lock()) {
            return;
        }
        if (settings.connectionMode == ConnectionMode_Launcher) {
            launcher_.SendFrame(text);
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
        // The shared_ptr copy keeps the channel alive through the exchange even if lobbyChannel is
        // replaced meanwhile.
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
    // Once lobbyAnswersEnded_ is set, an answer is discarded without touching the pending requests
    // or reporting anything.
    if (!owner.owns_lock() || lobbyAnswersEnded_) {
        return;
    }
    if (!answered) {
        if (requestId) {
            // The failed request's entry is removed, so no later answer or time-out settles it
            // again.
            pendingRequests.Take(*requestId);
        }
        LOG_ERROR(SessionLogger(), "Curl failed with error '%s' -> disconnect from lobby",
                  PrintableText(error).c_str());
        const std::string detail = FormatString("(cURL Error: %s)", error.c_str());
        OnError(Error::Lobby_Connection_Lost, detail.c_str());
        return;
    }
    json::Value* answer = nullptr;
    // Text that fails to parse becomes a null answer, which HandleAnswer treats as a fatal JSON
    // error.
    if (json::ParseValue(response.c_str(), &answer, 0) == nullptr) {
        answer = nullptr;
    }
    // The unique_ptr frees the parsed tree when the exchange ends.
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
