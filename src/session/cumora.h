#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/errors.h"
#include "foundation/json.h"
#include "input/input_records.h"
#include "net/socket.h"
#include "protocol/wire_messages.h"
#include "session/collaborators.h"
#include "session/connection_timer.h"
#include "session/game_connection.h"
#include "session/input_to_photon.h"
#include "session/launch_settings.h"
#include "session/launcher_link.h"
#include "session/lobby_limits.h"
#include "session/lobby_pending_requests.h"
#include "session/lobby_worker.h"
#include "session/render_connection.h"
#include "session/session_figures.h"
#include "session/session_types.h"

namespace hexar {

// 64 upper-case hex digits from the system's random source.
std::string MakeSessionId();

class WebUri;
class InputRecorder;
class ReceiveStream;
class InputReplayer;

// The session client core: carries one streaming session from the launch
// arguments to the end of the game. It never touches the user interface;
// everything visible happens in the virtual hooks, which the GUI layer
// overrides. Hooks run on whichever thread raised their cause (UI, "Lobby" or
// the socket manager) and outside the core's locks.
class Cumora : public ISessionFigureSource {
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
    void SetGameId(const std::string& id) { settings.gameId = id; }
    void SetupDirectMode(const std::string& host);
    void OpenDebugConsole();

    // --- lobby requests -----------------------------------------------------
    // Starts the session: asks the lobby or launcher, or (direct mode) asks
    // the user to confirm the game runs and connects.
    void ConnectToLobby();
    void SetCISId(const std::string& id);
    bool ValidateUserName(const std::string& name);
    bool ValidateLobbyAddress(const std::string& address);
    void StartGame();
    void StopGame();
    void RequestStatus();
    void RequestSettings();
    void SendRPC(int32_t id, LobbyMessage kind, const std::string& text);
    void QueueLobbyMessage(const std::string& text);
    bool IsRequestPending(int32_t id) const;
    // One answer of the lobby or launcher; null when it was not JSON, which
    // ends the program with exit code 1. An answer that matches no pending
    // request is logged and dropped (the lobby's error without an id is still
    // reported).
    void HandleResponseLobby(const json::Value* response);
    void OnGameStartedReceived(const json::Value* result);

    // --- networking -----------------------------------------------------------
    // Installs the socket callbacks; false (and an ERROR line) when the
    // network layer cannot start.
    bool InitializeNetworking();
    // Ends every call into the session from other threads: the socket
    // callbacks (the launcher's too) and the hooks the lobby thread calls for
    // an answer; requests still go out. Waits for a call in progress. The
    // most derived destructor calls it while its hooks still exist.
    void ShutdownNetworking();

    // --- game connection ----------------------------------------------------
    bool ConnectToGame();
    void DisconnectFromGame();
    // Frames and sends one message; length + 8, or 0 when the socket is idle
    // or has not sent its authentication yet.
    uint32_t SendGameMessage(uint8_t type, const void* data, uint32_t length);
    void SendInputEvent(const InputEvent& event);
    void SendNeutralGamepadEvent();
    void SetActive(bool active);
    // Sends the focus state when an Activate message could not go out before
    // the game connection was authenticated; nothing otherwise.
    void SendPendingActivation();
    void RequestQuit();
    // The Measure time stamp, sent by the GUI's tick while playing.
    void SendMeasure();

    // --- render connection --------------------------------------------------
    bool ConnectToRenderer();
    void DisconnectFromRenderer();
    void SendUdpPing();
    void RequestBandwidthTest();
    // Asks the render server to flip its QoS setting (a developer key).
    void RequestQosToggle();

    void SendRawInputEvent(const RawInputEvent& event);

    // --- receive handling ----------------------------------------------------
    // One receive notification of each connection, reading from `stream`;
    // the socket callbacks call them, and tests and fuzzing feed them
    // scripted bytes. The Reset functions start a fresh connection's state.
    void ResetGameReceiveState(ReceiveStream& stream);
    void OnGameReceive(ReceiveStream& stream);
    void ResetRenderReceiveState(ReceiveStream& stream);
    void OnRenderReceive(ReceiveStream& stream);
    // The launcher link's u32-length-framed answers, the same way.
    void ResetLauncherReceiveState(ReceiveStream& stream);
    void OnLauncherReceive(ReceiveStream& stream);

    // --- input recording and replay ----------------------------------------
    // An empty name picks the default "event_<user>_menu_<NN>.hbi".
    bool StartRecordingEvents(const std::string& name);
    bool StopRecordingEvents();
    // Arms a replay that starts with the game; reports ReplayFile_Loading.
    bool StartReplay(const std::string& path);
    // Sends what is due; false once no replay runs.
    bool TickReplay();
    bool IsRecording() const;
    bool IsReplaying() const;

