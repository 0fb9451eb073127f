#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/errors.h"
#include "session/client_key.h"
#include "session/collaborators.h"
#include "session/connection_timer.h"
#include "session/lobby_worker.h"
#include "session/session_types.h"

namespace hexar {

class WebUri;

// The client's figures reported to the render server each frame.
struct RenderStats {
    double values[6] = {};
};

// The render server's last per-frame block.
struct FrameInfo {
    double scale = 1.0;
};

// The session client core: carries one streaming session from the launch
// arguments to the end of the game. It never touches the user interface;
// everything visible happens in the virtual hooks, which the GUI layer
// overrides. Hooks run on whichever thread raised their cause (UI, "Lobby" or
// the socket manager) and outside the core's locks.
class Cumora {
public:
    // The factory is used during construction only.
    explicit Cumora(SessionFactory& factory);
    Cumora();
    virtual ~Cumora();
    Cumora(const Cumora&) = delete;
    Cumora& operator=(const Cumora&) = delete;

    // --- hooks -------------------------------------------------------------
    virtual void SetCursorVisible(bool visible) { cursorVisible = visible; }
    virtual void SetCursorClipRect(const int32_t rect[4]) { (void)rect; }
    virtual void SetCursorPosition(int32_t x, int32_t y) {
        (void)x;
        (void)y;
    }
    virtual void OnEvent(Event event) { (void)event; }
    virtual void OnStatusChanged(Status status, bool value) {
        (void)status;
        (void)value;
    }
    // `text` may be null.
    virtual void OnError(const Error::Client& code, const char* text) {
        (void)code;
        (void)text;
    }
    virtual void ReportCloudNotification(const std::string& text) { (void)text; }

    // --- status and events -------------------------------------------------
    // Returns whether this call changed the bit.
    bool SetFlag(Status status, bool value);
    bool TestFlag(Status status) const { return (GetStatusWord() >> status) & 1u; }
    uint32_t GetStatusWord() const { return status_.load(); }
    void Notify(Event event);
    void CheckGameStarted();

    // --- launch link and options ------------------------------------------
    void ParseArguments(const std::vector<std::string>& arguments, const WebUri& uri);
    void ParseLaunchUri(const WebUri& uri);
    bool SetLobbyAddress(const std::string& address);
    void SetGameId(const std::string& id) { gameId = id; }
    void SetupDirectMode(const std::string& host);
    void OpenDebugConsole();

    // --- lobby requests -----------------------------------------------------
    void StopGame();
    void SendRPC(int32_t id, LobbyMessage kind, const std::string& text);
    void QueueLobbyMessage(const std::string& text);
    bool IsRequestPending(int32_t id) const;

    // --- input recording (the recorder and replayer use these paths) -------
    void StartRecordingEvents(const std::string& path) { recordingPath = path; }
    void StartReplay(const std::string& path) { replayPath = path; }

    // --- collaborators -----------------------------------------------------
    FrameDecoder& GetFrameDecoder() { return *frameDecoder; }
    IAudioStream* GetAudioStream() { return audioStream.get(); }
    IRenderingManager* GetRenderingManager() { return renderingManager.get(); }
    bool IsLobbyThreadRunning() const { return lobbyWorker.IsRunning(); }

    // --- session settings and figures (read by the GUI and the overlay) ----
    RenderStats renderStats;
    FrameInfo frameInfo;
    int32_t lobbyClientsLoggedIn = 0;
    int32_t lobbyClientsPlaying = 0;
    double frameIntervalAverage = 0.1;
    PerfClock clock;
    ConnectionMode connectionMode = ConnectionMode_Lobby;
    AuthKind authKind = AuthKind_Unknown;
    std::string token;
    std::string userName;
    int32_t timeoutMs = 0;
    std::string sessionId;
    std::string lobbyHost, gameHost, renderHost;
    std::string lobbyAddress = "localhost:16666";
    std::string gameAddress, renderAddress;
    std::string lobbyIp, gameIp, renderIp;
    uint16_t lobbyPort = 0;
    uint16_t gamePort = 0, renderPort = 0;
    std::string gameId;
    ClientKey clientKey;
    int32_t nextRequestId = 0;
    std::string renderToken, gameToken;
    ConnectionTimer renderTimer{10.0}, gameTimer{10.0};
    std::string recordingPath, replayPath;
    float replayDelaySeconds = 0;
    bool cursorVisible = true;
    bool developerShortcuts = true;
    bool focusNotifications = true;
    bool audioMuted = false;
    bool debugConsole = false;

private:
    void Construct(SessionFactory& factory);
    void StartLobbyThread();
    void ApplyOption(const std::vector<std::string>& arguments, size_t& index);

    std::atomic<uint32_t> status_{0};

    // Owned collaborators, in the order they are created.
    std::unique_ptr<IAudioStream> audioStream;
    std::unique_ptr<FrameDecoder> frameDecoder;
    std::unique_ptr<ISessionSocket> launcherSocket, gameSocket, renderSocket, querySocket;
    // Shared with the lobby thread, which may outlive the core when it is stuck.
    std::shared_ptr<ILobbyChannel> lobbyChannel;
    std::unique_ptr<IRenderingManager> renderingManager;

    LobbyWorker lobbyWorker;
    mutable std::mutex pendingRequestsLock;
    std::map<int32_t, LobbyMessage> pendingRequests;
};

}  // namespace hexar
