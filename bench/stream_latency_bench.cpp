// stream_latency_bench: the whole stream, host to screen, on this machine.
//
// Starts a virtual display (Xvfb) of the stream's size, a private sound
// server, qorvan-host (playing a pre-encoded clip in a loop, so its encoder
// does not compete for the processor) with its frame log and qorvan-client
// full screen with
// its presented-frame log, lets them play, then matches the two logs frame
// by frame (both stamp with CLOCK_MONOTONIC) and prints where the time goes.
//
//   stream_latency_bench [--size WxH] [--fps N] [--bitrate-kbps K] [--seconds S]
//                        [--bin <build dir>] [--keep]

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qorvan::bench::BenchProcess;
using qorvan::bench::ProcessUsage;
using qorvan::bench::ReadFile;

namespace {

struct Options {
    int width = 1920, height = 1080, fps = 60, bitrateKbps = 20000, seconds = 30;
    fs::path bin;
    bool keep = false;
};

// Frames of the first seconds (start-up, the first IDR picture, caches) are
// left out of the figures.
constexpr double kWarmUpSeconds = 3.0;

struct HostFrame {
    double captured = 0, sent = 0;
    size_t bytes = 0;
};
struct ClientFrame {
    double received = 0, decoded = 0, presented = 0;
};

bool PortPairFree(uint16_t port) {
    for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
        const int s = socket(AF_INET, type, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool ok = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        close(s);
        if (!ok) {
            return false;
        }
    }
    return true;
}

uint16_t FreePortBase() {
    for (uint16_t base = 41000; base < 60000; base += 8) {
        bool free = true;
        for (uint16_t i = 0; i < 4 && free; ++i) {
            free = PortPairFree(uint16_t(base + i));
        }
        if (free) {
            return base;
        }
    }
    return 0;
}

int FreeDisplayNumber() {
    for (int n = 70; n < 200; ++n) {
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
            !fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
            return n;
        }
    }
    return -1;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::map<uint64_t, HostFrame> ReadHostLog(const fs::path& path) {
    std::map<uint64_t, HostFrame> frames;
    std::ifstream file(path);
    uint64_t number = 0;
    HostFrame frame;
    while (file >> number >> frame.captured >> frame.sent >> frame.bytes) {
        frames[number] = frame;
    }
    return frames;
}

std::map<uint64_t, ClientFrame> ReadClientLog(const fs::path& path) {
    std::map<uint64_t, ClientFrame> frames;
    std::ifstream file(path);
    uint64_t number = 0;
    ClientFrame frame;
    while (file >> number >> frame.received >> frame.decoded >> frame.presented) {
        frames[number] = frame;
    }
    return frames;
}

struct Summary {
    double p50 = 0, p95 = 0, p99 = 0, max = 0, mean = 0, deviation = 0;
};

Summary Summarise(std::vector<double> values) {
    Summary s;
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        return values[std::min(values.size() - 1, size_t(q * double(values.size() - 1) + 0.5))];
    };
    s.p50 = at(0.50);
    s.p95 = at(0.95);
    s.p99 = at(0.99);
    s.max = values.back();
    double sum = 0;
    for (const double v : values) {
        sum += v;
    }
    s.mean = sum / double(values.size());
    double squares = 0;
    for (const double v : values) {
        squares += (v - s.mean) * (v - s.mean);
    }
    s.deviation = std::sqrt(squares / double(values.size()));
    return s;
}

void PrintRow(const char* name, const Summary& s) {
    std::printf("  %-24s %8.2f %8.2f %8.2f %8.2f\n", name, s.p50 * 1e3, s.p95 * 1e3, s.p99 * 1e3,
                s.max * 1e3);
}

