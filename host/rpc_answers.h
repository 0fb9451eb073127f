#pragma once

// The JSON-RPC answers of the host's lobby and launcher link. Both receive the
// same request texts ("settings", "status", the start request, "StopGame")
// and answer with {"id":..,"result":{..}} or {"id":..,"error":{"code":..,
// "message":..}}; only the start request and its authentication differ:
// the lobby takes "StartLobbyGame" with an Auth kind and the lobby token, the
// launcher link "StartLauncherGame" with a GameSimpleAuth digest.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace hexar::json {
class Value;
}

namespace qorvan::host {

// Error codes of the host's own refusals. The client knows none of them, so
// each reaches the user as the lobby's message text.
namespace rpc_errors {
constexpr int32_t kAuthenticationFailed = 0x03010002;
constexpr int32_t kParseError = -32700;
constexpr int32_t kInvalidRequest = -32600;
constexpr int32_t kMethodNotFound = -32601;
}  // namespace rpc_errors

// An error answer configured from outside, for one method.
struct ConfiguredError {
    std::string method = "StartLobbyGame";
    std::optional<int32_t> code;  // none: the answer's "error" has no "code"
    std::string message;
};

// The methods a configured error may name.
const std::vector<std::string>& RpcMethodNames();

struct RpcSettings {
    std::string lobbyToken = "demo-token";
    std::vector<std::string> acceptedAuth = {"DEVL", "LVGM", "UNKN"};
    std::string user = "demo";
    std::string clientKey = "demo-password";  // before padding to 64 characters
    int queryTimeoutSeconds = 15;             // the "settings" answer
    // Used in command-line order, each by the next request of its method.
    std::vector<ConfiguredError> errors;
    // Every answer is a text that is not JSON.
    bool garbageAnswers = false;
};

// Where a game server or render server waits for the session.
struct ConnectionGrant {
    std::string address;
    uint16_t port = 0;
    std::string token;
    int timeoutSeconds = 10;
};

struct StartGrant {
    ConnectionGrant game;
    ConnectionGrant video;
};

// Issues fresh tokens of the game and render servers for one session.
using StartGameIssuer = std::function<StartGrant()>;

enum class RpcChannel { Lobby, Launcher };

// What both the lobby and the launcher answer with when configured to send
// garbage.
constexpr std::string_view kGarbageAnswer =
    "<html><body><h1>502 Bad Gateway</h1>the lobby is not answering</body></html>";

// Answers request texts; safe to call from several threads at once.
class RpcResponder {
public:
    RpcResponder(RpcSettings settings, StartGameIssuer issuer);

    // The answer text for one request text.
    std::string Answer(std::string_view request, RpcChannel channel);

    int ClientsLoggedIn() const;
    int ClientsPlaying() const;

private:
    struct Outcome;
    Outcome Dispatch(const std::string& method, const hexar::json::Value& request,
                     const std::string& sessionId);
    Outcome StartLobbyGame(const hexar::json::Value& request, const std::string& sessionId);
    Outcome StartLauncherGame(const hexar::json::Value& request, const std::string& sessionId);
    Outcome GrantStart(const std::string& sessionId);
    std::optional<ConfiguredError> TakeConfiguredError(const std::string& method);
    void NoteSession(const std::string& sessionId, bool started, bool stopped);

    const RpcSettings settings_;
    const StartGameIssuer issuer_;
    const std::string launcherDigest_;

    mutable std::mutex mutex_;
    std::map<std::string, std::deque<ConfiguredError>> pendingErrors_;
    std::set<std::string> loggedIn_;
    std::set<std::string> playing_;
};

}  // namespace qorvan::host
