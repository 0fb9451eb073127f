#include "platform/system_cursor.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace hexar::platform {
namespace {

// Window coordinates per drawable pixel along one axis; 1 when either size is unknown.
double WindowPerDrawable(int windowSize, int drawableSize) {
    return windowSize > 0 && drawableSize > 0 ? double(windowSize) / drawableSize : 1.0;
}

// Keeps converted values far from int overflow; the server's rectangles are not trusted.
int ToCoordinate(double value) {
    constexpr double kLimit = 1 << 24;
    return int(std::clamp(value, -kLimit, kLimit));
}

}  // namespace

void ShowSystemCursor(bool show) {
    // Query first: SDL keeps one flag, so asking is cheap and avoids needless cursor updates.
    if (IsSystemCursorShown() == show) {
        return;
    }
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

bool IsSystemCursorShown() {
    return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
}

SDL_Rect DrawableToWindowRect(const CursorRect& rect, const WindowScale& scale) {
    const double sx = WindowPerDrawable(scale.windowWidth, scale.drawableWidth);
    const double sy = WindowPerDrawable(scale.windowHeight, scale.drawableHeight);
    const int left = ToCoordinate(std::floor(rect.left * sx));
    const int top = ToCoordinate(std::floor(rect.top * sy));
    const int right = ToCoordinate(std::ceil(rect.right * sx));
    const int bottom = ToCoordinate(std::ceil(rect.bottom * sy));
    return SDL_Rect{left, top, std::max(right - left, 1), std::max(bottom - top, 1)};
}

bool ConfineCursor(SDL_Window* window, const CursorRect& rect) {
    if (window == nullptr) {
        return false;
    }
    const SDL_Rect windowRect = DrawableToWindowRect(rect, QueryWindowScale(window));
    return SDL_SetWindowMouseRect(window, &windowRect) == 0;
}

bool ReleaseCursor(SDL_Window* window) {
    if (window == nullptr) {
        return false;
    }
    return SDL_SetWindowMouseRect(window, nullptr) == 0;
}

void WarpCursor(SDL_Window* window, int x, int y) {
    if (window == nullptr) {
        return;
    }
    const WindowScale scale = QueryWindowScale(window);
    const double sx = WindowPerDrawable(scale.windowWidth, scale.drawableWidth);
    const double sy = WindowPerDrawable(scale.windowHeight, scale.drawableHeight);
    SDL_WarpMouseInWindow(window, ToCoordinate(std::floor(x * sx)),
                          ToCoordinate(std::floor(y * sy)));
}

}  // namespace hexar::platform
