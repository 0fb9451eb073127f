#pragma once

#include <functional>
#include <string>

#include "session/input_recording_control.h"
#include "session/input_sink.h"

namespace hexar {

class GameConnection;
class LobbyClient;
class RenderConnection;
struct LaunchSettings;

// What the player does, on its way to the game server: input records (and a recording of them),
// the window's focus, the developer keys' requests, and the replay of a recording. The session's
// input sink; UI thread, but for a replay's records, which go out like the window's.
class PlayerInput final : public IInputSink {
public:
    // `activeChanged` keeps the session's active bit with the window's focus.
    PlayerInput(const LaunchSettings& settings, GameConnection& game, RenderConnection& render,
                LobbyClient& lobby, std::function<void(bool)> activeChanged);

    // IInputSink
    void SendInputEvent(const InputEvent& event) override;
    void SendRawInputEvent(const RawInputEvent& event) override;
    void SendNeutralGamepadEvent() override;
    void SetActive(bool active) override;
    bool DeveloperShortcuts() const override;
    void RequestLobbyStatus() override;
    void RequestBandwidthTest() override;
    void RequestQosToggle() override;
    bool IsRecording() const override { return recording_.IsRecording(); }
    bool IsReplaying() const override { return recording_.IsReplaying(); }
    // An empty name picks the default "event_<user>_menu_<NN>.hbi".
    bool StartRecordingEvents(const std::string& name) override;
    bool StopRecordingEvents() override { return recording_.StopRecording(); }

    InputRecordingControl& Recording() { return recording_; }

private:
    const LaunchSettings& settings_;
    GameConnection& game_;
    RenderConnection& render_;
    LobbyClient& lobby_;
    std::function<void(bool)> activeChanged_;
    // A replayed record goes out (and is recorded) as the window's would.
    InputRecordingControl recording_{[this](const InputEvent& event) { SendInputEvent(event); }};
};

}  // namespace hexar
