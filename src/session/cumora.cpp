/*
 * Builds and tears down the session core, and keeps its status word and events. Both constructors
 * hand a factory to Construct. SetFlag changes one bit of the atomic status word and tells the
 * observer, and Notify maps activation events onto that bit and forwards every event to the
 * observer. CheckGameStarted announces the start once both connection bits are set.
 */
#include "session/cumora.h"

#include "foundation/clock.h"
#include "session/input_recording.h"
#include "session/receive_stream.h"
#include "session/session_log.h"

namespace hexar {

// Members are built in declaration order, so settings, figures_ and the three connections exist
// before input_ takes them; input_'s callback sets the IsActive bit.
Cumora::Cumora()
    : lobby_(settings, *this),
      game_(*this, figures_),
      render_(*this, figures_),
      input_(settings, game_, render_, lobby_, [this](bool active) { SetFlag(IsActive, active); }) {
    // A local default factory is enough, because the factory is used only while constructing.
    SessionFactory defaults;
    Construct(defaults);
}

Cumora::Cumora(SessionFactory& factory)
    : lobby_(settings, *this),
      game_(*this, figures_),
      render_(*this, figures_),
      input_(settings, game_, render_, lobby_, [this](bool active) { SetFlag(IsActive, active); }) {
    Construct(factory);
}

void Cumora::Construct(SessionFactory& factory) {
    collaborators_.audioStream = factory.CreateAudioStream();
    collaborators_.frameDecoder = factory.CreateFrameDecoder();

    // No observer is set yet: nobody hears of it.
    SetFlag(IsActive, true);
    Observer().OnEvent(OnActivated);

    lobby_.UseChannel(factory.CreateLobbyChannel(*this));
    collaborators_.dialogs = factory.CreateDialogs();
    SetLobbyAddress(settings, "localhost:16666");
    // The owned manager is kept alive here while the raw pointer is the one read elsewhere, so
    // UseRenderingManager can replace it without freeing the factory's.
    collaborators_.ownedRenderingManager = factory.CreateRenderingManager(*this);
    collaborators_.renderingManager = collaborators_.ownedRenderingManager.get();
}

Cumora::~Cumora() {
    // No callback may reach a half-destroyed session from the manager thread.
    ShutdownNetworking();
    // Clearing the pointer before its owner resets keeps any reader from reaching a freed manager.
    collaborators_.renderingManager = nullptr;
    collaborators_.ownedRenderingManager.reset();
    StopGame();
    // StopGame's request was queued before "quit", so it is sent first.
    lobby_.Stop();
    settings.clientKey.Clear();
    collaborators_.frameDecoder.reset();
    collaborators_.audioStream.reset();
    // The sockets go with the members, unregistering from the manager.
}

bool Cumora::SetFlag(Status status, bool value) {
    // Each status is one bit: status 3 gives mask 8, so a current word of 1 with value true
    // becomes 9.
    const uint32_t mask = 1u << (unsigned(status) & 31u);
    uint32_t current = status_.load();
    uint32_t updated;
    // On failure the compare-exchange reloads current, so a bit another thread changed meanwhile
    // is kept; a call that finds the bit already as asked returns false and tells nobody.
    do {
        updated = value ? (current | mask) : (current & ~mask);
        if (updated == current) {
            return false;
        }
    } while (!status_.compare_exchange_weak(current, updated));

    if (status != IsActive) {
        LOG_INFO(SessionLogger(), "[%02d] '%s' = %s", int(status), GetStatusName(status),
                 value ? "true" : "false");
    }
    Observer().OnStatusChanged(status, value);
    return true;
}

void Cumora::Notify(Event event) {
    // Activation events reach the observer twice: once as a status change through SetFlag and once
    // as the event at the end.
    if (event != OnActivated && event != OnDeactivated) {
        LOG_DEBUG(SessionLogger(), "[%02d] '%s' notified", int(event), GetEventName(event));
    }
    switch (event) {
        case OnActivated:
            SetFlag(IsActive, true);
            break;
        case OnDeactivated:
            SetFlag(IsActive, false);
            break;
        case OnStoppingGame:
            Observer().SetCursorVisible(true);
            break;
        case OnGameStopped:
            Observer().SetCursorVisible(true);
            if (collaborators_.audioStream) {
                collaborators_.audioStream->Stop();
            }
            break;
        default:
            break;
    }
    Observer().OnEvent(event);
}

void Cumora::CheckGameStarted() {
    const uint32_t word = GetStatusWord();
    const bool bothConnected =
        ((word >> IsConnectedGame) & 1u) && ((word >> IsConnectedRender) & 1u);
    // Both connections may report at once from different threads; only the
    // call that sets the bit announces the start.
    if (bothConnected && SetFlag(IsGameStarted, true)) {
        input_.Recording().StartArmedReplay(settings.replayDelaySeconds);
        Notify(OnGameStarted);
    }
}

void Cumora::OnLobbyError(const Error::Client& code, const char* text) {
    Observer().OnError(code, text);
}

void Cumora::OnLobbyGameStopped() {
    Notify(OnGameStopped);
}

bool Cumora::StartReplay(const std::string& path) {
    if (!input_.Recording().ArmReplay(path)) {
        Observer().OnError(Error::ReplayFile_Loading, path.c_str());
        return false;
    }
    return true;
}

}  // namespace hexar
