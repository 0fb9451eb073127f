#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/errors.h"
#include "foundation/json.h"
#include "session/collaborators.h"
#include "session/launch_settings.h"
#include "session/launcher_link.h"
#include "session/lobby_limits.h"
#include "session/lobby_pending_requests.h"
#include "session/lobby_worker.h"

namespace hexar {

// 64 upper-case hex digits from the system's random source.
std::string MakeSessionId();

// What the lobby's answers mean for the session. Called on the thread that
// handled the answer: "Lobby" for the HTTPS lobby, the socket manager for the
// launcher link.
class ILobbyAnswerHandler {
public:
    virtual void OnLobbyError(const Error::Client& code, const char* text) = 0;
    // The lobby says the game did not start (or ended); an error follows.
    virtual void OnLobbyGameStopped() = 0;
    // The start answer's result (null when it had none).
    virtual void OnGameStartAnswer(const json::Value* result) = 0;

protected:
    ~ILobbyAnswerHandler() = default;
};

// The client of the lobby, or of the launcher that stands in for it: numbers
// the requests, sends them on the "Lobby" thread over HTTPS or the launcher
// link, matches each answer to its request and acts on the answers that are
// the lobby's own business (status, settings, errors).
class LobbyClient {
public:
    LobbyClient(const LaunchSettings& settings, ILobbyAnswerHandler& handler);
    ~LobbyClient();
    LobbyClient(const LobbyClient&) = delete;
    LobbyClient& operator=(const LobbyClient&) = delete;

    // The HTTPS transport (none in builds and tests without one).
    void UseChannel(std::unique_ptr<ILobbyChannel> channel);
    void StartThread();
    bool IsThreadRunning() const { return worker_.IsRunning(); }

    // A session id of the system's random source, logged.
    void NewSessionId();
    void SetSessionId(const std::string& id);
    // Requests numbered from 1, then the lobby's address and its settings
    // request (HTTPS) or the launcher's connection; false when the launcher
    // cannot be reached.
    bool Open();

    // The requests; each answer arrives on another thread.
    void RequestStartGame();
    void RequestStopGame();
    void RequestStatus();
    void RequestSettings();
    void SendRPC(int32_t id, LobbyMessage kind, const std::string& text);
    void QueueMessage(const std::string& text);
    bool IsRequestPending(int32_t id) const { return pending_.Contains(id); }

    // One answer; null when it was not JSON, which ends the program with exit
    // code 1. An answer that matches no pending request is logged and dropped
    // (the lobby's error without an id is still reported).
    void HandleAnswer(const json::Value* answer);
    void ReportError(const Error::Client& code, const char* text) {
        handler_.OnLobbyError(code, text);
    }

    // Answers from here on are dropped; waits for one being handled.
    void EndAnswers();
    // Sends what is queued, then ends the thread (abandoning it after 2 s)
    // and the launcher link.
    void Stop();

    const LaunchSettings& Settings() const { return settings_; }
    LauncherLink& Launcher() { return launcher_; }

    std::string sessionId;
    int32_t nextRequestId = 0;
    // How long a request waits for its answer: the lobby's settings answer
    // sets it (within bounds). The lobby thread writes it, the launcher link
    // reads it on the socket thread.
    std::atomic<int32_t> timeoutMs{kDefaultLobbyTimeoutSeconds * 1000};
    // The status answer's figures; the overlay reads them.
    std::atomic<int32_t> clientsLoggedIn{0};
    std::atomic<int32_t> clientsPlaying{0};

private:
    enum class AnswerOutcome { Handled, ErrorReported, Dropped };
    AnswerOutcome Handle(const json::Value* answer);
    AnswerOutcome HandleError(const std::string& message, const json::Value& answer);
    void HandleSettings(const json::Value* result);
    void Exchange(const std::string& text, LobbyWorker::OwnerAccess& access);

    const LaunchSettings& settings_;
    ILobbyAnswerHandler& handler_;
    PendingLobbyRequests pending_;
    LauncherLink launcher_;
    // Shared with the lobby thread, which may outlive the client when stuck.
    std::shared_ptr<ILobbyChannel> channel_;
    LobbyWorker worker_;
    // Set by EndAnswers under the worker's owner lock.
    bool answersEnded_ = false;
};

}  // namespace hexar