    // --- collaborators -----------------------------------------------------
    FrameDecoder& GetFrameDecoder() { return *frameDecoder; }
    const FrameDecoder& GetFrameDecoder() const { return *frameDecoder; }
    IAudioStream* GetAudioStream() { return audioStream.get(); }
    IRenderingManager* GetRenderingManager() { return renderingManager; }
    // A renderer its owner keeps (the window client, the terminal session)
    // instead of one from the factory; it must outlive the session's
    // networking. Call before the session connects.
    void UseRenderingManager(IRenderingManager* manager) { renderingManager = manager; }
    bool IsLobbyThreadRunning() const { return lobbyWorker.IsRunning(); }
    // The game server's connection (its socket, receive state and timer).
    GameConnection& Game() { return game_; }
    // The render server's connection (its sockets, receive state and timer).
    RenderConnection& Render() { return render_; }

    // --- session settings and figures (read by the GUI and the overlay) ----
    // ISessionFigureSource
    SessionFigures CollectSessionFigures() const override;
    void PicturePresented(uint32_t shownRecords, double presentedAt) override;
    // Key presses timed to the first picture that shows the game got them.
    InputToPhoton inputToPhoton;
    // Written on the socket thread under figuresLock; other threads read
    // them through the copies below.
    RenderStats renderStats;
    FrameInfo frameInfo;
    // The Measure stamp whose round trip renderStats holds: the server
    // echoes its newest stamp in every FrameInfo, and only the first echo
    // of a stamp times its round trip.
    uint32_t timedMeasureStamp = 0;
    mutable std::mutex figuresLock;
    RenderStats RenderStatsCopy() const {
        std::lock_guard lock(figuresLock);
        return renderStats;
    }
    FrameInfo FrameInfoCopy() const {
        std::lock_guard lock(figuresLock);
        return frameInfo;
    }
    uint32_t renderClientNumber = 0, renderGpuNumber = 0;
    std::string metricsPrefix;
    // Atomic so that a reader on another thread (tests) sees the messages
    // received before it.
    std::atomic<double> bandwidthStart{0};
    // Written on the socket manager thread, read by the overlay and the UI.
    std::atomic<bool> bandwidthRequested{false};
    std::atomic<double> bandwidthBitsPerSecond{0};
    std::atomic<bool> qosEnabled{false};
    // The UI thread counts pings up, the socket thread resets the count.
    std::atomic<uint32_t> udpPingSequence{0};
    // The socket thread's; tests read it.
    std::atomic<uint32_t> udpLastSequence{0};
    std::atomic<uint32_t> udpLost{0};
    // Written by the lobby thread, read by the UI.
    std::atomic<int32_t> lobbyClientsLoggedIn{0};
    std::atomic<int32_t> lobbyClientsPlaying{0};
    double frameIntervalAverage = 0.1;
    PerfClock clock;
    // Where to connect, as whom, and the options of the launch.
    LaunchSettings settings;
    // How long a lobby or launcher request waits for its answer: the lobby's
    // settings answer sets it (within bounds). The lobby thread writes it, the
    // launcher link reads it on the socket thread.
    std::atomic<int32_t> lobbyTimeoutMs{kDefaultLobbyTimeoutSeconds * 1000};
    std::string sessionId;
    std::string lobbyIp;
    int32_t nextRequestId = 0;
    bool cursorVisible = true;

private:
    // Each owns its socket (declared in this order, they close in reverse).
    LauncherLink launcher_;
    GameConnection game_;
    RenderConnection render_;

    void ExchangeWithLobby(const std::string& text, LobbyWorker::OwnerAccess& access);
    // What HandleAnswer did with an answer.
    enum class AnswerOutcome { Handled, ErrorReported, Dropped };
    AnswerOutcome HandleAnswer(const json::Value* response);
    bool ConnectGameAndRenderer();
    DialogAnswer AskUser(const std::string& caption, const std::string& text,
                         DialogButtons buttons);
    void ReplayInputEvent(const InputEvent& event);
    void RecordInputEvent(const InputEvent& event);
    void StartArmedReplay();
    void Construct(SessionFactory& factory);
    void StartLobbyThread();
    void ApplyOption(const std::vector<std::string>& arguments, size_t& index);

    std::atomic<uint32_t> status_{0};

    // Owned collaborators, in the order they are created.
    std::unique_ptr<IAudioStream> audioStream;
    std::unique_ptr<FrameDecoder> frameDecoder;
    // Shared with the lobby thread, which may outlive the core when it is stuck.
    std::shared_ptr<ILobbyChannel> lobbyChannel;
    std::unique_ptr<IRenderingManager> ownedRenderingManager;
    // The one in use: the factory's, or one its owner keeps.
    IRenderingManager* renderingManager = nullptr;
    std::unique_ptr<IUserDialogs> dialogs;

    std::unique_ptr<InputRecorder> recording;
    std::unique_ptr<InputReplayer> replay;

    LobbyWorker lobbyWorker;
    // Set by ShutdownNetworking under the lobby worker's owner lock: the lobby
    // thread then drops the answers instead of handling them.
    bool lobbyAnswersEnded_ = false;
    PendingLobbyRequests pendingRequests;
};

}  // namespace hexar
