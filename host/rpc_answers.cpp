/*
 * Answers the JSON requests that reach the host on its Lobby and Launcher channels. Answer parses
 * the text, echoes an integer id, checks that the method is served on that channel, and then
 * either pops a queued configured error or calls Dispatch. Dispatch routes to the settings,
 * status, stop and start handlers, and the start handlers check credentials before GrantStart asks
 * the issuer callback for connection details. The configured-error queues and the logged-in and
 * playing session sets are shared across calls and guarded by mutex_. Every request logs one line,
 * with session ids, digests and tokens masked.
 */
#include "host/rpc_answers.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <memory>

#include "foundation/json.h"
#include "foundation/logging.h"
#include "foundation/text_format.h"
#include "protocol/client_key.h"
#include "protocol/simple_auth.h"

namespace qorvan::host {
namespace {

using hexar::json::Complex;
using hexar::json::Integer;
using hexar::json::String;
using hexar::json::Value;

hexar::log::Logger logger("Host.Rpc");

// Sessions remembered for the "status" counts; a client that never stops its
// game must not grow the host without bound.
constexpr size_t kMaxTrackedSessions = 10000;

// Stores `value` under `key`; the value is freed when the object refuses it.
void Put(Complex& object, const char* key, Value* value) {
    // On success the object owns value, so callers pass a fresh allocation and never touch it
    // again.
    if (!object.Set(key, value)) {
        delete value;
    }
}

// Equal texts, compared in time independent of where they differ.
bool SecretsEqual(std::string_view given, std::string_view expected) {
    // Different lengths return false before any byte is read, so CRYPTO_memcmp only ever gets two
    // buffers of the same size.
    return given.size() == expected.size() &&
           CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// {"a", "b"} gives "a, b"; an empty list gives an empty text.
std::string JoinTexts(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) {
        joined += joined.empty() ? "" : ", ";
        joined += text;
    }
    return joined;
}

// The caller owns the returned object; each Put hands its member to it.
Complex* ConnectionObject(const ConnectionGrant& grant) {
    auto* object = new Complex;
    Put(*object, "Address", new String(grant.address));
    Put(*object, "Port", new Integer(grant.port));
    Put(*object, "Token", new String(grant.token));
    Put(*object, "TimeoutInSec", new Integer(grant.timeoutSeconds));
    return object;
}

// Built once, in the constructor, from the configured user and client key; StartLauncherGame
// compares params/Auth against it.
std::string LauncherDigest(const RpcSettings& settings) {
    hexar::ClientKey key;
    key.Assign(settings.clientKey);
    const hexar::GameSimpleAuth auth(settings.user, hexar::auth_labels::kLauncherStart, key.View());
    return std::string(auth.StreamToken());
}

// Any channel other than Lobby is named Launcher.
const char* ChannelName(RpcChannel channel) {
    return channel == RpcChannel::Lobby ? "Lobby" : "Launcher";
}

// The start request each channel serves.
const char* StartMethodOf(RpcChannel channel) {
    return channel == RpcChannel::Lobby ? "StartLobbyGame" : "StartLauncherGame";
}

}  // namespace

// Built on first call; lists the start methods of both channels, though each channel serves only
// its own.
const std::vector<std::string>& RpcMethodNames() {
    static const std::vector<std::string> names = {"StartLobbyGame", "StartLauncherGame",
                                                   "StopGame", "status", "settings"};
    return names;
}

// A success has a non-null result; an error has a null result, a message and a code that may be
// absent.
struct RpcResponder::Outcome {
    std::unique_ptr<Complex> result;  // null: an error answer
    std::optional<int32_t> code;
    std::string message;
    std::string summary;  // for the log line, without secrets

