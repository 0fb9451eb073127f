#pragma once

// A private PulseAudio daemon for the playback tests: two null sinks
// ("first", the default, and "second"), reached through a socket in a
// temporary folder, and a recorder of a sink's monitor.
//
// The daemon refuses root unless told it is not a system instance: run as
// root (as in the test containers) it needs --system=false and prints a
// warning, nothing more. -n skips the default script, so no real sound card
// is touched; anonymous authentication spares the cookie.
//
// Both monitors are recorded for the daemon's whole life. A null sink with
// no client of small latency renders two seconds ahead at a time, and a
// client arriving in between waits for the rest of those two seconds; with a
// recorder asking for 20 ms on each sink from the start, the sinks move in
// 20 ms steps like sound cards.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace hexar::testing_support {

class PulseTestServer {
public:
    // Starts the daemon with `rate` as its default sample rate and points
    // this process's PulseAudio clients (PULSE_SERVER) at it.
    explicit PulseTestServer(int rate);
    ~PulseTestServer();

    bool Ready() const { return ready_; }
    std::string Log() const;
    // Runs pactl against the daemon; true when it succeeded.
    bool Pactl(const std::vector<std::string>& arguments);

    // The samples `sink`'s monitor played (interleaved stereo float at the
    // server's rate) from StartRecording to StopRecording.
    void StartRecording(const std::string& sink);
    std::vector<float> StopRecording();

private:
    std::filesystem::path folder_;
    std::unique_ptr<ChildProcess> daemon_;
    std::vector<std::unique_ptr<ChildProcess>> recorders_;
    std::filesystem::path recording_;
    uintmax_t recordingStart_ = 0;
    bool ready_ = false;
};

}  // namespace hexar::testing_support
