#pragma once

#include <memory>
#include <string>

struct SDL_Window;

namespace hexar::platform {

// Position and size of a window on the desktop, in screen pixels.
struct WindowRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Makes SDL's video subsystem usable (idempotent). False with the reason in
// `error` when no display can be opened.
bool InitVideoSubsystem(std::string* error);

// An SDL window with an OpenGL 3.3 core context, current on the creating
// thread. GL entry points are resolved through libepoxy.
class GlWindow {
public:
    struct Options {
        std::string title = "Qorvan";
        int width = 1280, height = 720;
        bool visible = true;
        bool resizable = true;
    };

    // Null with the reason in `error` when the window or the context cannot
    // be created.
    static std::unique_ptr<GlWindow> Create(const Options& options, std::string* error);
    ~GlWindow();
    GlWindow(const GlWindow&) = delete;
    GlWindow& operator=(const GlWindow&) = delete;

    SDL_Window* Handle() const { return window_; }

    bool MakeCurrent();
    void SwapBuffers();
    // False when the display refuses the interval (no vsync available).
    bool SetSwapInterval(int interval);
    // The size of the default framebuffer in pixels.
    void GetDrawableSize(int* width, int* height) const;

    WindowRect GetRect() const;
    void SetRect(const WindowRect& rect);
    // Borderless full screen on the desktop's resolution, or back to a
    // normal window. False when the window system refuses.
    bool SetDesktopFullscreen(bool on);

private:
    GlWindow(SDL_Window* window, void* context) : window_(window), context_(context) {}

    SDL_Window* window_;
    void* context_;  // SDL_GLContext
};

}  // namespace hexar::platform