    // Takes ownership of result.
    static Outcome Result(Complex* result, std::string summary) {
        Outcome outcome;
        outcome.result.reset(result);
        outcome.summary = std::move(summary);
        return outcome;
    }
    // Error(7, "x") gives the summary "error 7: x"; with no code it gives "error: x".
    static Outcome Error(std::optional<int32_t> code, std::string message) {
        Outcome outcome;
        outcome.code = code;
        outcome.message = std::move(message);
        outcome.summary = code ? hexar::FormatString("error %d: %s", *code, outcome.message.c_str())
                               : hexar::FormatString("error: %s", outcome.message.c_str());
        return outcome;
    }
};

// LauncherDigest reads settings_, the moved-in member, because the parameter is already moved
// from; settings_ must therefore be initialised first.
RpcResponder::RpcResponder(RpcSettings settings, StartGameIssuer issuer)
    : settings_(std::move(settings)),
      issuer_(std::move(issuer)),
      launcherDigest_(LauncherDigest(settings_)) {
    for (const ConfiguredError& error : settings_.errors) {
        // Errors for one method queue in configuration order, and each request takes at most one
        // of them.
        pendingErrors_[error.method].push_back(error);
    }
}

std::string RpcResponder::Answer(std::string_view requestText, RpcChannel channel) {
    // This skips parsing entirely, so no id is echoed, no session is noted and no configured error
    // is consumed.
    if (settings_.garbageAnswers) {
        LOG_INFO(logger, "%s: answering a request with a text that is not JSON, as configured.",
                 ChannelName(channel));
        return std::string(kGarbageAnswer);
    }

    // The parser reads up to a zero byte.
    const std::string text(requestText);
    Value* parsed = nullptr;
    // The parsed value is owned only when the parser reports success; on failure request stays
    // null.
    std::unique_ptr<Value> request(
        hexar::json::ParseValue(text.c_str(), &parsed, 0) != nullptr ? parsed : nullptr);

    Complex answer;
    std::string method;
    std::string sessionId;
    // Stays "none" in the log when the id is missing or is not an integer.
    std::string idText = "none";
    Outcome outcome;
    // Valid JSON that is not an object, such as an array or a number, gets the same parse error as
    // malformed text.
    if (request == nullptr || request->AsComplex() == nullptr) {
        outcome = Outcome::Error(rpc_errors::kParseError, "the request is not a JSON object");
    } else {
        // Only integer ids are echoed; a string id leaves the answer without "id".
        if (const Value* id = request->Get("id"); id != nullptr && id->AsInteger() != nullptr) {
            Put(answer, "id", new Integer(id->AsInteger()->GetValue()));
            idText = std::to_string(id->AsInteger()->GetValue());
        }
        method = hexar::json::GetStringMember(*request, "method");
        sessionId = hexar::json::GetStringMember(*request, "seid");
        // StartLauncherGame sent on the Lobby channel, for example, is not served and gets
        // method-not-found.
        const bool served = method == "settings" || method == "status" || method == "StopGame" ||
                            method == StartMethodOf(channel);
        if (method.empty()) {
            outcome = Outcome::Error(rpc_errors::kInvalidRequest, "the request names no method");
        } else if (!served) {
            outcome = Outcome::Error(
                rpc_errors::kMethodNotFound,
                hexar::FormatString("method '%s' is not served here", method.c_str()));
        } else if (std::optional<ConfiguredError> error = TakeConfiguredError(method)) {
            outcome = Outcome::Error(error->code, error->message);
            outcome.summary += " (configured)";
        } else {
            outcome = Dispatch(method, *request, sessionId);
        }
    }

    if (outcome.result != nullptr) {
        Put(answer, "result", outcome.result.release());
    } else {
        auto* error = new Complex;
        // A configured error without a code yields an error object holding only "message".
        if (outcome.code) {
            Put(*error, "code", new Integer(*outcome.code));
        }
        Put(*error, "message", new String(outcome.message));
        Put(answer, "error", error);
    }
    LOG_INFO(logger, "%s: %s (id %s, SeId '%s') -> %s", ChannelName(channel),
             method.empty() ? "(no method)" : method.c_str(), idText.c_str(),
             hexar::MaskSecret(sessionId).c_str(), outcome.summary.c_str());
    return answer.ToString(false, 0);
}

RpcResponder::Outcome RpcResponder::Dispatch(const std::string& method, const Value& request,
                                             const std::string& sessionId) {
    // Both settings and status mark the session as logged in.
    if (method == "settings") {
        NoteSession(sessionId, false, false);
        auto* result = new Complex;
        Put(*result, "query_timeout", new Integer(settings_.queryTimeoutSeconds));
        return Outcome::Result(
            result, hexar::FormatString("query_timeout %d", settings_.queryTimeoutSeconds));
    }
    if (method == "status") {
        NoteSession(sessionId, false, false);
        const int loggedIn = ClientsLoggedIn();
        const int playing = ClientsPlaying();
        auto* result = new Complex;
        Put(*result, "NumClientsLoggedIn", new Integer(loggedIn));
        Put(*result, "NumClientsPlaying", new Integer(playing));
        return Outcome::Result(result,
                               hexar::FormatString("%d logged in, %d playing", loggedIn, playing));
    }
    if (method == "StopGame") {
        // Stopping drops the session from both the logged-in and the playing sets.
        NoteSession(sessionId, false, true);
        return Outcome::Result(new Complex, "stopped");
    }
    if (method == "StartLobbyGame") {
        return StartLobbyGame(request, sessionId);
    }
    // Answer passes only served methods, so anything reaching this line is StartLauncherGame.
    return StartLauncherGame(request, sessionId);
}

RpcResponder::Outcome RpcResponder::StartLobbyGame(const Value& request,
                                                   const std::string& sessionId) {
    const std::string auth = hexar::json::GetStringMember(request, "params/Auth");
    const std::string token = hexar::json::GetStringMember(request, "params/AuthToken");
    LOG_INFO(logger, "StartLobbyGame: user '%s', game '%s', client version '%s', Auth '%s'.",
             hexar::json::GetStringMember(request, "params/Name").c_str(),
             hexar::json::GetStringMember(request, "params/GameId").c_str(),
             hexar::json::GetStringMember(request, "params/Version").c_str(), auth.c_str());
    // An empty acceptedAuth list rejects every request.
    if (std::find(settings_.acceptedAuth.begin(), settings_.acceptedAuth.end(), auth) ==
        settings_.acceptedAuth.end()) {
        return Outcome::Error(
            rpc_errors::kAuthenticationFailed,
            hexar::FormatString("Auth '%s' is not accepted (this host accepts %s)", auth.c_str(),
                                JoinTexts(settings_.acceptedAuth).c_str()));
    }
    // The token is compared in constant time and never appears in the log or in the error text.
    if (!SecretsEqual(token, settings_.lobbyToken)) {
        return Outcome::Error(rpc_errors::kAuthenticationFailed,
                              "the AuthToken is not this host's lobby token");
    }
    return GrantStart(sessionId);
}

RpcResponder::Outcome RpcResponder::StartLauncherGame(const Value& request,
                                                      const std::string& sessionId) {
    const std::string name = hexar::json::GetStringMember(request, "params/Name");
    const std::string digest = hexar::json::GetStringMember(request, "params/Auth");
    LOG_INFO(logger, "StartLauncherGame: user '%s', game '%s', client version '%s', Auth '%s'.",
             name.c_str(), hexar::json::GetStringMember(request, "params/GameRendererId").c_str(),
             hexar::json::GetStringMember(request, "params/Version").c_str(),
             hexar::MaskSecret(digest).c_str());
    // The name is checked before the digest, so an unknown user gets a different message from a
    // wrong digest.
    if (name != settings_.user) {
        return Outcome::Error(rpc_errors::kAuthenticationFailed,
                              hexar::FormatString("user '%s' is not known here", name.c_str()));
    }
    if (!SecretsEqual(digest, launcherDigest_)) {
        return Outcome::Error(
            rpc_errors::kAuthenticationFailed,
            hexar::FormatString("the Auth digest does not match user '%s'", name.c_str()));
    }
    return GrantStart(sessionId);
}

RpcResponder::Outcome RpcResponder::GrantStart(const std::string& sessionId) {
    // The issuer runs before the session is noted, and it runs even when the request has no
    // session id.
    const StartGrant grant = issuer_();
    NoteSession(sessionId, true, false);
    auto* result = new Complex;
    Put(*result, "Game", ConnectionObject(grant.game));
    Put(*result, "Video", ConnectionObject(grant.video));
    return Outcome::Result(
        result, hexar::FormatString("game [%s]:%u token '%s', video [%s]:%u token '%s'",
                                    grant.game.address.c_str(), unsigned(grant.game.port),
                                    hexar::MaskSecret(grant.game.token).c_str(),
                                    grant.video.address.c_str(), unsigned(grant.video.port),
                                    hexar::MaskSecret(grant.video.token).c_str()));
}

// Once a method's queue is empty, its requests go back to normal handling.
std::optional<ConfiguredError> RpcResponder::TakeConfiguredError(const std::string& method) {
    std::lock_guard lock(mutex_);
    const auto queue = pendingErrors_.find(method);
    if (queue == pendingErrors_.end() || queue->second.empty()) {
        return std::nullopt;
    }
    ConfiguredError error = std::move(queue->second.front());
    queue->second.pop_front();
    return error;
}

// A stop takes precedence over a start. playing_ is filled only from ids already in loggedIn_, and
// a stop erases an id from both sets, so playing_ is always a subset of loggedIn_, whose size is
// capped at kMaxTrackedSessions. At the cap a new id is not recorded, so a start from that id is
// not counted as playing either.
void RpcResponder::NoteSession(const std::string& sessionId, bool started, bool stopped) {
    if (sessionId.empty()) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (stopped) {
        loggedIn_.erase(sessionId);
        playing_.erase(sessionId);
        return;
    }
    if (loggedIn_.size() < kMaxTrackedSessions) {
        loggedIn_.insert(sessionId);
    }
    if (started && loggedIn_.count(sessionId) != 0) {
        playing_.insert(sessionId);
    }
}

// The size is at most kMaxTrackedSessions, so the cast to int cannot overflow.
int RpcResponder::ClientsLoggedIn() const {
    std::lock_guard lock(mutex_);
    return int(loggedIn_.size());
}

int RpcResponder::ClientsPlaying() const {
    std::lock_guard lock(mutex_);
    return int(playing_.size());
}

}  // namespace qorvan::host
