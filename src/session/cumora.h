#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "session/collaborators.h"
#include "session/game_connection.h"
#include "session/launch_settings.h"
#include "session/lobby_client.h"
#include "session/player_input.h"
#include "session/render_connection.h"
#include "session/session_figures.h"
#include "session/session_observer.h"
#include "session/session_types.h"
#include "session/stream_figures.h"

namespace hexar {

// The session client core: carries one streaming session from the launch
// arguments to the end of the game, composed of its parts (the lobby client,
// the two connections, the stream's figures, the launch settings). It never
// touches the user interface: what the user should see goes to the observer
// the interface sets.
class Cumora : public ISessionFigureSource, private ILobbyAnswerHandler {
public:
    // The factory is used during construction only.
    explicit Cumora(SessionFactory& factory);
    Cumora();
    virtual ~Cumora();
    Cumora(const Cumora&) = delete;
    Cumora& operator=(const Cumora&) = delete;

    // The user interface's observer; null (the start) stands for one that
    // does nothing. Set it before the session connects, and clear it after
    // ShutdownNetworking and before the observer goes away.
    void SetObserver(ISessionObserver* observer) {
        observer_.store(observer ? observer : &noObserver_, std::memory_order_release);
    }
    ISessionObserver& Observer() const { return *observer_.load(std::memory_order_acquire); }

    // --- status and events -------------------------------------------------
    // Returns whether this call changed the bit.
    bool SetFlag(Status status, bool value);
    bool TestFlag(Status status) const { return (GetStatusWord() >> status) & 1u; }
    uint32_t GetStatusWord() const { return status_.load(); }
    void Notify(Event event);
    void CheckGameStarted();

    // --- starting and stopping the game -----------------------------------
    // Starts the session: asks the lobby or launcher, or (direct mode) asks
    // the user to confirm the game runs and connects.
    void ConnectToLobby();
    bool ValidateUserName(const std::string& name);
    void StartGame();
    void StopGame();
    // The lobby's or launcher's answer to the start request.
    void OnGameStartAnswer(const json::Value* result) override;

    // --- networking -----------------------------------------------------------
    // Installs the socket callbacks; false (and an ERROR line) when the
    // network layer cannot start.
    bool InitializeNetworking();
    // Ends every call into the session from other threads: the socket
    // callbacks (the launcher's too) and the observer calls the lobby thread
    // makes for an answer; requests still go out. Waits for a call in
    // progress. The observer's owner calls it before the observer goes.
    void ShutdownNetworking();

    // --- what the player does ----------------------------------------------
    // Input capture's sink: records, focus, developer keys, recording.
    PlayerInput& Input() { return input_; }
    // Arms a replay that starts with the game; reports ReplayFile_Loading.
    bool StartReplay(const std::string& path);

    // --- parts and collaborators -------------------------------------------
    FrameDecoder& GetFrameDecoder() { return *collaborators_.frameDecoder; }
    const FrameDecoder& GetFrameDecoder() const { return *collaborators_.frameDecoder; }
    IAudioStream* GetAudioStream() { return collaborators_.audioStream.get(); }
    IRenderingManager* GetRenderingManager() { return collaborators_.renderingManager; }
    // A renderer its owner keeps (the window client, the terminal session)
    // instead of one from the factory; it must outlive the session's
    // networking. Call before the session connects.
    void UseRenderingManager(IRenderingManager* manager) {
        collaborators_.renderingManager = manager;
    }
    // The lobby's or launcher's requests and answers.
    LobbyClient& Lobby() { return lobby_; }
    const LobbyClient& Lobby() const { return lobby_; }
    // The game server's connection (its socket, receive state and timer).
    GameConnection& Game() { return game_; }
    // The render server's connection (its sockets, receive state and timer).
    RenderConnection& Render() { return render_; }
    // What the connections measure while the game streams.
    StreamFigures& Figures() { return figures_; }
    const StreamFigures& Figures() const { return figures_; }

    // ISessionFigureSource
    SessionFigures CollectSessionFigures() const override;
    void PicturePresented(uint32_t shownRecords, double presentedAt) override;

    // Where to connect, as whom, and the options of the launch.
    LaunchSettings settings;

private:
    // ILobbyAnswerHandler
    void OnLobbyError(const Error::Client& code, const char* text) override;
    void OnLobbyGameStopped() override;

    ISessionObserver noObserver_;
    std::atomic<ISessionObserver*> observer_{&noObserver_};
    StreamFigures figures_;
    // Each owns its socket (declared in this order, they close in reverse).
    LobbyClient lobby_;
    GameConnection game_;
    RenderConnection render_;

    bool ConnectGameAndRenderer();
    bool ValidateLobbyAddress(const std::string& address);
    DialogAnswer AskUser(const std::string& caption, const std::string& text,
                         DialogButtons buttons);
    void Construct(SessionFactory& factory);

    std::atomic<uint32_t> status_{0};

    SessionCollaborators collaborators_;
    PlayerInput input_;
};

}  // namespace hexar
