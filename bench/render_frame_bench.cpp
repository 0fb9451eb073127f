// Time to show one 1080p video frame through the rendering manager: texture
// upload, draw with the video shader and present, per video filter.
// Uses $DISPLAY, or starts a private Xvfb when none is set.
//   render_frame_bench [frames]
#include <epoxy/gl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gl_window.h"
#include "render/rendering_manager.h"
#include "video/frame_decoder.h"

namespace {

constexpr uint16_t kWidth = 1920, kHeight = 1080;

// Hands out the frame's pixel buffer as a 1080p picture without decoding,
// so only the renderer's work is timed.
class PassThroughDecoder : public hexar::IFrameDecoderImpl {
public:
    void Decode(hexar::FrameRecord& frame) override {
        if (frame.ResizePixels(uint32_t(kWidth) * kHeight * 4)) {
            frame.width = kWidth;
            frame.height = kHeight;
        }
    }
};

class BenchDecoder : public hexar::FrameDecoder {
public:
    BenchDecoder() { CreateDecoder(); }
    void CreateDecoder() override { InstallDecoder(std::make_unique<PassThroughDecoder>()); }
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

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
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
        hexar::RenderingManager manager;
        hexar::RenderManagerParams params;
        params.outputWindow = window.get();
        params.presentedFrameCounter = &presented;
        params.frameDecoder = &decoder;
        params.guiMode = [] { return int(hexar::GuiMode_Playing); };
        if (!manager.Initialize(params)) {
            std::fprintf(stderr, "Initialize failed\n");
            return 1;
        }
        std::printf("GL renderer: %s; vsync %s\n",
                    reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                    manager.IsVsyncActive() ? "on" : "not available");
        manager.Render();  // uses up the initial queue reset
        for (int filter = 0; filter < hexar::kVideoFilterCount; ++filter) {
            manager.SetVideoFilter(hexar::eVideoFilter(filter));
            std::vector<double> ms;
            for (int i = 0; i < frames + 5; ++i) {
                decoder.Push();
                const auto start = std::chrono::steady_clock::now();
                manager.Render();
                glFinish();
                const auto end = std::chrono::steady_clock::now();
                if (i >= 5) {  // the first frames create the texture
                    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
                }
            }
            std::sort(ms.begin(), ms.end());
            double sum = 0;
            for (double v : ms) {
                sum += v;
            }
            std::printf(
                "%-26s 1080p upload+draw+present: median %.2f ms, mean %.2f ms, "
                "p90 %.2f ms (%zu frames)\n",
                hexar::VideoFilterName(filter), ms[ms.size() / 2], sum / double(ms.size()),
                ms[ms.size() * 9 / 10], ms.size());
        }
        // Where the time goes: the upload and the present on their own.
        auto timeMs = [frames](auto&& step) {
            std::vector<double> ms;
            for (int i = 0; i < frames; ++i) {
                const auto start = std::chrono::steady_clock::now();
                step();
                glFinish();
                ms.push_back(std::chrono::duration<double, std::milli>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
            }
            std::sort(ms.begin(), ms.end());
            return ms[ms.size() / 2];
        };
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4, 128);
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
        const double upload = timeMs([&] {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                            pixels.data());
        });
        glDeleteTextures(1, &texture);
        const double swap = timeMs([&] { window->SwapBuffers(); });
        const double clearSwap = timeMs([&] {
            glClear(GL_COLOR_BUFFER_BIT);
            window->SwapBuffers();
        });
        std::printf("breakdown (median): upload %.2f ms, present %.2f ms, clear+present %.2f ms\n",
                    upload, swap, clearSwap);
        if (presented != uint32_t(hexar::kVideoFilterCount * (frames + 5))) {
            std::fprintf(stderr, "presented %u frames\n", presented);
            status = 1;
        }
    }
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return status;
}
