#include "platform/app_icon.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace hexar::platform {
namespace {

// The mark is described by signed distance functions in icon units (0..1
// across the image): negative inside a shape, positive outside. Scaling the
// distance to pixels and clamping gives each pixel its coverage, which is what
// keeps the edges smooth at 16 px as well as at 256 px.

struct Vec2 {
    double x, y;
};

Vec2 operator-(Vec2 a, Vec2 b) {
    return {a.x - b.x, a.y - b.y};
}
Vec2 operator*(Vec2 a, double s) {
    return {a.x * s, a.y * s};
}
double Dot(Vec2 a, Vec2 b) {
    return a.x * b.x + a.y * b.y;
}
double Length(Vec2 a) {
    return std::sqrt(Dot(a, a));
}
double Cross(Vec2 a, Vec2 b) {
    return a.x * b.y - a.y * b.x;
}

double RoundedSquareDistance(Vec2 p, Vec2 centre, double halfSide, double cornerRadius) {
    const double inner = halfSide - cornerRadius;
    const double qx = std::abs(p.x - centre.x) - inner;
    const double qy = std::abs(p.y - centre.y) - inner;
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - cornerRadius;
}

double RingDistance(Vec2 p, Vec2 centre, double radius, double halfThickness) {
    return std::abs(Length(p - centre) - radius) - halfThickness;
}

double CapsuleDistance(Vec2 p, Vec2 a, Vec2 b, double halfThickness) {
    const Vec2 pa = p - a;
    const Vec2 ba = b - a;
    const double h = std::clamp(Dot(pa, ba) / Dot(ba, ba), 0.0, 1.0);
    return Length(pa - ba * h) - halfThickness;
}

double SegmentDistance(Vec2 p, Vec2 a, Vec2 b) {
    return CapsuleDistance(p, a, b, 0.0);
}

// Distance to a filled triangle: the distance to its nearest edge, negative
// when the point lies on the inner side of all three.
double TriangleDistance(Vec2 p, Vec2 a, Vec2 b, Vec2 c) {
    const double edge =
        std::min({SegmentDistance(p, a, b), SegmentDistance(p, b, c), SegmentDistance(p, c, a)});
    const double orientation = Cross(b - a, c - a);
    const bool inside = Cross(b - a, p - a) * orientation >= 0 &&
                        Cross(c - b, p - b) * orientation >= 0 &&
                        Cross(a - c, p - c) * orientation >= 0;
    return inside ? -edge : edge;
}

double Coverage(double distance, double pixelsPerUnit) {
    return std::clamp(0.5 - distance * pixelsPerUnit, 0.0, 1.0);
}

double Mix(double a, double b, double t) {
    return a + (b - a) * t;
}

// Gradient ends: a deep blue at the top left, a teal at the bottom right.
constexpr double kDeepBlue[3] = {16, 42, 122};
constexpr double kTeal[3] = {0, 172, 152};

constexpr Vec2 kCentre{0.5, 0.5};
constexpr double kTileHalfSide = 0.46;  // a small margin, as desktop icons have
constexpr double kTileCorner = 0.2;

constexpr Vec2 kRingCentre{0.48, 0.48};
constexpr double kRingRadius = 0.25;
constexpr double kStrokeHalf = 0.055;
// The tail leaves the ring towards the bottom right, as in a "Q".
constexpr Vec2 kTailStart{0.60, 0.70};
constexpr Vec2 kTailEnd{0.80, 0.80};
// Pointing right, shifted a little right of the ring's centre so it looks centred.
constexpr Vec2 kPlayA{0.415, 0.365};
constexpr Vec2 kPlayB{0.415, 0.595};
constexpr Vec2 kPlayC{0.615, 0.48};
constexpr double kPlayRounding = 0.012;

constexpr int kWindowIconSize = 64;

}  // namespace

IconImage DrawAppIcon(int size) {
    IconImage image;
    image.size = std::max(size, 1);
    image.rgba.resize(size_t(image.size) * size_t(image.size) * 4);
    const double pixelsPerUnit = image.size;
    for (int y = 0; y < image.size; ++y) {
        for (int x = 0; x < image.size; ++x) {
            const Vec2 p{(x + 0.5) / pixelsPerUnit, (y + 0.5) / pixelsPerUnit};
            const double tile = Coverage(
                RoundedSquareDistance(p, kCentre, kTileHalfSide, kTileCorner), pixelsPerUnit);
            const double markDistance =
                std::min({RingDistance(p, kRingCentre, kRingRadius, kStrokeHalf),
                          CapsuleDistance(p, kTailStart, kTailEnd, kStrokeHalf),
                          TriangleDistance(p, kPlayA, kPlayB, kPlayC) - kPlayRounding});
            const double mark = Coverage(markDistance, pixelsPerUnit);
            const double t = std::clamp((p.x + p.y) * 0.5, 0.0, 1.0);

            uint8_t* out = &image.rgba[(size_t(y) * size_t(image.size) + size_t(x)) * 4];
            for (int channel = 0; channel < 3; ++channel) {
                const double background = Mix(kDeepBlue[channel], kTeal[channel], t);
                out[channel] = uint8_t(std::lround(Mix(background, 255.0, mark)));
            }
            out[3] = uint8_t(std::lround(tile * 255.0));
            if (out[3] == 0) {
                out[0] = out[1] = out[2] = 0;
            }
        }
    }
    return image;
}

bool SetWindowIcon(SDL_Window* window) {
    if (window == nullptr) {
        return false;
    }
    IconImage icon = DrawAppIcon(kWindowIconSize);
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        icon.rgba.data(), icon.size, icon.size, 32, icon.size * 4, SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr) {
        return false;
    }
    // SDL copies the pixels into the window system's property.
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
    return true;
}

}  // namespace hexar::platform
