// input_photon_bench_host_stages: where the host's time for one live picture
// of the scene goes, stage by stage, without the rest of the stream around
// it: drawing the scene, turning it into 4:2:0 planes and encoding them
// (x264 and the payload) with the render server's settings. The scene is
// drawn both ways the host can: as RGB then converted, and straight into
// 4:2:0 (Scene::RenderI420, which the render server uses), and the two are
// checked to be the same bytes.
//
//   input_photon_bench_host_stages [--size WxH] [--fps N] [--bitrate-kbps K]
//                                  [--frames N] [--preset NAME]
//
// Prints p50/p95/p99 and mean per stage in milliseconds. The render server
// times the same work as "captured -> sent" (see docs/PERFORMANCE.md, "Input
// to photon"); this program shows its parts.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_stack.h"
#include "host/h264_stream_writer.h"
#include "host/scene.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    uint32_t width = 1920;
    uint32_t height = 1080;
    uint32_t fps = 60;
    int bitrateKbps = 20000;
    int frames = 600;
    std::string preset = "ultrafast";
};

bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--size") {
            if (std::sscanf(value, "%ux%u", &options.width, &options.height) != 2) {
                return false;
            }
        } else if (name == "--fps") {
            options.fps = uint32_t(std::atoi(value));
        } else if (name == "--bitrate-kbps") {
            options.bitrateKbps = std::atoi(value);
        } else if (name == "--frames") {
            options.frames = std::atoi(value);
        } else if (name == "--preset") {
            options.preset = value;
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && options.frames > 0;
}

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void PrintStage(const char* name, std::vector<double> times) {
    const qorvan::bench::Summary summary = qorvan::bench::Summarise(std::move(times));
    std::printf("%-22s %7.2f %7.2f %7.2f %7.2f\n", name, summary.p50, summary.p95, summary.p99,
                summary.mean);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--size WxH] [--fps N] [--bitrate-kbps K] [--frames N] "
                     "[--preset NAME]\n",
                     argv[0]);
        return 2;
    }
    qorvan::host::H264StreamSettings settings;
    settings.width = options.width;
    settings.height = options.height;
    settings.framesPerSecond = options.fps;
    settings.rateControl = qorvan::host::H264StreamSettings::RateControl::Bitrate;
    settings.bitrateKbps = options.bitrateKbps;
    settings.preset = options.preset;
    std::string error;
    const std::unique_ptr<qorvan::host::H264StreamWriter> writer =
        qorvan::host::H264StreamWriter::Create(settings, &error);
    if (!writer) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    qorvan::host::Scene scene(options.width, options.height);
    std::vector<uint8_t> rgb(scene.FrameBytes());
    const size_t lumaSize = size_t(options.width) * options.height;
    std::vector<uint8_t> planes(lumaSize + lumaSize / 2);
    uint8_t* y = planes.data();
    uint8_t* u = y + lumaSize;
    uint8_t* v = u + lumaSize / 4;
    const int width = int(options.width);

    std::vector<uint8_t> fusedPlanes(planes.size());
    uint8_t* fusedY = fusedPlanes.data();
    uint8_t* fusedU = fusedY + lumaSize;
    uint8_t* fusedV = fusedU + lumaSize / 4;

    std::vector<double> draw, convert, fused, encode, total;
    size_t bytes = 0;
    for (int frame = 0; frame < options.frames; ++frame) {
        const auto t0 = Clock::now();
        const hexar::InputCode input{uint32_t(frame / 20), frame / 20 % 2 == 1};
        scene.Render(uint64_t(frame), rgb.data(), input);
        const auto t1 = Clock::now();
        qorvan::host::ConvertRgbToI420(rgb.data(), options.width, options.height, y, u, v);
        const auto t2 = Clock::now();
        scene.RenderI420(uint64_t(frame), fusedY, fusedU, fusedV, input);
        const auto fusedEnd = Clock::now();
        if (fusedPlanes != planes) {
            std::fprintf(stderr, "frame %d: the scene drawn in 4:2:0 differs\n", frame);
            return 1;
        }
        const auto t3Start = Clock::now();
        const auto picture = writer->EncodeI420(y, width, u, width / 2, v, width / 2, &error);
        const auto t3 = Clock::now();
        if (!picture) {
            std::fprintf(stderr, "frame %d: %s\n", frame, error.c_str());
            return 1;
        }
        bytes += picture->payload.size();
        draw.push_back(Milliseconds(t1 - t0));
        convert.push_back(Milliseconds(t2 - t1));
        fused.push_back(Milliseconds(fusedEnd - t2));
        encode.push_back(Milliseconds(t3 - t3Start));
        total.push_back(Milliseconds(t3 - t3Start + fusedEnd - t2));
    }
    std::printf("== host stages: scene %ux%u, %s, %d kbit/s, %d pictures, %.0f bytes a picture\n",
                options.width, options.height, options.preset.c_str(), options.bitrateKbps,
                options.frames, double(bytes) / options.frames);
    std::printf("%-22s %7s %7s %7s %7s\n", "stage (ms)", "p50", "p95", "p99", "mean");
    PrintStage("draw", draw);
    PrintStage("convert to 4:2:0", convert);
    PrintStage("draw in 4:2:0 (both)", fused);
    PrintStage("encode", encode);
    PrintStage("total (4:2:0 draw)", total);
    return 0;
}
