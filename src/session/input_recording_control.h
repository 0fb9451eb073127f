#pragma once

#include <functional>
#include <memory>
#include <string>

#include "input/input_records.h"

namespace hexar {

class InputRecorder;
class InputReplayer;

// The session's input recording and replay: the records it sends can be
// written to a file, and a recording can be played back into the session once
// the game starts. At most one of each at a time; UI thread.
class InputRecordingControl {
public:
    using Send = std::function<void(const InputEvent&)>;

    // Replayed records go out through `send`, as the window's would.
    explicit InputRecordingControl(Send send);
    ~InputRecordingControl();
    InputRecordingControl(const InputRecordingControl&) = delete;
    InputRecordingControl& operator=(const InputRecordingControl&) = delete;

    // A new recording at `path` (one in progress ends); false when its header
    // could not be written.
    bool StartRecording(const std::string& path);
    bool StopRecording();
    bool IsRecording() const { return recording_ != nullptr; }
    // Appends a sent record to the recording, if one runs.
    void Record(const InputEvent& event);

    // Arms a replay of `path`; false when it cannot be read.
    bool ArmReplay(const std::string& path);
    // The game started: an armed replay starts `delaySeconds` from now.
    void StartArmedReplay(double delaySeconds);
    // Sends what is due; false once no replay runs.
    bool TickReplay();
    bool IsReplaying() const { return replay_ != nullptr; }

private:
    Send send_;
    std::unique_ptr<InputRecorder> recording_;
    std::unique_ptr<InputReplayer> replay_;
};

}  // namespace hexar
