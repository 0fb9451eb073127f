// stream_latency_bench: the whole stream, host to screen, on this machine.
//
// Starts a virtual display (Xvfb), a private sound server, qorvan-host
// (playing a pre-encoded clip in a loop, so its encoder does not compete for
// the processor) with its frame log and qorvan-client full screen with its
// presented-frame log, lets them play, then matches the two logs frame by
// frame (both stamp with CLOCK_MONOTONIC) and prints where the time goes,
// what became of the frames, and whether every picture shown is the one the
// host's encoder made. Exits 1 when one is not.
//
//   stream_latency_bench [--size WxH] [--display WxH] [--fps N] [--bitrate-kbps K]
//                        [--seconds S] [--load N] [--source CLIP.y4m] [--bin <build dir>] [--keep]
//
// --display gives the virtual display (and so the full-screen window) its
// own size, so the picture is scaled; --load N keeps N busy threads spinning
// beside the stream for the whole run; --source streams a recorded clip
// (real pictures) instead of the scene, with --size its own size.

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
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "bench_stack.h"
#include "frame_check.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qorvan::bench::BenchProcess;
using qorvan::bench::OutputLine;
using qorvan::bench::ParseSize;
using qorvan::bench::ProcessUsage;
using qorvan::bench::ReadFile;
using qorvan::bench::Size;
using qorvan::bench::SoundServer;
using qorvan::bench::Summarise;
using qorvan::bench::Summary;
namespace frame_check = hexar::frame_check;

namespace {

struct Options : qorvan::bench::StreamOptions {
    std::optional<Size> display;  // the stream's size unless given
    int load = 0;
    // A recorded clip (y4m) the host streams instead of its scene; --size
    // then gives the clip's own size.
    fs::path source;
};

// Frames of the first seconds (start-up, the first IDR picture, caches) are
// left out of the latency figures.
constexpr double kWarmUpSeconds = 3.0;
// Differing pictures listed one by one; the rest are only counted.
constexpr size_t kDifferencesListed = 10;

// Busy threads at normal priority, spinning from before the host and the
// client start until the run's figures are taken: the machine of someone
// who plays while something else runs.
class BusyLoad {
public:
    explicit BusyLoad(int threads) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([](std::stop_token stop) {
                while (!stop.stop_requested()) {
                }
            });
        }
    }

private:
    std::vector<std::jthread> threads_;  // stopped and joined when destroyed
};

// The client's "Video pipeline:" figures.
struct VideoPipeline {
    unsigned long long received = 0, decoded = 0, skipped = 0, lost = 0, frozen = 0;
    unsigned long long passedOver = 0;  // absent from older clients' lines
};

std::optional<VideoPipeline> ReadVideoPipeline(const std::string& clientOutput) {
    const std::optional<std::string> line = OutputLine(clientOutput, "Video pipeline: ");
    VideoPipeline figures;
    if (!line || std::sscanf(line->c_str(),
                             "%llu received, %llu decoded, %llu skipped for display, %llu lost, "
                             "%llu frozen, %llu passed over",
                             &figures.received, &figures.decoded, &figures.skipped, &figures.lost,
                             &figures.frozen, &figures.passedOver) < 5) {
        return std::nullopt;
    }
    return figures;
}

void PrintRow(const char* name, const Summary& s) {
    std::printf("  %-24s %8.2f %8.2f %8.2f %8.2f\n", name, s.p50 * 1e3, s.p95 * 1e3, s.p99 * 1e3,
                s.max * 1e3);
}

// What became of the frames over the whole run: the client's own counts and
// the pictures its log says it presented.
void PrintFrames(const std::optional<VideoPipeline>& pipeline, size_t sent, size_t presented) {
    if (!pipeline) {
        std::printf(
            "  frames: %zu sent, %zu presented; received, decoded, skipped for display, lost, "
            "frozen: missing (the client printed no \"Video pipeline:\" line)\n",
            sent, presented);
        return;
    }
    std::printf(
        "  frames: %zu sent, %llu received, %llu decoded, %zu presented, %llu skipped for "
        "display, %llu lost, %llu frozen, %llu passed over to catch up\n",
        sent, pipeline->received, pipeline->decoded, presented, pipeline->skipped, pipeline->lost,
        pipeline->frozen, pipeline->passedOver);
}

