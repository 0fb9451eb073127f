/*
 * Sets up the surroundings of a whole-stream benchmark. It parses the common options, finds free
 * loopback ports and a free X display number, and polls conditions until a deadline. SoundServer,
 * VirtualDisplay and BenchHost each start a BenchProcess held in a std::optional; their
 * constructors wait until the program is usable, and resetting the optional ends the program.
 * StartBenchClient needs a ready host (its certificate authority and run link), a display name and
 * the sound server's address. OutputLine and Summarise then read a run's output and figures.
 */
#include "bench_stack.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace qorvan::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Binds a TCP socket and then a UDP socket to the loopback port and closes each at once. If either
// bind fails, including on a socket that could not be made, the port counts as taken.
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

}  // namespace

bool ParseSize(const char* text, Size& size) {
    return std::sscanf(text, "%dx%d", &size.width, &size.height) == 2 && size.width > 0 &&
           size.height > 0;
}

bool ParseStreamOptions(int argc, char** argv, StreamOptions& options,
                        const std::function<bool(const std::string&, const char*)>& other) {
    // The default build folder is two levels above this executable, so /x/build/bench/prog gives
    // /x/build.
    options.bin = fs::canonical("/proc/self/exe").parent_path().parent_path();
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (option == "--keep") {
            options.keep = true;
            continue;
        }
        // Every option except --keep takes the next argument as its value, so a trailing option
        // without one fails the whole command line.
        if (value == nullptr) {
            return false;
        }
        ++i;
        if (option == "--size") {
            if (!ParseSize(value, options.stream)) {
                return false;
            }
        } else if (option == "--fps") {
            // atoi gives 0 for text that is not a number, which the final check rejects for --fps
            // and --seconds.
            options.fps = std::atoi(value);
        } else if (option == "--bitrate-kbps") {
            options.bitrateKbps = std::atoi(value);
        } else if (option == "--seconds") {
            options.seconds = std::atoi(value);
        } else if (option == "--bin") {
            options.bin = value;
        } else if (!other || !other(option, value)) {
            return false;
        }
    }
    return options.fps > 0 && options.seconds > 0;
}

