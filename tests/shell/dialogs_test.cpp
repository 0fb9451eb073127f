// The dialogs and the panel on a real X server (Xvfb): the prompt answered
// from the keyboard by xdotool, the update window coming and going, and the
// panel and the About box read back from the framebuffer.

#include "shell/dialogs.h"

#include <SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/gl_window.h"
#include "saved_environment.h"
#include "shell/imgui_layer.h"
#include "shell/notification_panel.h"
#include "xvfb_environment.h"

namespace hexar {
namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::TestDisplay;
using testing_support::TestDisplayReason;

struct Rgb {
    int r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

class DisplayTest : public testing::Test {
protected:
    void SetUp() override {
        if (TestDisplay().empty()) {
            GTEST_SKIP() << TestDisplayReason();
        }
        if (!fs::exists("/usr/bin/xdotool") || !fs::exists("/usr/bin/xwininfo")) {
            GTEST_SKIP() << "xdotool and xwininfo are needed (apt-get install xdotool x11-utils)";
        }
        work_ = fs::temp_directory_path() /
                ("qorvan-dialogs-test-" + std::to_string(getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(work_);
    }
    void TearDown() override {
        if (!work_.empty()) {
            fs::remove_all(work_);
        }
    }

    std::unique_ptr<ChildProcess> Start(const std::string& program,
                                        std::vector<std::string> arguments) {
        ChildProcess::Options options;
        options.program = program;
        options.arguments = std::move(arguments);
        options.outputFile = work_ / (fs::path(program).filename().string() + ".out");
        options.errorFile = work_ / (fs::path(program).filename().string() + ".err");
        return std::make_unique<ChildProcess>(std::move(options));
    }

    // Runs a program to its end; its standard output.
    std::string Run(const std::string& program, std::vector<std::string> arguments) {
        std::unique_ptr<ChildProcess> child = Start(program, std::move(arguments));
        const std::optional<int> code = child->Wait(std::chrono::seconds(20));
        EXPECT_EQ(code, 0) << program << ": " << child->Errors();
        return child->Output();
    }

    // The X server's top-level windows with this name.
    int VisibleWindowsNamed(const std::string& name) {
        const std::string tree = Run("/usr/bin/xwininfo", {"-root", "-tree"});
        const std::string quoted = "\"" + name + "\"";
        int count = 0;
        for (size_t at = tree.find(quoted); at != std::string::npos;
             at = tree.find(quoted, at + 1)) {
            ++count;
        }
        return count;
    }

    // Whether the windows with this name are gone within a few seconds: the
    // X server destroys a window once it reads the request, which a busy
    // machine can leave for a while after the program has moved on.
    bool WindowsNamedGone(const std::string& name) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (VisibleWindowsNamed(name) != 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

    fs::path work_;
};

// Answers the prompt window the way a user at the keyboard would: waits for
// it, gives it the focus, then types and presses one key on the keyboard
// (XTEST, as real key presses arrive; not events sent to the window).
std::vector<std::string> AnswerPrompt(const std::string& text, const std::string& key) {
    std::string script =
        "xdotool search --sync --onlyvisible --name '^QorvanClient$' windowfocus --sync && ";
    if (!text.empty()) {
        script += "xdotool type --delay 30 '" + text + "' && ";
    }
    script += "xdotool key " + key;
    return {"-c", script};
}

// Cancels a dialog that nobody answers, so a broken driver fails the test
// instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
                  fired_ = true;
                  SDL_Event quit{};
                  quit.type = SDL_QUIT;
                  SDL_PushEvent(&quit);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    bool Fired() const { return fired_; }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

struct PromptCase {
    const char* name;
    std::string initial;
    bool secret;
    std::string typed;
    std::string key;
    bool expectedResult;
    std::string expectedValue;
};

class PromptTest : public DisplayTest, public testing::WithParamInterface<PromptCase> {};

TEST_P(PromptTest, AnsweredFromTheKeyboard) {
    const PromptCase& c = GetParam();
    std::unique_ptr<ChildProcess> driver = Start("/bin/sh", AnswerPrompt(c.typed, c.key));
    std::string value = c.initial;
    bool answered = false;
    {
        Watchdog watchdog(std::chrono::seconds(30));
        answered =
            PromptUser(c.secret ? "Enter client password" : "Enter Username", value, c.secret);
        EXPECT_FALSE(watchdog.Fired()) << "nobody answered the prompt: " << driver->Errors();
    }
    EXPECT_EQ(driver->Wait(std::chrono::seconds(10)), 0) << driver->Errors();
    EXPECT_EQ(answered, c.expectedResult);
    EXPECT_EQ(value, c.expectedValue);
    // The prompt's window is gone once it has returned.
    EXPECT_TRUE(WindowsNamedGone("QorvanClient"));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PromptTest,
    testing::Values(PromptCase{"TypeAndReturn", "", false, "bob", "Return", true, "bob"},
                    // The pre-filled value is selected, so typing replaces it.
                    PromptCase{"SecretReplacesValue", "old key", true, "s3cret words", "KP_Enter",
                               true, "s3cret words"},
                    PromptCase{"ReturnKeepsValue", "alice", false, "", "Return", true, "alice"},
                    PromptCase{"EscapeCancels", "keep", false, "xyz", "Escape", false, "keep"}),
    [](const testing::TestParamInfo<PromptCase>& info) { return info.param.name; });

TEST_F(DisplayTest, ClosingThePromptWindowCancels) {
    // Nobody types; once the prompt is on the screen, a quit request (what
    // closing the last window gives) arrives instead. Waiting for the window,
    // not for a time, keeps a slow start from sending it before there is a
    // prompt to close.
    std::unique_ptr<ChildProcess> shown = Start(
        "/usr/bin/xdotool", {"search", "--sync", "--onlyvisible", "--name", "^QorvanClient$"});
    std::atomic<bool> quitSent{false};
    std::thread closer([&] {
        if (shown->Wait(std::chrono::seconds(30)) == 0) {
            quitSent = true;
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
    });
    std::string value = "unchanged";
    bool answered = true;
    {
        Watchdog watchdog(std::chrono::seconds(60));
        answered = PromptUser("Enter Username", value, false);
        EXPECT_FALSE(watchdog.Fired()) << "the quit request did not close the prompt";
    }
    closer.join();
    EXPECT_TRUE(quitSent) << "the prompt never showed: " << shown->Errors();
    EXPECT_FALSE(answered);
    EXPECT_EQ(value, "unchanged");
}

TEST(PromptWithoutDisplayTest, FallsBackToTheTerminal) {
    if (isatty(STDIN_FILENO)) {
        GTEST_SKIP() << "standard input is a terminal; the fallback would wait for it";
    }
    testing_support::SavedEnvironment display("DISPLAY", nullptr);
    testing_support::SavedEnvironment wayland("WAYLAND_DISPLAY", nullptr);
    std::string value = "before";
    // No terminal to ask on: not answered, nothing changed, no window tried.
    EXPECT_FALSE(PromptUser("Enter Username", value, false));
    EXPECT_EQ(value, "before");
}

TEST_F(DisplayTest, UpdateDialogIsShownAndDestroyed) {
    UpdateDialog dialog;
    std::string error;
    ASSERT_TRUE(dialog.Create(&error)) << error;
    ASSERT_NE(dialog.Handle(), nullptr);
    EXPECT_TRUE(SDL_GetWindowFlags(dialog.Handle()) & SDL_WINDOW_SHOWN);
    EXPECT_TRUE(SDL_GetWindowFlags(dialog.Handle()) & SDL_WINDOW_BORDERLESS);
    int width = 0, height = 0;
    SDL_GetWindowSize(dialog.Handle(), &width, &height);
    EXPECT_EQ(width, 372);  // 186 x 59 dialog units
    EXPECT_EQ(height, 118);
    EXPECT_EQ(VisibleWindowsNamed("QorvanClient"), 1);
    dialog.Pump();

    dialog.DestroyWindow();
    EXPECT_FALSE(dialog.IsShown());
    EXPECT_TRUE(WindowsNamedGone("QorvanClient"));
}

TEST(AboutTextTest, ShowsTitleBuildAndThreePartVersion) {
    EXPECT_EQ(AboutDialog(ProductVersion{1, 2, 3, 4}).VersionLine(), "QorvanClient - Build 1.2.3");
    EXPECT_EQ(AboutDialog(ProductVersion{}).VersionLine(), "QorvanClient - Build 0.0.0");
    EXPECT_EQ(AboutDialog().VersionLine(),
              "QorvanClient - Build " + VersionText(RunningProductVersion()));
}

// A stand-in for the main window: the picture is a plain colour, the shell's
// layer draws over it, and the frame is read back before the swap.
class OverlayTest : public DisplayTest {
protected:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 360;
    static constexpr Rgb kPicture{0, 0, 200};

    void SetUp() override {
        DisplayTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        platform::GlWindow::Options options;
        options.title = "Overlay test";
        options.width = kWidth;
        options.height = kHeight;
        options.resizable = false;
        std::string error;
        window_ = platform::GlWindow::Create(options, &error);
        ASSERT_TRUE(window_) << error;
        ASSERT_TRUE(window_->MakeCurrent());
        layer_ = ImGuiLayer::Create(*window_, ImGuiLayer::Options{}, &error);
        ASSERT_TRUE(layer_) << error;
        layer_->Add(&panel_);
        layer_->Add(&about_);
    }

    void TearDown() override {
        layer_.reset();
        window_.reset();
        DisplayTest::TearDown();
    }

    // One frame as the main loop draws it; the pixels, top row first.
    void DrawFrame() {
        PumpEvents();
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(kPicture.r / 255.0f, kPicture.g / 255.0f, kPicture.b / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        layer_->DrawFrame();
        glFinish();
        std::vector<uint8_t> bottomUp(size_t(kWidth) * kHeight * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
        pixels_.resize(bottomUp.size());
        const size_t row = size_t(kWidth) * 4;
        for (int y = 0; y < kHeight; ++y) {
            std::copy_n(&bottomUp[size_t(kHeight - 1 - y) * row], row, &pixels_[size_t(y) * row]);
        }
        window_->SwapBuffers();
    }

    void PumpEvents() {
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            layer_->ProcessEvent(event);
        }
    }

    Rgb At(int x, int y) const {
        const uint8_t* p = &pixels_[(size_t(y) * kWidth + size_t(x)) * 4];
        return {p[0], p[1], p[2]};
    }

    // Pixels in the rectangle that satisfy `test`.
    template <typename Test>
    int Count(int x0, int y0, int x1, int y1, Test test) const {
        int count = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                count += test(At(x, y)) ? 1 : 0;
            }
        }
        return count;
    }

    void PressKey(SDL_Scancode scancode) {
        // Down and up between two frames, as a quick key press arrives.
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.state = SDL_PRESSED;
        event.key.keysym.scancode = scancode;
        event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
        EXPECT_TRUE(layer_->ProcessEvent(event)) << "a modal dialog takes the keyboard";
        event.type = SDL_KEYUP;
        event.key.state = SDL_RELEASED;
        layer_->ProcessEvent(event);
    }

    double now_ = 0;
    int exits_ = 0;
    NotificationPanel panel_{[this] { ++exits_; }, [this] { return now_; }};
    AboutDialog about_{ProductVersion{1, 2, 3, 0}};
    std::unique_ptr<platform::GlWindow> window_;
    std::unique_ptr<ImGuiLayer> layer_;
    std::vector<uint8_t> pixels_;
};

constexpr Rgb kPanelGrey{0x2A, 0x2A, 0x2A};

TEST_F(OverlayTest, NothingIsDrawnOverThePictureWhenNothingIsShown) {
    DrawFrame();
    EXPECT_EQ(Count(0, 0, kWidth, kHeight, [](Rgb c) { return c == kPicture; }), kWidth * kHeight);
}

TEST_F(OverlayTest, PanelAppearsAtTheTopRightInItsColours) {
    panel_.ShowNotification("Game server restarting");
    now_ = 1.0;
    DrawFrame();
    // The template's 170 x 86 px at the view's top-right corner.
    EXPECT_EQ(At(kWidth - 1, 0), kPanelGrey);
    EXPECT_EQ(At(kWidth - 165, 80), kPanelGrey);
    EXPECT_EQ(At(kWidth - 175, 10), kPicture);
    EXPECT_EQ(At(kWidth - 100, 90), kPicture);
    const auto yellow = [](Rgb c) { return c.r > 200 && c.g > 200 && c.b < 60; };
    const auto red = [](Rgb c) { return c.r > 200 && c.g < 60 && c.b < 60; };
    EXPECT_GT(Count(kWidth - 170, 0, kWidth, 86, yellow), 50);
    EXPECT_EQ(Count(0, 0, kWidth - 170, kHeight, yellow), 0);

    panel_.ShowError("Lost the connection to the game server");
    now_ = 2.0;
    DrawFrame();
    EXPECT_GT(Count(kWidth - 170, 0, kWidth, 86, red), 50);
    EXPECT_EQ(Count(kWidth - 170, 0, kWidth, 86, yellow), 0);
}

TEST_F(OverlayTest, PanelSlidesInFromTheRightEdge) {
    panel_.ShowNotification("Halfway");
    now_ = 0.1;  // half of the 200 ms slide
    DrawFrame();
    // The left half of its place still shows the picture, the right half the panel.
    EXPECT_EQ(At(kWidth - 160, 40), kPicture);
    EXPECT_EQ(At(kWidth - 5, 80), kPanelGrey);
    now_ = 0.2;
    DrawFrame();
    EXPECT_EQ(At(kWidth - 160, 40), kPanelGrey);
}

TEST_F(OverlayTest, LongMessageGrowsThePanelInsteadOfCuttingIt) {
    panel_.ShowNotification(
        "The game server will restart in five minutes for maintenance. Your progress is saved "
        "automatically; you can reconnect once the service is back.");
    now_ = 1.0;
    DrawFrame();
    EXPECT_EQ(At(kWidth - 200, 5), kPanelGrey);  // wider than the template
    const auto yellow = [](Rgb c) { return c.r > 200 && c.g > 200 && c.b < 60; };
    // Text beyond the template's width is drawn, not cut off.
    EXPECT_GT(Count(0, 0, kWidth - 170, kHeight, yellow), 0);
}

TEST_F(OverlayTest, PanelCloseButtonDismissesTheErrorAndEndsTheProgram) {
    panel_.ShowError("Lost the connection to the render server");
    now_ = 1.0;
    DrawFrame();
    int left = 0, top = 0;
    SDL_GetWindowPosition(window_->Handle(), &left, &top);
    // The close box sits in the panel's top-right corner.
    const std::string x = std::to_string(left + kWidth - 8);
    const std::string y = std::to_string(top + 8);
    Run("/usr/bin/xdotool", {"mousemove", "--sync", x, y});
    DrawFrame();
    DrawFrame();
    EXPECT_EQ(exits_, 0);
    Run("/usr/bin/xdotool", {"click", "1"});
    for (int frame = 0; frame < 5 && exits_ == 0; ++frame) {
        SDL_Delay(20);
        DrawFrame();
    }
    EXPECT_EQ(exits_, 1);
}

TEST_F(OverlayTest, AboutBoxIsModalOverThePictureAndClosesWithItsKeys) {
    for (const SDL_Scancode key : {SDL_SCANCODE_ESCAPE, SDL_SCANCODE_RETURN}) {
        about_.Open();
        DrawFrame();
        DrawFrame();
        ASSERT_TRUE(about_.IsOpen());
        // The picture around the box is dimmed.
        EXPECT_NE(At(5, 5), kPicture);
        EXPECT_LT(At(5, 5).b, kPicture.b);
        // The box itself, 402 px wide, centred, in the panel's grey.
        EXPECT_EQ(At(kWidth / 2, kHeight / 2 + 40), kPanelGrey);
        EXPECT_NE(At(kWidth / 2 - 190, kHeight / 2), kPicture);
        // The icon's gradient at the box's top left.
        const auto iconBlue = [](Rgb c) { return c.b > c.r + 40 && c.g > c.r; };
        EXPECT_GT(
            Count(kWidth / 2 - 201, kHeight / 2 - 70, kWidth / 2 - 120, kHeight / 2 + 20, iconBlue),
            100);

        PressKey(key);
        DrawFrame();
        DrawFrame();
        EXPECT_FALSE(about_.IsOpen());
        EXPECT_EQ(At(5, 5), kPicture);
    }
}

}  // namespace
}  // namespace hexar
