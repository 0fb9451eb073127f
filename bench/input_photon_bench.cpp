// input_photon_bench: from a key pressed in the client's window to the
// picture that shows the game got it, on this machine.
//
// Starts a virtual display (Xvfb), a private sound server, qorvan-host
// streaming its scene (encoded live: the scene answers input) with its frame
// and input-times logs, and qorvan-client full screen with its presented-frame
// log. Once the stream runs, presses a key in the client's window through
// XTEST at random intervals, then follows each press through the logs (all
// stamped with CLOCK_MONOTONIC): the host's receipt of the key's input record,
// the capture and sending of the first picture that shows it, and that
// picture's arrival, decoding and presentation in the client (the scene
// draws the number of the last input record it got; the client's log reads
// it back from each presented picture). Prints the stages' percentiles.
//
//   input_photon_bench [--size WxH] [--fps N] [--bitrate-kbps K] [--seconds S]
//                      [--bin <build dir>] [--keep]

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "bench_stack.h"
#include "frame_check.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qorvan::bench::BenchProcess;
using qorvan::bench::ProcessUsage;
using qorvan::bench::ReadFile;
using qorvan::bench::Size;
using qorvan::bench::Summarise;
using qorvan::bench::Summary;
using qorvan::bench::WaitFor;
namespace frame_check = hexar::frame_check;

namespace {

// The stream runs this long before the first press (start-up, the first
// IDR picture, caches).
constexpr double kWarmUpSeconds = 3.0;
// Presses come at random, this far apart: longer than a press takes to show,
// so each is timed on its own.
constexpr int kShortestGapMs = 150, kLongestGapMs = 450;
constexpr auto kHoldTime = 40ms;
// The client's record kind of a key press.
constexpr unsigned kKeyDownKind = 4;

double MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// An input event record as the host's --input-times log has it.
struct ReceivedRecord {
    uint64_t number = 0;
    double receivedAt = 0;
    unsigned kind = 0;
};

std::vector<ReceivedRecord> ReadInputTimes(const std::string& text) {
    std::vector<ReceivedRecord> records;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        ReceivedRecord record;
        if (fields >> record.number >> record.receivedAt >> record.kind) {
            records.push_back(record);
        }
    }
    return records;
}

// Presses the key at random intervals for `seconds`; the times of the presses.
std::vector<double> PressKeys(Display* display, int seconds) {
    const KeyCode key = XKeysymToKeycode(display, XK_a);
    std::mt19937 random(24);  // the same intervals every run
    std::uniform_int_distribution<int> gap(kShortestGapMs, kLongestGapMs);
    std::vector<double> presses;
    const double end = MonotonicSeconds() + seconds;
    while (MonotonicSeconds() < end) {
        const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(gap(random));
        presses.push_back(MonotonicSeconds());
        XTestFakeKeyEvent(display, key, True, CurrentTime);
        XFlush(display);
        std::this_thread::sleep_for(kHoldTime);
        XTestFakeKeyEvent(display, key, False, CurrentTime);
        XFlush(display);
        std::this_thread::sleep_until(next);
    }
    return presses;
}

struct Stages {
    std::vector<double> toHost, toCapture, toSend, toClient, toDecode, toPresent, total;
};

// Follows each press through the logs. Presses whose record or picture is
// missing are counted in `unanswered`.
Stages FollowPresses(const std::vector<double>& presses, const std::vector<ReceivedRecord>& records,
                     const frame_check::HostLog& host, const frame_check::ClientLog& client,
                     size_t& unanswered) {
    Stages stages;
    size_t record = 0, picture = 0;
    for (const double pressedAt : presses) {
        while (record < records.size() &&
               (records[record].kind != kKeyDownKind || records[record].receivedAt < pressedAt)) {
            ++record;
        }
        if (record == records.size()) {
            ++unanswered;
            continue;
        }
        const ReceivedRecord& received = records[record++];
        // The first picture presented that shows the record.
        while (picture < client.pictures.size() &&
               (!client.pictures[picture].inputRecords ||
                *client.pictures[picture].inputRecords < received.number)) {
            ++picture;
        }
        if (picture == client.pictures.size()) {
            ++unanswered;
            continue;
        }
        const frame_check::PresentedFrame& shown = client.pictures[picture];
        const auto sent = host.frames.find(shown.sequence);
        if (sent == host.frames.end()) {
            ++unanswered;
            continue;
        }
        stages.toHost.push_back(received.receivedAt - pressedAt);
        stages.toCapture.push_back(sent->second.captured - received.receivedAt);
        stages.toSend.push_back(sent->second.sent - sent->second.captured);
        stages.toClient.push_back(shown.received - sent->second.sent);
        stages.toDecode.push_back(shown.decoded - shown.received);
        stages.toPresent.push_back(shown.presented - shown.decoded);
        stages.total.push_back(shown.presented - pressedAt);
    }
    return stages;
}

void PrintRow(const char* name, const std::vector<double>& values, double totalMedian) {
    const Summary s = Summarise(values);
    std::printf("  %-30s %8.2f %8.2f %8.2f %8.2f   %3.0f%%\n", name, s.p50 * 1e3, s.p95 * 1e3,
                s.p99 * 1e3, s.max * 1e3, totalMedian > 0 ? 100.0 * s.p50 / totalMedian : 0.0);
}

void PrintStages(const Stages& stages) {
    const double median = Summarise(stages.total).p50;
    std::printf("  %-30s %8s %8s %8s %8s   %s   (ms)\n", "stage", "p50", "p95", "p99", "max",
                "share of p50");
    PrintRow("key press -> host received", stages.toHost, median);
    PrintRow("host received -> captured", stages.toCapture, median);
    PrintRow("captured -> sent", stages.toSend, median);
    PrintRow("sent -> client received", stages.toClient, median);
    PrintRow("client received -> decoded", stages.toDecode, median);
    PrintRow("decoded -> presented", stages.toPresent, median);
    PrintRow("key press -> presented", stages.total, median);
}

}  // namespace

