/*
 * Reads a window's size in window coordinates and in drawable pixels from SDL, and leaves all four
 * values zero when there is no window.
 */
#include "platform/window_scale.h"

#include <SDL.h>

namespace hexar::platform {

WindowScale QueryWindowScale(SDL_Window* window) {
    WindowScale scale;
    if (window != nullptr) {
        SDL_GetWindowSize(window, &scale.windowWidth, &scale.windowHeight);
        SDL_GetWindowSizeInPixels(window, &scale.drawableWidth, &scale.drawableHeight);
    }
    return scale;
}

}  // namespace hexar::platform
