#pragma once

#include <cstdint>

#include "platform/window_scale.h"

struct SDL_Window;
struct SDL_Rect;

// The system cursor over the video window: shown or hidden, confined to a rectangle of the
// window, or moved. Rectangles and points are in drawable pixels, as the input events and the
// game server give them. Call on the thread that runs the SDL event loop.
namespace hexar::platform {

// A rectangle from (left, top) to (right, bottom), right and bottom exclusive.
struct CursorRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Shows or hides the cursor over our windows; does nothing when it already is so.
void ShowSystemCursor(bool show);
bool IsSystemCursorShown();

// A rectangle of drawable pixels in window coordinates, rounded outwards and never empty.
SDL_Rect DrawableToWindowRect(const CursorRect& rect, const WindowScale& scale);

// Keeps the pointer inside `rect` while the window has the focus. False when SDL refuses.
bool ConfineCursor(SDL_Window* window, const CursorRect& rect);
// Lets the pointer leave the window again.
bool ReleaseCursor(SDL_Window* window);

// Moves the pointer to the drawable pixel (x, y) of the window.
void WarpCursor(SDL_Window* window, int x, int y);

}  // namespace hexar::platform
