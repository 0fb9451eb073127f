/*
 * Forwards player actions to the session's connections as its input sink. Input records go to the
 * game connection only while it is active, and each one sent is then passed to the recording.
 * Focus changes update the session's active bit and, if enabled, notify the game server. Developer
 * requests go straight to the lobby or render connection.
 */
#include "session/player_input.h"

#include "foundation/clock.h"
#include "session/game_connection.h"
#include "session/input_recording.h"
#include "session/launch_settings.h"
#include "session/lobby_client.h"
#include "session/render_connection.h"

namespace hexar {

PlayerInput::PlayerInput(const LaunchSettings& settings, GameConnection& game,
                         RenderConnection& render, LobbyClient& lobby,
                         std::function<void(bool)> activeChanged)
    : settings_(settings),
      game_(game),
      render_(render),
      lobby_(lobby),
      activeChanged_(std::move(activeChanged)) {}

void PlayerInput::SendInputEvent(const InputEvent& event) {
    // A record dropped here is not handed to the recording either, so the recording holds only
    // what was sent.
    if (!game_.IsActive()) {
        return;
    }
    game_.SendNumberedInputEvent(event);
    recording_.Record(event);
}

// Unlike SendInputEvent, this does no active check and leaves raw records out of the recording.
void PlayerInput::SendRawInputEvent(const RawInputEvent& event) {
    const auto bytes = RawInputEventBytes(event);
    game_.Send(GameClient_RawInputEvent, bytes.data(), uint32_t(bytes.size()));
}

void PlayerInput::SendNeutralGamepadEvent() {
    if (!game_.IsActive()) {
        return;
    }
    SendInputEvent(MakeNeutralGamepadEvent(ProgramSeconds()));
}

void PlayerInput::SetActive(bool active) {
    // The session's bit follows focus even when focus notifications are off; only the message to
    // the game server depends on that setting.
    activeChanged_(active);
    if (settings_.focusNotifications) {
        const auto payload = ActivatePayload(active);
        game_.Send(GameClient_Activate, payload.data(), uint32_t(payload.size()));
    }
}

bool PlayerInput::DeveloperShortcuts() const {
    return settings_.developerShortcuts;
}

void PlayerInput::RequestLobbyStatus() {
    lobby_.RequestStatus();
}

void PlayerInput::RequestBandwidthTest() {
    render_.RequestBandwidthTest();
}

void PlayerInput::RequestQosToggle() {
    render_.RequestQosToggle();
}

bool PlayerInput::StartRecordingEvents(const std::string& name) {
    return recording_.StartRecording(name.empty() ? DefaultRecordingName(settings_.userName)
                                                  : name);
}

}  // namespace hexar
