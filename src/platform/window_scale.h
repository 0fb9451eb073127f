#pragma once

struct SDL_Window;

namespace hexar::platform {

// A window's size in window coordinates and in drawable pixels; they differ on HiDPI screens.
struct WindowScale {
    int windowWidth = 0, windowHeight = 0;
    int drawableWidth = 0, drawableHeight = 0;
};

// The scale of `window` now; all zero for no window.
WindowScale QueryWindowScale(SDL_Window* window);

}  // namespace hexar::platform