bool ParseOptions(int argc, char** argv, Options& options) {
    options.bin = fs::canonical("/proc/self/exe").parent_path().parent_path();
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (option == "--keep") {
            options.keep = true;
        } else if (value == nullptr) {
            return false;
        } else if (option == "--size") {
            if (std::sscanf(value, "%dx%d", &options.width, &options.height) != 2) {
                return false;
            }
            ++i;
        } else if (option == "--fps") {
            options.fps = std::atoi(value), ++i;
        } else if (option == "--bitrate-kbps") {
            options.bitrateKbps = std::atoi(value), ++i;
        } else if (option == "--seconds") {
            options.seconds = std::atoi(value), ++i;
        } else if (option == "--bin") {
            options.bin = value, ++i;
        } else {
            return false;
        }
    }
    return options.width > 0 && options.height > 0 && options.fps > 0 && options.seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--size WxH] [--fps N] [--bitrate-kbps K] [--seconds S] "
                     "[--bin <build dir>] [--keep]\n",
                     argv[0]);
        return 2;
    }
    const fs::path host = options.bin / "host" / "qorvan-host";
    const fs::path client = options.bin / "src" / "shell" / "qorvan-client";
    if (!fs::exists(host) || !fs::exists(client)) {
        std::fprintf(stderr, "no qorvan-host or qorvan-client under %s (--bin)\n",
                     options.bin.c_str());
        return 2;
    }
    const fs::path work =
        fs::temp_directory_path() / ("qorvan-latency-" + std::to_string(getpid()));
    fs::create_directories(work);

    // A display of the stream's size: the client fills it, one to one.
    const int displayNumber = FreeDisplayNumber();
    const std::string display = ":" + std::to_string(displayNumber);
    const std::string screen =
        std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    BenchProcess xvfb("Xvfb", {display, "-screen", "0", screen, "-nolisten", "tcp"}, {},
                      (work / "xvfb.log").string());
    if (!WaitFor([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(displayNumber)); },
                 10s)) {
        std::fprintf(stderr, "Xvfb did not start (%s)\n", (work / "xvfb.log").c_str());
        return 1;
    }
    const std::string pulseSocket = (work / "pulse").string();
    BenchProcess pulse("pulseaudio",
                       {"-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "-L",
                        "module-native-protocol-unix auth-anonymous=1 socket=" + pulseSocket, "-L",
                        "module-null-sink sink_name=bench"},
                       {}, (work / "pulse.log").string());
    WaitFor([&] { return fs::exists(pulseSocket); }, 10s);
    // A null sink with no listener renders seconds ahead at a time; one that
    // is recorded in 20 ms pieces moves like a sound card.
    BenchProcess listener("parec", {"--device=bench.monitor", "--latency-msec=20", "--raw"},
                          {{"PULSE_SERVER", "unix:" + pulseSocket}}, "/dev/null");

    const uint16_t portBase = FreePortBase();
    const std::string size = std::to_string(options.width) + "x" + std::to_string(options.height);
    BenchProcess hostProcess(
        host.string(),
        {"--port-base", std::to_string(portBase), "--state-dir", (work / "host").string(), "--size",
         size, "--fps", std::to_string(options.fps), "--bitrate-kbps",
         std::to_string(options.bitrateKbps), "--frame-log", (work / "host-frames.txt").string(),
         // A looped clip keeps the host's encoder off the processor the
         // client runs on.
         "--clip-seconds", "2"},
        {}, (work / "host.log").string());
    if (!WaitFor(
            [&] {
                return ReadFile((work / "host.log").string()).find("ready on") != std::string::npos;
            },
            20s)) {
        std::fprintf(stderr, "qorvan-host did not start (%s)\n", (work / "host.log").c_str());
        return 1;
    }
    std::ofstream(work / "props.json")
        << R"({"Cloud":{"Lobby":{"CaFile":")" << (work / "host" / "ca.pem").string()
        << R"("},"Debug":{"FrameLog":")" << (work / "client-frames.txt").string() << R"("}}})";

    const std::string link =
        "qorvan://demo@localhost:" + std::to_string(portBase) + "/run?token=demo-token&Game=demo";
    std::printf("== %s at %d fps, %d kbit/s, %d s (client full screen on Xvfb %s)\n", size.c_str(),
                options.fps, options.bitrateKbps, options.seconds, display.c_str());
    std::fflush(stdout);
    const auto clientStart = std::chrono::steady_clock::now();
    BenchProcess clientProcess(client.string(),
                               {"-q", std::to_string(options.seconds * 1000), link},
                               {{"DISPLAY", display},
                                {"PULSE_SERVER", "unix:" + pulseSocket},
                                {"HEXAR_CONFIG", (work / "props.json").string()},
                                {"XDG_STATE_HOME", (work / "state").string()},
                                {"XDG_CONFIG_HOME", (work / "config").string()}},
                               (work / "client.log").string());
    const std::optional<ProcessUsage> usage =
        clientProcess.Wait(std::chrono::seconds(options.seconds + 30));
    const double wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - clientStart).count();
    if (!usage || usage->exitCode != 0) {
        std::fprintf(stderr, "qorvan-client failed (%s)\n", (work / "client.log").c_str());
        return 1;
    }

    const auto hostFrames = ReadHostLog(work / "host-frames.txt");
    const auto clientFrames = ReadClientLog(work / "client-frames.txt");
    if (clientFrames.empty() || hostFrames.empty()) {
        std::fprintf(stderr, "no frames in the logs (%s)\n", work.c_str());
        return 1;
    }
    const double start = clientFrames.begin()->second.presented + kWarmUpSeconds;
    std::vector<double> network, decode, toPresent, receivedToPresented, total, intervals;
    uint64_t presented = 0, notShown = 0, firstCounted = 0, lastCounted = 0;
    double previousPresent = 0;
    for (const auto& [number, frame] : clientFrames) {
        if (frame.presented < start) {
            continue;
        }
        const auto sent = hostFrames.find(number);
        if (sent == hostFrames.end()) {
            continue;
        }
        if (firstCounted == 0) {
            firstCounted = number;
        }
        lastCounted = number;
        ++presented;
        network.push_back(frame.received - sent->second.captured);
        decode.push_back(frame.decoded - frame.received);
        toPresent.push_back(frame.presented - frame.decoded);
        receivedToPresented.push_back(frame.presented - frame.received);
        total.push_back(frame.presented - sent->second.captured);
        if (previousPresent > 0) {
            intervals.push_back(frame.presented - previousPresent);
        }
        previousPresent = frame.presented;
    }
    if (lastCounted >= firstCounted && firstCounted != 0) {
        notShown = (lastCounted - firstCounted + 1) - presented;
    }

    std::printf("  frames: %llu presented, %llu received but never shown (replaced in the queue)\n",
                static_cast<unsigned long long>(presented),
                static_cast<unsigned long long>(notShown));
    std::printf("  %-24s %8s %8s %8s %8s   (ms)\n", "stage", "p50", "p95", "p99", "max");
    PrintRow("capture -> received", Summarise(network));
    PrintRow("received -> decoded", Summarise(decode));
    PrintRow("decoded -> presented", Summarise(toPresent));
    PrintRow("received -> presented", Summarise(receivedToPresented));
    PrintRow("capture -> presented", Summarise(total));
    const Summary interval = Summarise(intervals);
    PrintRow("present interval", interval);
    std::printf("  present interval: mean %.2f ms, jitter (standard deviation) %.2f ms\n",
                interval.mean * 1e3, interval.deviation * 1e3);
    // The client's own summary names the audio queue it kept.
    const std::string clientOutput = ReadFile((work / "client.log").string());
    const size_t audioLine = clientOutput.find("Audio queue: ");
    if (audioLine != std::string::npos) {
        const size_t end = clientOutput.find('\n', audioLine);
        std::printf("  %s (target 100 ms)\n",
                    clientOutput.substr(audioLine, end - audioLine).c_str());
    }
    std::printf("  client: %.0f%% of one core over %.1f s, peak resident %.0f MiB\n",
                100.0 * usage->cpuSeconds / wallSeconds, wallSeconds, usage->peakResidentMiB);
    std::fflush(stdout);

    clientProcess.Stop();
    hostProcess.Stop();
    listener.Stop();
    pulse.Stop();
    xvfb.Stop();
    if (options.keep) {
        std::printf("  logs kept in %s\n", work.c_str());
    } else {
        fs::remove_all(work);
    }
    return 0;
}
