// Time to show one 1080p video frame through the rendering manager: texture
// upload, draw and present (glFinish after the present, so all of the
// frame's work is in the figure). A picture the decoder delivered in RGB
// (what the H.264 decoder does for a picture shown pixel for pixel without
// a filter), the same with the statistics overlay, a YCbCr picture the
// video shader converts, and with --all-filters every post-filter too.
// Uses $DISPLAY, or starts a private Xvfb when none is set.
//   render_frame_bench [frames] [--all-filters]
#include <epoxy/gl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gl_window.h"
#include "render/rendering_manager.h"
#include "video/frame_decoder.h"

namespace {

constexpr uint16_t kWidth = 1920, kHeight = 1080;

// Hands out the frame's pixel buffer as a 1080p picture without decoding,
// so only the renderer's work is timed. Like the H.264 decoder it delivers
// the picture already in RGB when the renderer asks for that, unless told
// to keep YCbCr (to time the shader's conversion).
class PassThroughDecoder : public hexar::IFrameDecoderImpl {
public:
    void Decode(hexar::FrameRecord& frame) override {
        if (frame.ResizePixels(uint32_t(kWidth) * kHeight * 4)) {
            frame.width = kWidth;
            frame.height = kHeight;
            frame.pixelFormat = convert ? preferred_ : hexar::FramePixelFormat::Native;
        }
    }
    void SetPreferredPixelFormat(hexar::FramePixelFormat format) override { preferred_ = format; }

    bool convert = true;

private:
    hexar::FramePixelFormat preferred_ = hexar::FramePixelFormat::Native;
};

class BenchDecoder : public hexar::FrameDecoder {
public:
    BenchDecoder() { CreateDecoder(); }
    void CreateDecoder() override { InstallDecoder(std::make_unique<PassThroughDecoder>()); }
    void SetConversion(bool convert) {
        static_cast<PassThroughDecoder*>(GetDecoder())->convert = convert;
    }
    void Push() {
        if (ReserveFrameBuffer(16) != nullptr) {
            PublishFrame();
        }
    }
};

pid_t StartXvfb() {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2048x1536x24",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        return -1;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return pid;
}

struct Figures {
    double mean = 0, median = 0, p99 = 0, worst = 0;
};

Figures Summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) {
        sum += v;
    }
    const size_t p99 = std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99));
    return Figures{sum / double(ms.size()), ms[ms.size() / 2], ms[p99], ms.back()};
}

void Print(const char* what, const Figures& f, size_t count) {
    std::printf("%-34s mean %6.2f ms, median %6.2f ms, p99 %6.2f ms, worst %6.2f ms (%zu)\n", what,
                f.mean, f.median, f.p99, f.worst, count);
}

// Processor time of the whole process (the rasteriser's threads included),
// in milliseconds. Other programs on the machine stretch the wall-clock
// figures; this one shows the work itself.
double ProcessCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) * 1e-3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Milliseconds of each call of `step`, glFinish included.
template <typename Step>
std::vector<double> Time(int count, Step&& step) {
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        step();
        glFinish();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 300;
    bool allFilters = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--all-filters") == 0) {
            allFilters = true;
        } else {
            frames = std::max(10, std::atoi(argv[i]));
        }
    }
    pid_t xvfb = -1;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        xvfb = StartXvfb();
        if (xvfb < 0) {
            std::fprintf(stderr, "no DISPLAY and Xvfb could not be started\n");
            return 1;
        }
    }
    int status = 0;
    {
        hexar::platform::GlWindow::Options options;
        options.width = kWidth;
        options.height = kHeight;
        options.resizable = false;
        std::string error;
        auto window = hexar::platform::GlWindow::Create(options, &error);
        if (window == nullptr) {
            std::fprintf(stderr, "no GL window: %s\n", error.c_str());
            return 1;
        }
        BenchDecoder decoder;
        uint32_t presented = 0;
        uint32_t expected = 0;
        hexar::RenderingManager manager;
        hexar::RenderManagerParams params;
        params.outputWindow = window.get();
        params.presentedFrameCounter = &presented;
        params.frameDecoder = &decoder;
        params.screenMode = [] { return hexar::ScreenMode::Playing; };
        if (!manager.Initialize(params)) {
            std::fprintf(stderr, "Initialize failed\n");
            return 1;
        }
        std::printf("GL renderer: %s; vsync %s; overlay font %s\n",
                    reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                    manager.IsVsyncActive() ? "on" : "not available",
                    manager.HasOverlayFont() ? "loaded" : "missing");
        manager.Render();  // uses up the initial queue reset
        auto renderFrames = [&](const char* what, int count) {
            // The first frames create the texture and warm the caches.
            for (int i = 0; i < 5; ++i) {
                decoder.Push();
                manager.Render();
            }
            // The queue's own work (recycling a record) stays outside the
            // timed part: only the renderer's share is measured.
            std::vector<double> ms;
            double cpu = 0;
            for (int i = 0; i < count; ++i) {
                decoder.Push();
                const double cpuBefore = ProcessCpuMs();
                ms.push_back(Time(1, [&] { manager.Render(); })[0]);
                cpu += ProcessCpuMs() - cpuBefore;
            }
            expected += uint32_t(count + 5);
            Print(what, Summarise(ms), ms.size());
            std::printf("%-34s processor time %.2f ms per frame, all threads\n", "",
                        cpu / double(count));
        };
        std::printf("1080p upload + draw + present:\n");
        renderFrames("RGB from the decoder, shown 1:1", frames);
        manager.ToggleStatistics();
        renderFrames("the same, statistics overlay", frames);
        manager.ToggleStatistics();
        decoder.SetConversion(false);
        renderFrames("YCbCr, converted by the shader", frames);
        decoder.SetConversion(true);
        if (allFilters) {
            for (int filter = 1; filter < hexar::kVideoFilterCount; ++filter) {
                manager.SetVideoFilter(hexar::VideoFilter(filter));
                renderFrames(hexar::VideoFilterName(hexar::VideoFilter(filter)),
                             std::max(10, frames / 10));
            }
            manager.SetVideoFilter(hexar::VideoFilter::None);
        }

        // Where the time goes: the upload and the present on their own.
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4, 128);
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
        std::printf("parts on their own:\n");
        const std::vector<double> upload = Time(frames, [&] {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                            pixels.data());
        });
        Print("upload (glTexSubImage2D)", Summarise(upload), upload.size());
        glDeleteTextures(1, &texture);
        const std::vector<double> swap = Time(frames, [&] { window->SwapBuffers(); });
        Print("present", Summarise(swap), swap.size());
        const std::vector<double> clearSwap = Time(frames, [&] {
            glClear(GL_COLOR_BUFFER_BIT);
            window->SwapBuffers();
        });
        Print("clear + present", Summarise(clearSwap), clearSwap.size());
        if (presented != expected) {
            std::fprintf(stderr, "presented %u frames, expected %u\n", presented, expected);
            status = 1;
        }
    }
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return status;
}
