/*
 * Writes and replays input recordings. InputRecorder writes the 8-byte header (magic, then
 * version) and appends one fixed-size record per event. InputReplayer checks that header, keeps
 * one read-ahead record in current_, and hands it to the sink once its due time arrives. Start
 * must come before Tick, since Start reads the first record and anchors every later due time to
 * it.
 */
#include "session/input_recording.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "foundation/text_format.h"

namespace hexar {

InputRecorder::InputRecorder(const std::string& path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        return;
    }
    uint8_t header[kRecordingHeaderSize];
    std::memcpy(header, kRecordingMagic, 4);
    const uint32_t version = kRecordingVersion;
    std::memcpy(header + 4, &version, 4);  // little-endian, as the records
    // headerWritten_ is true only when fwrite accepted all 8 bytes; a file that opened but took
    // fewer still receives records.
    headerWritten_ = std::fwrite(header, 1, sizeof(header), file_) == sizeof(header);
}

InputRecorder::~InputRecorder() {
    Close();
}

void InputRecorder::Append(const InputEvent& event) {
    if (file_ == nullptr) {
        return;
    }
    const auto bytes = InputEventRecordBytes(event);
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
}

bool InputRecorder::Close() {
    if (file_ == nullptr) {
        return true;
    }
    // file_ is cleared even when fclose fails, so a later Close, such as the destructor's, returns
    // true instead of closing again.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed;
}

InputReplayer::InputReplayer(const std::string& path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
        return;
    }
    uint8_t header[kRecordingHeaderSize];
    uint32_t version = 0;
    // A file shorter than the header, a different magic or another version leaves active_ false,
    // and the file is closed below.
    if (std::fread(header, 1, sizeof(header), file_) == sizeof(header)) {
        std::memcpy(&version, header + 4, 4);
        active_ = std::memcmp(header, kRecordingMagic, 4) == 0 && version == kRecordingVersion;
    }
    if (!active_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

InputReplayer::~InputReplayer() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool InputReplayer::ReadNext() {
    uint8_t bytes[kInputEventRecordSize];
    if (file_ == nullptr || std::fread(bytes, 1, sizeof(bytes), file_) != sizeof(bytes)) {
        active_ = false;
        return false;
    }
    current_ = *InputEventFromRecordBytes(bytes);
    return true;
}

bool InputReplayer::Start(double time) {
    // A recording that holds only its header fails here, because ReadNext finds no record and
    // clears active_.
    if (!active_ || !ReadNext()) {
        return false;
    }
    if (std::isnan(time)) {
        time = ProgramSeconds();
    }
    startTime_ = time;
    firstTimestamp_ = current_.timestamp;
    nextTime_ = time;
    return true;
}

bool InputReplayer::Tick(double now) {
    if (!active_ || !IsStarted()) {
        return active_;
    }
    // Example: started at 100.0 with a first timestamp of 5.0, a record stamped 5.25 is due at
    // 100.25 and one stamped 4.9 at 100.0; every record already due goes out in the same call.
    while (now >= nextTime_) {
        if (sink_) {
            sink_(current_);
        }
        if (!ReadNext()) {
            return false;
        }
        // Records keep their recorded spacing; one recorded out of order is
        // simply due at once.
        nextTime_ = startTime_ + std::max(0.0, current_.timestamp - firstTimestamp_);
    }
    return true;
}

std::string DefaultRecordingName(const std::string& userName) {
    static std::atomic<int> sequence{0};
    // Example: user "a:b" on the first call gives "event_a:b_menu_00.hbi", then
    // "event_a_b_menu_00.hbi" after the replacement; the atomic counter gives each call its own
    // number, even across threads.
    std::string name = FormatString("event_%s_menu_%02d.hbi", userName.c_str(), sequence++);
    ReplaceAll(name, ":", "_");
    return name;
}

}  // namespace hexar
