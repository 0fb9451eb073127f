// The application icon: a transparent margin, an opaque rounded tile with
// smooth edges, the blue-to-teal gradient and the white mark, at any size.

#include "platform/app_icon.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace hexar::platform {
namespace {

struct Pixel {
    int r, g, b, a;
};

Pixel At(const IconImage& icon, double u, double v) {
    const int x = std::min(int(u * icon.size), icon.size - 1);
    const int y = std::min(int(v * icon.size), icon.size - 1);
    const uint8_t* p = &icon.rgba[(size_t(y) * size_t(icon.size) + size_t(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
}

bool IsWhite(Pixel p) {
    return p.r > 240 && p.g > 240 && p.b > 240 && p.a == 255;
}

TEST(AppIconTest, EverySizeHasTheTileTheGradientAndTheMark) {
    for (const int size : {16, 32, 64, 256}) {
        SCOPED_TRACE(size);
        const IconImage icon = DrawAppIcon(size);
        ASSERT_EQ(icon.size, size);
        ASSERT_EQ(icon.rgba.size(), size_t(size) * size_t(size) * 4);

        // Transparent corners, and fully transparent pixels carry no colour
        // (so scaling them never bleeds a dark fringe).
        for (const auto& [u, v] : {std::pair{0.0, 0.0}, {0.99, 0.0}, {0.0, 0.99}, {0.99, 0.99}}) {
            const Pixel corner = At(icon, u, v);
            EXPECT_EQ(corner.a, 0);
            EXPECT_EQ(corner.r + corner.g + corner.b, 0);
        }
        // The mark: the ring's top and the play triangle's middle are white.
        EXPECT_TRUE(IsWhite(At(icon, 0.48, 0.23)));
        EXPECT_TRUE(IsWhite(At(icon, 0.49, 0.48)));
        if (size >= 32) {
            // Between ring and triangle the tile shows through.
            EXPECT_FALSE(IsWhite(At(icon, 0.31, 0.48)));
            EXPECT_EQ(At(icon, 0.31, 0.48).a, 255);
        }
        // Deep blue at the top left, turning teal towards the bottom right.
        const Pixel blue = At(icon, 0.2, 0.2);
        const Pixel teal = At(icon, 0.9, 0.55);
        EXPECT_EQ(blue.a, 255);
        EXPECT_EQ(teal.a, 255);
        EXPECT_GT(blue.b, blue.g + 40);
        EXPECT_GT(teal.g, blue.g + 60);
        EXPECT_LT(teal.r, 60);
    }
}

TEST(AppIconTest, TileEdgeIsAntiAliased) {
    const IconImage icon = DrawAppIcon(256);
    // Along the middle row the alpha rises from 0 to 255 through values in
    // between, and never falls back on the way in.
    int partial = 0;
    int previous = 0;
    for (int x = 0; x < 40; ++x) {
        const int alpha = icon.rgba[(size_t(128) * 256 + size_t(x)) * 4 + 3];
        EXPECT_GE(alpha, previous) << "x " << x;
        partial += alpha > 0 && alpha < 255 ? 1 : 0;
        previous = alpha;
    }
    EXPECT_EQ(previous, 255);
    EXPECT_GE(partial, 1);
}

TEST(AppIconTest, DegenerateSizeStillGivesAnImage) {
    const IconImage icon = DrawAppIcon(0);
    EXPECT_EQ(icon.size, 1);
    EXPECT_EQ(icon.rgba.size(), 4u);
}

TEST(AppIconTest, SetOnAWindow) {
    EXPECT_FALSE(SetWindowIcon(nullptr));
    SDL_Window* window = SDL_CreateWindow("icon", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    EXPECT_TRUE(SetWindowIcon(window));
    SDL_DestroyWindow(window);
}

}  // namespace
}  // namespace hexar::platform