int main(int argc, char** argv) {
    qorvan::bench::StreamOptions options;
    if (!qorvan::bench::ParseStreamOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--size WxH] [--fps N] [--bitrate-kbps K] [--seconds S] "
                     "[--bin <build dir>] [--keep]\n",
                     argv[0]);
        return 2;
    }
    const std::optional<qorvan::bench::StreamPrograms> programs =
        qorvan::bench::FindStreamPrograms(options.bin);
    if (!programs) {
        return 2;
    }
    const fs::path work = fs::temp_directory_path() / ("qorvan-photon-" + std::to_string(getpid()));
    fs::create_directories(work);

    qorvan::bench::VirtualDisplay virtualDisplay(options.stream, work);
    if (!virtualDisplay.Started()) {
        return 1;
    }
    Display* display = XOpenDisplay(virtualDisplay.Name().c_str());
    int event = 0, error = 0, major = 0, minor = 0;
    if (display == nullptr || !XTestQueryExtension(display, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "no XTEST on %s\n", virtualDisplay.Name().c_str());
        return 1;
    }
    qorvan::bench::SoundServer sound(work / "pulse");

    const std::string inputTimes = (work / "input-times.txt").string();
    qorvan::bench::BenchHost host(programs->host,
                                  {"--fps", std::to_string(options.fps), "--bitrate-kbps",
                                   std::to_string(options.bitrateKbps), "--size",
                                   options.stream.Text(), "--input-times", inputTimes},
                                  work);
    if (!host.Ready()) {
        return 1;
    }
    const std::string hostFrames = host.FrameLog().string();
    const std::string clientFrames = qorvan::bench::ClientFrameLog(work).string();
    std::printf(
        "== input to photon: scene %s at %d fps, %d kbit/s, key presses for %d s "
        "(client full screen on Xvfb %s)\n",
        options.stream.Text().c_str(), options.fps, options.bitrateKbps, options.seconds,
        virtualDisplay.Name().c_str());
    std::fflush(stdout);
    // The client ends itself well after the presses, so its log is complete.
    const int clientSeconds = options.seconds + 20;
    const double clientStart = MonotonicSeconds();
    const std::unique_ptr<BenchProcess> client = qorvan::bench::StartBenchClient(
        programs->client, {"-q", std::to_string(clientSeconds * 1000)}, host, virtualDisplay.Name(),
        sound, work);
    if (!WaitFor([&] { return !ReadFile(hostFrames).empty(); }, 15s)) {
        std::fprintf(stderr, "the stream did not start (%s)\n", work.c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUpSeconds));
    // Keys go to the window under the pointer: the full-screen client's.
    XTestFakeMotionEvent(display, 0, options.stream.width / 2, options.stream.height / 2,
                         CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(100ms);
    const std::vector<double> presses = PressKeys(display, options.seconds);
    if (MonotonicSeconds() - clientStart > clientSeconds - 2) {
        std::fprintf(stderr, "the client started too slowly to see every press\n");
    }
    const std::optional<ProcessUsage> usage =
        client->Wait(std::chrono::seconds(clientSeconds + 30));
    const double wallSeconds = MonotonicSeconds() - clientStart;
    if (!usage || usage->exitCode != 0) {
        std::fprintf(stderr, "qorvan-client failed (%s)\n", (work / "client.log").c_str());
        return 1;
    }
    // The host says what it sent, skipped and used once the viewer has gone.
    std::string hostFigures;
    WaitFor(
        [&] {
            static const std::regex kLine(
                R"((\d+) frames sent, (\d+) frame slots skipped.*the host used ([0-9.]+%) of one )"
                R"(core over ([0-9.]+) s)");
            std::smatch match;
            const std::string log = host.Output();
            if (!std::regex_search(log, match, kLine)) {
                return false;
            }
            hostFigures = match[1].str() + " frames sent, " + match[2].str() +
                          " frame slots skipped (capture and encoding took longer than a "
                          "frame), " +
                          match[3].str() + " of one core over " + match[4].str() + " s";
            return true;
        },
        5s);

    std::string readError;
    const frame_check::HostLog hostLog =
        frame_check::ParseHostLog(frame_check::ReadLogFile(hostFrames, readError).value_or(""));
    const frame_check::ClientLog clientLog =
        frame_check::ParseClientLog(frame_check::ReadLogFile(clientFrames, readError).value_or(""));
    const std::vector<ReceivedRecord> records = ReadInputTimes(ReadFile(inputTimes));
    size_t unanswered = 0;
    const Stages stages = FollowPresses(presses, records, hostLog, clientLog, unanswered);
    std::printf("  %zu presses, %zu followed to the screen, %zu not\n", presses.size(),
                stages.total.size(), unanswered);
    if (!stages.total.empty()) {
        PrintStages(stages);
    }
    std::printf("  host: %s\n",
                hostFigures.empty() ? "no figures (see host.log)" : hostFigures.c_str());
    std::printf("  client: %.0f%% of one core over %.1f s, peak resident %.0f MiB\n",
                100.0 * usage->cpuSeconds / wallSeconds, wallSeconds, usage->peakResidentMiB);
    std::fflush(stdout);

    XCloseDisplay(display);
    client->Stop();
    host.Stop();
    sound.Stop();
    virtualDisplay.Stop();
    if (options.keep || stages.total.empty()) {
        std::printf("  logs kept in %s\n", work.c_str());
    } else {
        fs::remove_all(work);
    }
    return stages.total.empty() ? 1 : 0;
}
