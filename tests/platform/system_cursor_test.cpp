/*
 * Exercises the cursor helpers: showing and hiding the system cursor, mapping a rectangle in
 * drawable pixels to a window-space SDL_Rect, and confining, releasing and warping the cursor on a
 * hidden window. SDL's video subsystem must already be up when these tests run.
 */
#include "platform/system_cursor.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace hexar::platform {
namespace {

// Hiding twice must leave the cursor hidden. The test ends with the cursor shown again.
TEST(SystemCursorTest, ShowAndHide) {
    ShowSystemCursor(false);
    EXPECT_FALSE(IsSystemCursorShown());
    ShowSystemCursor(false);
    EXPECT_FALSE(IsSystemCursorShown());
    ShowSystemCursor(true);
    EXPECT_TRUE(IsSystemCursorShown());
}

TEST(SystemCursorTest, DrawableRectanglesInWindowCoordinates) {
    struct Case {
        const char* what;
        CursorRect rect;
        WindowScale scale;
        SDL_Rect expected;
    };
    // CursorRect is left, top, right, bottom, and the scale is window width and height, then
    // drawable width and height. In the HiDPI case 101/2 = 50.5 floors to 50 and 301/2 = 150.5
    // ceils to 151, so the width is 101. An all-zero scale acts as 1:1, and coordinates are
    // clamped to ±2^24.
    const Case cases[] = {
        {"same scale", {10, 20, 110, 220}, {800, 600, 800, 600}, {10, 20, 100, 200}},
        {"unknown scale", {10, 20, 110, 220}, {}, {10, 20, 100, 200}},
        {"HiDPI rounds outwards", {101, 51, 301, 151}, {640, 360, 1280, 720}, {50, 25, 101, 51}},
        {"inverted is one pixel", {50, 50, 10, 10}, {800, 600, 800, 600}, {50, 50, 1, 1}},
        {"extreme values stay finite",
         {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
         {800, 600, 800, 600},
         {-(1 << 24), -(1 << 24), 1 << 25, 1 << 25}},
    };
    for (const Case& c : cases) {
        const SDL_Rect r = DrawableToWindowRect(c.rect, c.scale);
        EXPECT_EQ(r.x, c.expected.x) << c.what;
        EXPECT_EQ(r.y, c.expected.y) << c.what;
        EXPECT_EQ(r.w, c.expected.w) << c.what;
        EXPECT_EQ(r.h, c.expected.h) << c.what;
    }
}

TEST(SystemCursorTest, ConfineReleaseAndWarp) {
    SDL_Window* window = SDL_CreateWindow("cursor", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();

    // The confined area reads back from SDL as x, y, width and height, not as the right and bottom
    // edges passed in.
    ASSERT_TRUE(ConfineCursor(window, {10, 20, 110, 220}));
    const SDL_Rect* confined = SDL_GetWindowMouseRect(window);
    ASSERT_NE(confined, nullptr);
    EXPECT_EQ(confined->x, 10);
    EXPECT_EQ(confined->y, 20);
    EXPECT_EQ(confined->w, 100);
    EXPECT_EQ(confined->h, 200);

    ASSERT_TRUE(ReleaseCursor(window));
    EXPECT_EQ(SDL_GetWindowMouseRect(window), nullptr);

    WarpCursor(window, 33, 44);
    // The warp only shows up in SDL_GetMouseState after events are pumped.
    SDL_PumpEvents();
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    EXPECT_EQ(x, 33);
    EXPECT_EQ(y, 44);

    EXPECT_FALSE(ConfineCursor(nullptr, {0, 0, 1, 1}));
    EXPECT_FALSE(ReleaseCursor(nullptr));
    WarpCursor(nullptr, 1, 1);  // no window: nothing happens

    SDL_DestroyWindow(window);
}

}  // namespace
}  // namespace hexar::platform