uint16_t FreePortBase() {
    // Bases step by 8 from 41000 and four ports of each base are tested, e.g. 41000 to 41003. The
    // last base is 59992, so the uint16_t never overflows.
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
    // A number counts as used if either its X socket or its lock file exists.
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
    // The condition is tested before the deadline, so a condition that already holds succeeds even
    // with a zero timeout. The wait polls every 50 ms.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// `environment_` reads `socket_` while being initialised, which works only because `socket_` is
// declared first.
SoundServer::SoundServer(const fs::path& folder)
    : socket_((folder / "native").string()),
      environment_{{"HOME", folder.string()},
                   {"XDG_RUNTIME_DIR", (folder / "runtime").string()},
                   {"XDG_CONFIG_HOME", (folder / "config").string()},
                   {"PULSE_RUNTIME_PATH", (folder / "runtime").string()},
                   {"PULSE_STATE_PATH", (folder / "state").string()},
                   {"PULSE_SERVER", "unix:" + socket_}} {
    fs::create_directories(folder / "runtime");
    // Replacing the permissions leaves the runtime folder owner-only (0700).
    fs::permissions(folder / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(folder / "config");
    log_ = (folder / "pulse.log").string();
    daemon_.emplace(
        "pulseaudio",
        std::vector<std::string>{"-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
                                 "--use-pid-file=no", "-L",
                                 "module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
                                 "-L", "module-null-sink sink_name=bench"},
        environment_, log_);
    // The server must first create its socket (10 s) and then answer pactl (5 s); the second wait
    // runs only if the first succeeds. Together they give the 15 s that Diagnose reports.
    ready_ =
        WaitFor([&] { return fs::exists(socket_); }, 10s) && WaitFor([&] { return Answers(); }, 5s);
    if (!ready_) {
        failure_ = Diagnose();
        return;
    }
    // The recorder of the null sink's monitor starts only once the server answers; what it records
    // is discarded.
    listener_.emplace(
        "parec", std::vector<std::string>{"--device=bench.monitor", "--latency-msec=20", "--raw"},
        environment_, "/dev/null");
}

void SoundServer::Stop() {
    // The recorder ends before the server it records from.
    listener_.reset();
    daemon_.reset();
}

bool SoundServer::Answers() {
    // pactl gets the same environment, so PULSE_SERVER points it at this server. If it still runs
    // after 5 s, its destructor stops it.
    BenchProcess pactl("pactl", {"info"}, environment_, "/dev/null");
    const std::optional<ProcessUsage> ended = pactl.Wait(5s);
    return ended && ended->exitCode == 0;
}

std::string SoundServer::Diagnose() {
    // A zero timeout polls the daemon once. If it has ended, this reaps it; if it is still
    // running, `ended` is empty.
    const std::optional<ProcessUsage> ended = daemon_->Wait(0ms);
    if (ended && ended->exitCode == 127) {
        return "pulseaudio could not be run";
    }
    std::string log = ReadFile(log_);
    // Trailing newlines are dropped so that "a\nb\n" yields "b" rather than an empty last line.
    while (!log.empty() && log.back() == '\n') {
        log.pop_back();
    }
    if (!log.empty()) {
        return log.substr(log.rfind('\n') + 1);  // npos + 1: the whole text
    }
    return ended ? "pulseaudio ended with status " + std::to_string(ended->exitCode)
                 : "pulseaudio did not answer within 15 s";
}

std::optional<StreamPrograms> FindStreamPrograms(const fs::path& bin) {
    // The host is expected at bin/host/qorvan-host and the client at bin/src/shell/qorvan-client.
    StreamPrograms programs{bin / "host" / "qorvan-host", bin / "src" / "shell" / "qorvan-client"};
    if (!fs::exists(programs.host) || !fs::exists(programs.client)) {
        std::fprintf(stderr, "no qorvan-host or qorvan-client under %s (--bin)\n", bin.c_str());
        return std::nullopt;
    }
    return programs;
}

VirtualDisplay::VirtualDisplay(const Size& size, const fs::path& work) {
    const int number = FreeDisplayNumber();
    // Appended rather than ":" + to_string(...): GCC 12 at -O3 warns of an
    // overlapping copy inside that operator+ (-Wrestrict), wrongly.
    name_ = ":";
    name_ += std::to_string(number);
    const std::string log = (work / "xvfb.log").string();
    // The depth is appended to the size, e.g. "1920x1080x24", and -nolisten tcp leaves only the
    // local socket.
    xvfb_.emplace(
        "Xvfb",
        std::vector<std::string>{name_, "-screen", "0", size.Text() + "x24", "-nolisten", "tcp"},
        std::map<std::string, std::string>{}, log);
    // Started requires a display number (not -1) and the display's socket appearing within 10 s.
    started_ =
        number >= 0 &&
        WaitFor([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(number)); }, 10s);
    if (!started_) {
        std::fprintf(stderr, "Xvfb did not start (%s)\n", log.c_str());
    }
}

BenchHost::BenchHost(const fs::path& program, std::vector<std::string> arguments,
                     const fs::path& work)
    : work_(work), portBase_(FreePortBase()) {
    // The bench's own options go after the caller's arguments.
    arguments.insert(arguments.end(),
                     {"--port-base", std::to_string(portBase_), "--state-dir",
                      (work / "host").string(), "--frame-log", FrameLog().string()});
    process_.emplace(program.string(), arguments, std::map<std::string, std::string>{},
                     (work / "host.log").string());
    // Every 50 ms the whole host.log is read again, for up to 20 s, until the host prints "ready
    // on".
    ready_ = WaitFor([&] { return Output().find("ready on") != std::string::npos; }, 20s);
    if (!ready_) {
        std::fprintf(stderr, "qorvan-host did not start (%s)\n", (work / "host.log").c_str());
    }
}

std::string BenchHost::RunLink() const {
    return "qorvan://demo@localhost:" + std::to_string(portBase_) +
           "/run?token=demo-token&Game=demo";
}

std::unique_ptr<BenchProcess> StartBenchClient(const fs::path& program,
                                               std::vector<std::string> arguments,
                                               const BenchHost& host, const std::string& display,
                                               const SoundServer& sound, const fs::path& work) {
    // The temporary stream is closed at the end of this statement, so props.json is complete
    // before the client starts.
    std::ofstream(work / "props.json")
        << R"({"Cloud":{"Lobby":{"CaFile":")" << host.CertificateAuthority().string()
        << R"("},"Debug":{"FrameLog":")" << ClientFrameLog(work).string() << R"("}}})";
    arguments.push_back(host.RunLink());
    return std::make_unique<BenchProcess>(
        program.string(), arguments,
        std::map<std::string, std::string>{{"DISPLAY", display},
                                           {"PULSE_SERVER", sound.Address()},
                                           {"HEXAR_CONFIG", (work / "props.json").string()},
                                           {"XDG_STATE_HOME", (work / "state").string()},
                                           {"XDG_CONFIG_HOME", (work / "config").string()}},
        (work / "client.log").string());
}

// Scans the output line by line and returns the first match. For example, with "a\nfps: 60" and
// the prefix "fps: " it returns "60". An empty prefix matches the first line.
std::optional<std::string> OutputLine(const std::string& output, const std::string& prefix) {
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) {
            end = output.size();
        }
        if (output.compare(at, prefix.size(), prefix) == 0) {
            return output.substr(at + prefix.size(), end - at - prefix.size());
        }
        // After the last line, `at` passes the end of the text and the loop stops.
        at = end + 1;
    }
    return std::nullopt;
}

Summary Summarise(std::vector<double> values) {
    Summary s;
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    // Picks the nearest rank, index round(q·(n−1)). With 11 values, p50 is index 5, p95 is index
    // 10 (9.5 rounded) and p99 is index 10 (9.9 rounded); min keeps the index within the vector.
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
    // The deviation divides by n, not n − 1. Empty input returns all zeros earlier.
    s.deviation = std::sqrt(squares / double(values.size()));
    return s;
}

}  // namespace qorvan::bench
