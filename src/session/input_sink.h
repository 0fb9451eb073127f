#pragma once

#include <string>

#include "input/input_records.h"

namespace hexar {

// Where input capture sends what the player does: the records for the game
// server, the window's focus, and the developer keys' requests. The session
// implements it; input capture's tests use a recording fake. Called on the UI
// thread.
class IInputSink {
public:
    virtual ~IInputSink() = default;

    // --- records for the game server --------------------------------------------
    virtual void SendInputEvent(const InputEvent& event) = 0;
    virtual void SendRawInputEvent(const RawInputEvent& event) = 0;
    // A gamepad at rest, so a game does not keep a button held the window no
    // longer sees.
    virtual void SendNeutralGamepadEvent() = 0;
    // The window gained or lost the focus: the session's active bit, and the
    // game is told unless the launch turned focus notifications off.
    virtual void SetActive(bool active) = 0;

    // --- developer keys ---------------------------------------------------------------
    // Whether the launch allows them.
    virtual bool DeveloperShortcuts() const = 0;
    virtual void RequestLobbyStatus() = 0;
    virtual void RequestBandwidthTest() = 0;
    // Nothing while the render connection is down.
    virtual void RequestQosToggle() = 0;

    // --- input recording and replay ---------------------------------------------------
    virtual bool IsRecording() const = 0;
    virtual bool IsReplaying() const = 0;
    // An empty name picks the default file name.
    virtual bool StartRecordingEvents(const std::string& name) = 0;
    virtual bool StopRecordingEvents() = 0;
};

}  // namespace hexar