// Whether every presented picture is the encoder's.
void PrintPictureCheck(const frame_check::HostLog& host, const frame_check::ClientLog& client,
                       const frame_check::Comparison& comparison) {
    if (comparison.match + comparison.differ == 0) {
        const auto hasDigest = [](const auto& frame) { return frame.digest.has_value(); };
        const bool hostDigests =
            std::any_of(host.frames.begin(), host.frames.end(),
                        [&](const auto& entry) { return hasDigest(entry.second); });
        const bool clientDigests =
            std::any_of(client.pictures.begin(), client.pictures.end(), hasDigest);
        std::printf("  pictures against the encoder: not compared (%s)\n",
                    hostDigests     ? "the client's log carries no digests"
                    : clientDigests ? "the host's log carries no digests"
                                    : "the logs carry no digests");
        return;
    }
    std::printf("  pictures against the encoder: %s\n",
                frame_check::SummaryLine(comparison).c_str());
    size_t listed = 0;
    for (const frame_check::PictureCheck& picture : comparison.pictures) {
        if (picture.verdict == frame_check::Verdict::kDiffer && listed++ < kDifferencesListed) {
            std::printf("    %s\n", frame_check::DifferenceLine(picture).c_str());
        }
    }
    if (comparison.differ > kDifferencesListed) {
        std::printf("    and %zu more\n", comparison.differ - kDifferencesListed);
    }
}

// Lines of a frame log that could not be read leave pictures out of the
// figures; says how many. True when there were any.
template <typename Log>
bool WarnOfBadLines(const char* name, const Log& log) {
    if (log.badLines.empty()) {
        return false;
    }
    std::printf("  warning: %zu lines of %s are not frame records (line %zu: %s)\n",
                log.badLines.size(), name, log.badLines.front().line,
                log.badLines.front().reason.c_str());
    return true;
}

