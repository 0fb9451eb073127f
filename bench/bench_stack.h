#pragma once

// What the whole-stream benchmarks set up around the host and the client:
// free ports and a free X display number, a private sound server, waiting,
// and the percentiles of a run's figures.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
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

// The line of a program's output that starts with `prefix`, without the prefix.
std::optional<std::string> OutputLine(const std::string& output, const std::string& prefix);

struct Summary {
    double p50 = 0, p95 = 0, p99 = 0, max = 0, mean = 0, deviation = 0;
};

Summary Summarise(std::vector<double> values);

}  // namespace qorvan::bench
