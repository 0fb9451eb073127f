#pragma once

// What the whole-stream benchmarks set up around the host and the client:
// free ports and a free X display number, a private sound server, waiting,
// and the percentiles of a run's figures.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_process.h"

namespace qorvan::bench {

struct Size {
    int width = 0, height = 0;

    std::string Text() const { return std::to_string(width) + "x" + std::to_string(height); }
    bool operator==(const Size&) const = default;
};

// "WxH" with both above 0.
bool ParseSize(const char* text, Size& size);

// The options every whole-stream benchmark takes: --size WxH, --fps N,
// --bitrate-kbps K, --seconds S, --bin <build dir> and --keep.
struct StreamOptions {
    Size stream{1920, 1080};
    int fps = 60, bitrateKbps = 20000, seconds = 30;
    std::filesystem::path bin;  // the build folder this program is in, unless given
    bool keep = false;
};

// Reads the command line into `options`; an option with a value that is not
// one of those goes to `other`, which returns false when it does not know it
// either or the value is bad. False for a bad command line.
bool ParseStreamOptions(
    int argc, char** argv, StreamOptions& options,
    const std::function<bool(const std::string& option, const char* value)>& other = {});

// The first of four consecutive loopback ports free for TCP and UDP (the
// host's --port-base), or 0.
uint16_t FreePortBase();
// An X display number no server uses, or -1.
int FreeDisplayNumber();

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// A private PulseAudio playing into a null sink that is recorded in 20 ms
// pieces, so it moves like a sound card (a null sink nobody records renders
// seconds ahead at a time). Its own home, runtime folder and no pid file: a
// sound server already running for this user neither stops it nor hears it.
class SoundServer {
public:
    explicit SoundServer(const std::filesystem::path& folder);
    ~SoundServer() { Stop(); }

    void Stop();
    bool Ready() const { return ready_; }
    // Why it did not start.
    const std::string& Failure() const { return failure_; }
    // The client's address for it; without a server this names nothing, so
    // the client plays no sound rather than into a desktop's sound server.
    std::string Address() const { return "unix:" + socket_; }

private:
    bool Answers();
    // The daemon's last word, or how it ended.
    std::string Diagnose();

    std::string socket_;
    std::map<std::string, std::string> environment_;
    std::string log_;
    std::optional<BenchProcess> daemon_, listener_;
    bool ready_ = false;
    std::string failure_;
};

// The host and the client of a build folder; nothing (and why, on standard
// error) when either is missing.
struct StreamPrograms {
    std::filesystem::path host, client;
};
std::optional<StreamPrograms> FindStreamPrograms(const std::filesystem::path& bin);

// Xvfb on a free display with one screen of `size`; its output in
// work/xvfb.log.
class VirtualDisplay {
public:
    VirtualDisplay(const Size& size, const std::filesystem::path& work);
    // False (and why, on standard error) when it did not start.
    bool Started() const { return started_; }
    const std::string& Name() const { return name_; }  // ":N"
    void Stop() { xvfb_.reset(); }

private:
    std::string name_;
    std::optional<BenchProcess> xvfb_;
    bool started_ = false;
};

// qorvan-host on free loopback ports, its state in work/host, its frame log
// in work/host-frames.txt and its output in work/host.log.
class BenchHost {
public:
    BenchHost(const std::filesystem::path& program, std::vector<std::string> arguments,
              const std::filesystem::path& work);
    // False (and why, on standard error) when it did not get ready.
    bool Ready() const { return ready_; }
    std::string RunLink() const;
    std::filesystem::path CertificateAuthority() const { return work_ / "host" / "ca.pem"; }
    std::filesystem::path FrameLog() const { return work_ / "host-frames.txt"; }
    std::string Output() const { return ReadFile((work_ / "host.log").string()); }
    void Stop() { process_.reset(); }

private:
    std::filesystem::path work_;
    uint16_t portBase_ = 0;
    std::optional<BenchProcess> process_;
    bool ready_ = false;
};

// qorvan-client with `arguments` and the host's run link, full screen on
// `display`, playing into `sound`; its settings trust the host's lobby and
// write its frame log to ClientFrameLog(work); its output goes to
// work/client.log.
std::unique_ptr<BenchProcess> StartBenchClient(const std::filesystem::path& program,
                                               std::vector<std::string> arguments,
                                               const BenchHost& host, const std::string& display,
                                               const SoundServer& sound,
                                               const std::filesystem::path& work);
inline std::filesystem::path ClientFrameLog(const std::filesystem::path& work) {
    return work / "client-frames.txt";
}

// The line of a program's output that starts with `prefix`, without the prefix.
std::optional<std::string> OutputLine(const std::string& output, const std::string& prefix);

struct Summary {
    double p50 = 0, p95 = 0, p99 = 0, max = 0, mean = 0, deviation = 0;
};

Summary Summarise(std::vector<double> values);

}  // namespace qorvan::bench
