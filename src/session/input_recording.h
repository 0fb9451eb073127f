#pragma once

// Input recordings (".hbi"): the magic "HXRI", the version 1, then every sent
// InputEvent as its 32-byte record, timestamp included.

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "input/input_records.h"

namespace hexar {

constexpr char kRecordingMagic[4] = {'H', 'X', 'R', 'I'};
constexpr uint32_t kRecordingVersion = 1;
constexpr size_t kRecordingHeaderSize = 8;

// Appends the records the client sends.
class InputRecorder {
public:
    // Opens `path` anew and writes the header. The recorder is usable either
    // way; without a file it drops records.
    explicit InputRecorder(const std::string& path);
    ~InputRecorder();
    InputRecorder(const InputRecorder&) = delete;
    InputRecorder& operator=(const InputRecorder&) = delete;

    bool HeaderWritten() const { return headerWritten_; }
    void Append(const InputEvent& event);
    // Closes the file; true when it closed cleanly or none was open.
    bool Close();

private:
    std::FILE* file_ = nullptr;
    bool headerWritten_ = false;
};

// Sends the records of a recording again, paced by their recorded timestamps:
// the first at the start time, each next one as long after it as it was
// recorded after the first.
class InputReplayer {
public:
    using Sink = std::function<void(const InputEvent&)>;

    // Opens `path` and checks its header; IsActive() tells whether it is usable.
    explicit InputReplayer(const std::string& path);
    ~InputReplayer();
    InputReplayer(const InputReplayer&) = delete;
    InputReplayer& operator=(const InputReplayer&) = delete;

    bool IsActive() const { return active_; }
    void SetSink(Sink sink) { sink_ = std::move(sink); }

    // Reads the first record; it becomes due at `time` (NaN: now).
    bool Start(double time);
    bool IsStarted() const { return startTime_ >= 0; }
    // Sends every record due at `now`; false once the recording is exhausted
    // or unreadable.
    bool Tick(double now);

private:
    bool ReadNext();

    std::FILE* file_ = nullptr;
    bool active_ = false;
    InputEvent current_{};
    double startTime_ = -1.0;
    double firstTimestamp_ = 0;
    double nextTime_ = 0;
    Sink sink_;
};

// "event_<user>_menu_<NN>.hbi" with a process-wide sequence number, ":" made "_".
std::string DefaultRecordingName(const std::string& userName);

}  // namespace hexar
