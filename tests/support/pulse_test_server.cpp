/*
 * Starts a private PulseAudio daemon in a new temporary folder with two null sinks and a unix
 * socket, points this process's audio clients at it through PULSE_SERVER, and records each sink's
 * monitor with parec into files so a test can read back what was played. The constructor leaves
 * ready_ false when the daemon exits, its socket or pactl never answers, or the recordings never
 * start growing. StartRecording marks a byte offset in one sink's recording and StopRecording
 * reads the samples written since then. The destructor stops the recorders before the daemon, then
 * unsets PULSE_SERVER and removes the folder.
 */
#include "pulse_test_server.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace hexar::testing_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;

namespace {

// Every child gets the same environment, with home, runtime, config and state all inside the
// folder, so nothing from the user's own audio setup is used.
std::map<std::string, std::optional<std::string>> Environment(const fs::path& folder) {
    return {
        {"HOME", folder.string()},
        {"XDG_RUNTIME_DIR", folder.string()},
        {"XDG_CONFIG_HOME", (folder / "config").string()},
        {"PULSE_RUNTIME_PATH", (folder / "runtime").string()},
        {"PULSE_STATE_PATH", (folder / "state").string()},
        {"PULSE_CONFIG", (folder / "daemon.conf").string()},
        {"PULSE_SERVER", "unix:" + (folder / "native").string()},
    };
}

}  // namespace

PulseTestServer::PulseTestServer(int rate) {
    char pattern[] = "/tmp/qorvan-pulse-XXXXXX";
    folder_ = mkdtemp(pattern);
    fs::create_directories(folder_ / "config");
    {
        // The inner scope closes the file before the daemon starts and reads it; the format and
        // channel count match what the recorders request.
        std::ofstream config(folder_ / "daemon.conf");
        config << "default-sample-rate = " << rate << "\n"
               << "alternate-sample-rate = " << rate << "\n"
               << "default-sample-format = float32le\n"
               << "default-sample-channels = 2\n";
    }
    ChildProcess::Options options;
    options.program = "/usr/bin/pulseaudio";
    // The daemon runs in the foreground, never exits when idle and logs to stderr; -n skips the
    // default startup script so only the listed modules load.
    options.arguments = {
        "--daemonize=no",
        "--system=false",
        "--exit-idle-time=-1",
        "--use-pid-file=no",
        "-n",
        "--log-target=stderr",
        "--load=module-null-sink sink_name=first",
        "--load=module-null-sink sink_name=second",
        "--load=module-native-protocol-unix auth-anonymous=1 socket=" +
            (folder_ / "native").string(),
    };
    options.directory = folder_;
    options.environment = Environment(folder_);
    options.outputFile = folder_ / "daemon.out";
    options.errorFile = folder_ / "daemon.err";
    daemon_ = std::make_unique<ChildProcess>(options);

    // The clients of this process (the player under test) find it here.
    setenv("PULSE_SERVER", ("unix:" + (folder_ / "native").string()).c_str(), 1);
    // Up to 100 tries 50 ms apart, about 5 s; it stops early if the daemon has exited, and is
    // ready once the socket exists and pactl can make "first" the default sink.
    for (int attempt = 0; attempt < 100 && !ready_; ++attempt) {
        if (!daemon_->Running())
            break;
        ready_ = fs::exists(folder_ / "native") && Pactl({"set-default-sink", "first"});
        if (!ready_)
            std::this_thread::sleep_for(50ms);
    }
    if (!ready_)
        return;
    for (const char* sink : {"first", "second"}) {
        ChildProcess::Options recorder;
        recorder.program = "/usr/bin/parec";
        // Each recorder reads the monitor of one sink as raw float32 stereo at the daemon's rate.
        recorder.arguments = {std::string("--device=") + sink + ".monitor",
                              "--format=float32le",
                              "--rate=" + std::to_string(rate),
                              "--channels=2",
                              "--raw",
                              "--latency-msec=20"};
        recorder.directory = folder_;
        recorder.environment = Environment(folder_);
        recorder.outputFile = folder_ / (std::string("recording-") + sink + ".raw");
        recorder.errorFile = folder_ / (std::string("recording-") + sink + ".err");
        recorders_.push_back(std::make_unique<ChildProcess>(recorder));
    }
    // Ready once both sinks deliver in small steps.
    ready_ = false;
    // Waits up to about 5 s for both recording files to exist and hold data.
    for (int attempt = 0; attempt < 100 && !ready_; ++attempt) {
        std::this_thread::sleep_for(50ms);
        std::error_code firstError, secondError;
        const auto first = fs::file_size(folder_ / "recording-first.raw", firstError);
        const auto second = fs::file_size(folder_ / "recording-second.raw", secondError);
        ready_ = !firstError && !secondError && first > 0 && second > 0;
    }
    // A further pause before the first test step.
    std::this_thread::sleep_for(100ms);
}

PulseTestServer::~PulseTestServer() {
    // Recorders end first so they do not lose their server while still running.
    recorders_.clear();
    daemon_.reset();
    unsetenv("PULSE_SERVER");
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::string PulseTestServer::Log() const {
    return daemon_->Errors();
}

// Runs pactl with the daemon's environment and waits up to 10 s; true only for exit code 0. Its
// output files are overwritten by each call.
bool PulseTestServer::Pactl(const std::vector<std::string>& arguments) {
    ChildProcess::Options options;
    options.program = "/usr/bin/pactl";
    options.arguments = arguments;
    options.directory = folder_;
    options.environment = Environment(folder_);
    options.outputFile = folder_ / "pactl.out";
    options.errorFile = folder_ / "pactl.err";
    ChildProcess pactl(options);
    const auto code = pactl.Wait(10s);
    return code && *code == 0;
}

void PulseTestServer::StartRecording(const std::string& sink) {
    recording_ = folder_ / ("recording-" + sink + ".raw");
    std::error_code error;
    recordingStart_ = fs::file_size(recording_, error);
    // The start offset is rounded down to a whole stereo float32 frame of 8 bytes, so 1236 becomes
    // 1232 and samples stay aligned with their channels.
    recordingStart_ -= recordingStart_ % 8;
}

std::vector<float> PulseTestServer::StopRecording() {
    // parec writes in 20 ms pieces; let the last ones arrive.
    std::this_thread::sleep_for(100ms);
    std::ifstream file(recording_, std::ios::binary);
    file.seekg(std::streamoff(recordingStart_));
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    // Trailing bytes that do not make a whole float are dropped; the samples are interleaved left
    // and right.
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

}  // namespace hexar::testing_support
