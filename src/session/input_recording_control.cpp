// Recording the input the session sends, and replaying a recording.

#include <limits>

#include "foundation/debug_print.h"
#include "session/cumora.h"
#include "session/input_recording.h"
#include "session/session_log.h"

namespace hexar {

bool Cumora::StartRecordingEvents(const std::string& name) {
    const std::string path = name.empty() ? DefaultRecordingName(settings.userName) : name;
    recording.reset();
    DebugPrint("Start recording: '%s'.", path.c_str());
    recording = std::make_unique<InputRecorder>(path);
    return recording->HeaderWritten();
}

bool Cumora::StopRecordingEvents() {
    if (!recording) {
        LOG_ERROR(SessionLogger(), "Attempted to stop non-existent recording.");
        return false;
    }
    const bool closed = recording->Close();
    recording.reset();
    DebugPrint("Stopped recording events.");
    return closed;
}

bool Cumora::StartReplay(const std::string& path) {
    replay.reset();
    auto replayer = std::make_unique<InputReplayer>(path);
    if (!replayer->IsActive()) {
        Observer().OnError(Error::ReplayFile_Loading, path.c_str());
        return false;
    }
    replayer->SetSink([this](const InputEvent& event) { ReplayInputEvent(event); });
    replay = std::move(replayer);
    return true;
}

bool Cumora::TickReplay() {
    if (!replay) {
        return false;
    }
    if (!replay->Tick(ProgramSeconds())) {
        replay.reset();
        return false;
    }
    return true;
}

// A replayed event goes out (and is recorded) as the window's would.
void Cumora::ReplayInputEvent(const InputEvent& event) {
    SendInputEvent(event);
}

void Cumora::RecordInputEvent(const InputEvent& event) {
    if (recording) {
        recording->Append(event);
    }
}

void Cumora::StartArmedReplay() {
    if (replay && !replay->IsStarted() &&
        !replay->Start(ProgramSeconds() + double(settings.replayDelaySeconds))) {
        replay.reset();
    }
}

bool Cumora::IsRecording() const {
    return recording != nullptr;
}
bool Cumora::IsReplaying() const {
    return replay != nullptr;
}

}  // namespace hexar
