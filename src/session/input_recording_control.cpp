// Recording the input the session sends, and replaying a recording.

#include "session/input_recording_control.h"

#include "foundation/clock.h"
#include "foundation/debug_print.h"
#include "session/input_recording.h"
#include "session/session_log.h"

namespace hexar {

InputRecordingControl::InputRecordingControl(Send send) : send_(std::move(send)) {}

InputRecordingControl::~InputRecordingControl() = default;

bool InputRecordingControl::StartRecording(const std::string& path) {
    // Resetting first closes the previous file before the new one is opened, so its records are
    // flushed even when both use the same path.
    recording_.reset();
    DebugPrint("Start recording: '%s'.", path.c_str());
    recording_ = std::make_unique<InputRecorder>(path);
    // The recorder is kept even when this is false, so IsRecording reports true and Record still
    // goes to it.
    return recording_->HeaderWritten();
}

bool InputRecordingControl::StopRecording() {
    if (!recording_) {
        LOG_ERROR(SessionLogger(), "Attempted to stop non-existent recording.");
        return false;
    }
    const bool closed = recording_->Close();
    recording_.reset();
    DebugPrint("Stopped recording events.");
    return closed;
}

void InputRecordingControl::Record(const InputEvent& event) {
    if (recording_) {
        recording_->Append(event);
    }
}

bool InputRecordingControl::ArmReplay(const std::string& path) {
    // Any previous replay is dropped first, so a failed arm leaves no replay armed.
    replay_.reset();
    auto replayer = std::make_unique<InputReplayer>(path);
    if (!replayer->IsActive()) {
        return false;
    }
    // The sink captures this; replay_ belongs to this object, so the replayer and its sink never
    // outlive it.
    replayer->SetSink([this](const InputEvent& event) { send_(event); });
    replay_ = std::move(replayer);
    return true;
}

void InputRecordingControl::StartArmedReplay(double delaySeconds) {
    // Only an armed replay that has not started is started; one without a single record fails
    // Start and is dropped at once.
    if (replay_ && !replay_->IsStarted() && !replay_->Start(ProgramSeconds() + delaySeconds)) {
        replay_.reset();
    }
}

bool InputRecordingControl::TickReplay() {
    if (!replay_) {
        return false;
    }
    // Dropping an ended replay makes IsReplaying false, and later calls return false at once.
    if (!replay_->Tick(ProgramSeconds())) {
        replay_.reset();
        return false;
    }
    return true;
}

}  // namespace hexar