// Where the time goes after the warm-up, frame by frame.
void PrintLatency(const frame_check::HostLog& host, const frame_check::ClientLog& client) {
    const double start = client.pictures.front().presented + kWarmUpSeconds;
    std::vector<double> network, decode, toPresent, receivedToPresented, total, intervals;
    uint64_t presented = 0, notShown = 0, firstCounted = 0, lastCounted = 0;
    double previousPresent = 0;
    for (const frame_check::PresentedFrame& frame : client.pictures) {
        if (frame.presented < start) {
            continue;
        }
        const auto sent = host.frames.find(frame.sequence);
        if (sent == host.frames.end()) {
            continue;
        }
        if (firstCounted == 0) {
            firstCounted = frame.sequence;
        }
        lastCounted = frame.sequence;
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
    std::printf("  after the first %.0f s: %llu presented, %llu frames between them never shown\n",
                kWarmUpSeconds, static_cast<unsigned long long>(presented),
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
}

// The client's own measurement of the sound it kept queued, or why there is
// none: without a sound server the client samples an empty queue, and its
// figures would read as a perfect run.
void PrintSound(const SoundServer& sound, const std::string& clientOutput) {
    if (!sound.Ready()) {
        std::printf("  sound: none measured (the sound server did not start: %s)\n",
                    sound.Failure().c_str());
        return;
    }
    const std::optional<std::string> audio = OutputLine(clientOutput, "Audio queue: ");
    if (!audio) {
        std::printf("  sound: none measured (the client printed no \"Audio queue:\" line)\n");
        return;
    }
    std::printf("  Audio queue: %s (target 100 ms)\n", audio->c_str());
}

bool ParseOptions(int argc, char** argv, Options& options) {
    return qorvan::bench::ParseStreamOptions(
        argc, argv, options, [&](const std::string& option, const char* value) {
            if (option == "--display") {
                options.display.emplace();
                return ParseSize(value, *options.display);
            }
            if (option == "--source") {
                options.source = value;
                return true;
            }
            if (option == "--load") {
                char* end = nullptr;
                options.load = int(std::strtol(value, &end, 10));
                return *value != '\0' && *end == '\0' && options.load >= 0 && options.load <= 64;
            }
            return false;
        });
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--size WxH] [--display WxH] [--fps N] [--bitrate-kbps K] "
                     "[--seconds S] [--load N] [--source CLIP.y4m] [--bin <build dir>] [--keep]\n",
                     argv[0]);
        return 2;
    }
    const std::optional<qorvan::bench::StreamPrograms> programs =
        qorvan::bench::FindStreamPrograms(options.bin);
    if (!programs) {
        return 2;
    }
    const fs::path work =
        fs::temp_directory_path() / ("qorvan-latency-" + std::to_string(getpid()));
    fs::create_directories(work);

    const BusyLoad load(options.load);

    // The client fills the display: one to one unless --display gives it
    // another size than the stream's.
    const Size displaySize = options.display.value_or(options.stream);
    qorvan::bench::VirtualDisplay display(displaySize, work);
    if (!display.Started()) {
        return 1;
    }
    SoundServer sound(work / "pulse");

    std::vector<std::string> hostArguments = {"--fps", std::to_string(options.fps),
                                              "--bitrate-kbps", std::to_string(options.bitrateKbps),
                                              // A looped clip keeps the host's encoder off the
                                              // processor the client runs on.
                                              "--clip-seconds", "2"};
    // A recorded clip has its own size; the host refuses another.
    const std::vector<std::string> picture =
        options.source.empty() ? std::vector<std::string>{"--size", options.stream.Text()}
                               : std::vector<std::string>{"--source", options.source.string()};
    hostArguments.insert(hostArguments.end(), picture.begin(), picture.end());
    qorvan::bench::BenchHost host(programs->host, hostArguments, work);
    if (!host.Ready()) {
        return 1;
    }
    std::printf(
        "== %s at %d fps, %d kbit/s, %d s, %s, %d busy thread%s (client full screen on "
        "Xvfb %s)\n",
        options.stream.Text().c_str(), options.fps, options.bitrateKbps, options.seconds,
        displaySize == options.stream ? "shown one to one"
                                      : ("shown at " + displaySize.Text()).c_str(),
        options.load, options.load == 1 ? "" : "s", display.Name().c_str());
    std::fflush(stdout);
    const auto clientStart = std::chrono::steady_clock::now();
    const std::unique_ptr<BenchProcess> client = qorvan::bench::StartBenchClient(
        programs->client, {"-q", std::to_string(options.seconds * 1000)}, host, display.Name(),
        sound, work);
    const std::optional<ProcessUsage> usage =
        client->Wait(std::chrono::seconds(options.seconds + 30));
    const double wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - clientStart).count();
    if (!usage || usage->exitCode != 0) {
        std::fprintf(stderr, "qorvan-client failed (%s)\n", (work / "client.log").c_str());
        return 1;
    }

    std::string error;
    const std::optional<std::string> hostText =
        frame_check::ReadLogFile(host.FrameLog().string(), error);
    const std::optional<std::string> clientText =
        frame_check::ReadLogFile(qorvan::bench::ClientFrameLog(work).string(), error);
    const frame_check::HostLog hostLog = frame_check::ParseHostLog(hostText.value_or(""));
    const frame_check::ClientLog clientLog = frame_check::ParseClientLog(clientText.value_or(""));
    if (clientLog.pictures.empty() || hostLog.frames.empty()) {
        std::fprintf(stderr, "no frames in the logs (%s)\n", work.c_str());
        return 1;
    }
    const std::string clientOutput = ReadFile((work / "client.log").string());
    const frame_check::Comparison comparison = frame_check::CompareLogs(hostLog, clientLog);

    PrintFrames(ReadVideoPipeline(clientOutput), hostLog.frames.size(), clientLog.pictures.size());
    PrintPictureCheck(hostLog, clientLog, comparison);
    const bool hostBadLines = WarnOfBadLines("the host's frame log", hostLog);
    const bool clientBadLines = WarnOfBadLines("the client's frame log", clientLog);
    PrintLatency(hostLog, clientLog);
    PrintSound(sound, clientOutput);
    std::printf("  client: %.0f%% of one core over %.1f s, peak resident %.0f MiB\n",
                100.0 * usage->cpuSeconds / wallSeconds, wallSeconds, usage->peakResidentMiB);
    std::fflush(stdout);

    client->Stop();
    host.Stop();
    sound.Stop();
    display.Stop();
    // Logs that show a wrong picture or could not be read are kept to be
    // looked at.
    if (options.keep || comparison.differ > 0 || hostBadLines || clientBadLines) {
        std::printf("  logs kept in %s\n", work.c_str());
    } else {
        fs::remove_all(work);
    }
    return comparison.differ > 0 ? 1 : 0;
}
