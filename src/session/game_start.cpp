// Starting and stopping the game in each mode: through the lobby, the
// launcher, or (direct mode) straight to the servers the options name.

#include <cctype>
#include <chrono>
#include <thread>

#include "foundation/debug_print.h"
#include "foundation/printable_text.h"
#include "foundation/termination.h"
#include "foundation/text_format.h"
#include "session/cumora.h"
#include "session/lobby_limits.h"
#include "session/lobby_messages.h"
#include "session/rpc_envelope.h"
#include "session/session_log.h"

namespace hexar {
namespace {

// The pause between starting the game connection and the render connection; ConnectGameAndRenderer
// sleeps for it on the calling thread.
constexpr auto kRenderConnectDelay = std::chrono::milliseconds(500);

std::string Trimmed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    // The cast to unsigned char keeps isspace defined for bytes above 127; a name of only
    // whitespace trims to empty.
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// A port from a start answer is used as it is only within 1-65535: cut to 16
// bits, 70000 would connect to 4464.
bool PortInRange(int32_t port, const char* server) {
    // Zero and negative ports are refused as well; the caller then reports a JSON error and
    // connects nowhere.
    if (port >= 1 && port <= 65535) {
        return true;
    }
    LOG_ERROR(SessionLogger(),
              "Start answer gives the %s server port %d, outside 1-65535; refused.", server,
              int(port));
    return false;
}

}  // namespace

bool Cumora::ValidateUserName(const std::string& name) {
    // The trimmed name is stored even when it is refused, and the too-long check runs first; size
    // >= max + 1 is the same as size > max.
    settings.userName = Trimmed(name);
    if (settings.userName.size() >= size_t(Error::kMaxUserNameLength) + 1) {
        Observer().OnError(Error::UserName_TooLong, settings.userName.c_str());
        return false;
    }
    if (settings.userName.size() < size_t(Error::kMinUserNameLength)) {
        Observer().OnError(Error::UserName_TooShort, settings.userName.c_str());
        return false;
    }
    return true;
}

bool Cumora::ValidateLobbyAddress(const std::string& address) {
    // Only an empty address is refused here.
    if (address.empty()) {
        Observer().OnError(Error::Invalid_Address, address.c_str());
        return false;
    }
    return true;
}

void Cumora::ConnectToLobby() {
    if (settings.connectionMode == ConnectionMode::Direct) {
        // Direct mode has no lobby to ask, so the user confirms the game runs; Cancel calls
        // CloudExit and OK connects at once.
        if (AskUser("QorvanClient", "Press OK when game is started", DialogButtons::OkCancel) ==
            DialogAnswer::Cancel) {
            CloudExit("Cancel on user request");
        }
        StartGame();
        return;
    }
    LOG_INFO(SessionLogger(), "ConnectToLobby() addr='%s'",
             PrintableText(settings.lobbyAddress).c_str());
    // A new session id is made even when the checks below then refuse.
    lobby_.NewSessionId();
    if (!ValidateUserName(settings.userName) || !ValidateLobbyAddress(settings.lobbyAddress)) {
        return;
    }
    if (!lobby_.Open()) {
        return;
    }
    StartGame();
}

void Cumora::StartGame() {
    Notify(OnStartingGame);
    if (settings.connectionMode != ConnectionMode::Direct) {
        // The lobby's answer arrives later through OnGameStartAnswer, which connects the servers.
        lobby_.RequestStartGame();
    } else if (ConnectGameAndRenderer()) {
        Notify(OnStartingGame);
    }
}

void Cumora::StopGame() {
    Notify(OnStoppingGame);
    // In direct mode the session stops the connections and announces OnGameStopped itself;
    // otherwise the lobby's answer brings OnLobbyGameStopped, which notifies it.
    if (settings.connectionMode == ConnectionMode::Direct) {
        if (render_.IsActive()) {
            render_.Disconnect();
        }
        if (game_.IsActive()) {
            game_.Disconnect();
        }
        SetFlag(IsGameStarted, false);
        Notify(OnGameStopped);
    } else {
        lobby_.RequestStopGame();
    }
    // The frame decoder is recreated in both modes, ready for the next game.
    collaborators_.frameDecoder->CreateDecoder();
}

void Cumora::OnGameStartAnswer(const json::Value* result) {
    lobby::StartGameResult started;
    // A null or non-object result is parsed as an empty object.
    const json::Complex* object = result ? result->AsComplex() : nullptr;
    const json::Complex empty;
    started.FromJson(object ? *object : empty);
    if (!PortInRange(started.game.port, "game") || !PortInRange(started.video.port, "render")) {
        Observer().OnError(Error::JSON, nullptr);
        return;
    }

    // An empty game address falls back to the lobby host; the render address has no fallback.
    settings.gameHost = started.game.address.empty() ? settings.lobbyHost : started.game.address;
    settings.gamePort = uint16_t(started.game.port);
    settings.renderHost = started.video.address;
    settings.renderPort = uint16_t(started.video.port);
    // Hosts are bracketed so a numeric IPv6 host keeps its colons apart from the port: host h and
    // port 7000 give [h]:7000.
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

    // A failure has already been reported, and the timers stay stopped.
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
    // The game socket is connected first; its failure is reported before the render socket is
    // tried.
    if (!game_.Connect()) {
        Notify(OnDisconnectedGame);
        Observer().OnError(Error::Game_Connection_Failed, nullptr);
        return false;
    }
    std::this_thread::sleep_for(kRenderConnectDelay);
    if (!render_.Connect()) {
        // A failed render connection also closes the game socket, so neither stays half open.
        render_.Disconnect();
        game_.Disconnect();
        Notify(OnDisconnectedGame);
        Observer().OnError(Error::Renderer_Connection_Failed, nullptr);
        return false;
    }
    return true;
}

DialogAnswer Cumora::AskUser(const std::string& caption, const std::string& text,
                             DialogButtons buttons) {
    if (collaborators_.dialogs) {
        return collaborators_.dialogs->ShowMessage(caption, text, buttons);
    }
    // Without dialogs every question is answered OK, so direct mode goes ahead without asking.
    LOG_WARN(SessionLogger(), "No dialogs: '%s' answered with OK.", text.c_str());
    return DialogAnswer::Ok;
}

}  // namespace hexar
