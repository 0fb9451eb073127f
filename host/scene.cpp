#include "scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "host/h264_stream_writer.h"

namespace qorvan::host {
namespace {

// 3x5 digits, one row of three bits (left bit first) per entry.
constexpr uint8_t kDigitFont[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

constexpr uint8_t kBlack[3] = {0, 0, 0};
constexpr uint8_t kWhite[3] = {255, 255, 255};
constexpr uint8_t kRectColours[3][3] = {{230, 40, 40}, {40, 200, 60}, {50, 90, 230}};

// RenderI420's bands: 16 rows of a 1920-pixel picture are 90 KiB of RGB,
// which stays in the cache from drawing to converting.
constexpr int64_t kBandRows = 16;
// The picture code lies within this many rows of the bottom edge (blocks
// of at most 16 rows, its upper row four blocks up: protocol/picture_code.h).
constexpr int64_t kPictureCodeRows = 64;

// The background's rows are drawn as another row plus a pattern of this
// many bytes (16 pixels): `periods` of it into `out`, in bytes that wrap.
// Separate arrays, which lets the compiler add 16 bytes at a time.
constexpr size_t kBackgroundPeriod = 48;
void AddPeriodically(uint8_t* __restrict out, const uint8_t* __restrict in,
                     const uint8_t* __restrict pattern, size_t periods) {
    for (size_t period = 0; period < periods; ++period) {
        for (size_t k = 0; k < kBackgroundPeriod; ++k) {
            out[kBackgroundPeriod * period + k] =
                uint8_t(in[kBackgroundPeriod * period + k] + pattern[k]);
        }
    }
}

// Back and forth over [0, range]: a position that bounces off both ends.
int64_t Bounce(int64_t t, int64_t range) {
    if (range <= 0) {
        return 0;
    }
    const int64_t m = t % (2 * range);
    return m <= range ? m : 2 * range - m;
}

}  // namespace

Scene::Scene(uint32_t width, uint32_t height)
    : width_(width), height_(height), redRamp_(width), greenRamp_(height) {
    for (uint32_t x = 0; x < width_; ++x) {
        redRamp_[x] = uint8_t(width_ > 1 ? x * 255 / (width_ - 1) : 0);
    }
    for (uint32_t y = 0; y < height_; ++y) {
        greenRamp_[y] = uint8_t(height_ > 1 ? y * 255 / (height_ - 1) : 0);
    }
}

std::vector<uint8_t> Scene::Render(uint64_t frameNumber, const hexar::InputCode& input) const {
    std::vector<uint8_t> rgb(FrameBytes());
    Render(frameNumber, rgb.data(), input);
    return rgb;
}

void Scene::Render(uint64_t frameNumber, uint8_t* rgb, const hexar::InputCode& input) const {
    if (width_ == 0 || height_ == 0) {
        return;
    }
    DrawBand(frameNumber, {rgb, 0, int64_t(height_)});
    hexar::DrawPictureCode(rgb, width_, height_, uint32_t(frameNumber), input);
}

void Scene::RenderI420(uint64_t frameNumber, uint8_t* y, uint8_t* u, uint8_t* v,
                       const hexar::InputCode& input) {
    if (width_ == 0 || height_ == 0) {
        return;
    }
    const size_t rowBytes = size_t(width_) * 3;
    if (bandRows_.empty()) {
        bandRows_.resize(rowBytes * kBandRows);
        codeRows_.reset(new uint8_t[rowBytes * height_]);
    }
    const int64_t height = height_;
    const int64_t codeTop = std::max<int64_t>(0, height - kPictureCodeRows);
    for (int64_t top = 0; top < height;) {
        const bool codeBand = top >= codeTop;
        const int64_t bottom = codeBand ? height : std::min(top + kBandRows, codeTop);
        uint8_t* rows = codeBand ? codeRows_.get() + size_t(top) * rowBytes : bandRows_.data();
        DrawBand(frameNumber, {rows, top, bottom});
        if (codeBand) {
            hexar::DrawPictureCode(codeRows_.get(), width_, height_, uint32_t(frameNumber), input);
        }
        const size_t chromaOffset = size_t(top / 2) * (width_ / 2);
        ConvertRgbToI420(rows, width_, uint32_t(bottom - top), y + size_t(top) * width_,
                         u + chromaOffset, v + chromaOffset);
        top = bottom;
    }
}

void Scene::DrawBand(uint64_t frameNumber, const Band& band) const {
    DrawBackground(frameNumber, band);
    DrawCheckerboard(band);
    const int64_t w = width_, h = height_;
    const int64_t speed = std::max<int64_t>(1, w / 320);
    const int64_t t = int64_t(frameNumber % (1ull << 40));
    for (int i = 0; i < 3; ++i) {
        const int64_t rw = w / 8 + i * w / 32, rh = h / 8;
        const int64_t x = Bounce(t * speed * (i + 2) + i * w / 3, w - rw);
        const int64_t y = Bounce(t * speed * (3 - i) + i * h / 4, h - rh);
        FillRect(band, x, y, rw, rh, kRectColours[i]);
    }
    DrawDisc(frameNumber, band);
    DrawCounter(frameNumber, band);
}

// Red runs left to right and scrolls (with a hard edge where it wraps), green
// runs top to bottom, blue steps down the rows and moves.
void Scene::DrawBackground(uint64_t frameNumber, const Band& band) const {
    if (band.top >= band.bottom) {
        return;
    }
    const auto green = [&](int64_t y) { return greenRamp_[size_t(y)]; };
    const auto blue = [&](int64_t y) { return uint8_t((uint64_t(y) + frameNumber * 3) & 255); };
    // The band's first row pixel by pixel.
    const uint32_t shift = uint32_t((frameNumber * 4) % width_);
    uint8_t* first = Pixel(band, 0, band.top);
    uint8_t* p = first;
    for (uint32_t x = 0; x < width_; ++x, p += 3) {
        p[0] = redRamp_[x < width_ - shift ? x + shift : x - (width_ - shift)];
        p[1] = green(band.top);
        p[2] = blue(band.top);
    }
    // Every other row is the first with its own green and blue: the first
    // plus (0, green step, blue step) in bytes that wrap.
    const size_t rowBytes = size_t(width_) * 3;
    const size_t wholePeriods = rowBytes / kBackgroundPeriod;
    for (int64_t y = band.top + 1; y < band.bottom; ++y) {
        uint8_t step[kBackgroundPeriod];
        for (size_t k = 0; k < kBackgroundPeriod; k += 3) {
            step[k] = 0;
            step[k + 1] = uint8_t(green(y) - green(band.top));
            step[k + 2] = uint8_t(blue(y) - blue(band.top));
        }
        uint8_t* row = Pixel(band, 0, y);
        AddPeriodically(row, first, step, wholePeriods);
        for (size_t i = wholePeriods * kBackgroundPeriod; i < rowBytes; ++i) {
            row[i] = uint8_t(first[i] + step[i % kBackgroundPeriod]);
        }
    }
}

void Scene::FillRect(const Band& band, int64_t x, int64_t y, int64_t w, int64_t h,
                     const uint8_t* colour) const {
    const int64_t left = std::max<int64_t>(0, x), right = std::min<int64_t>(width_, x + w);
    const int64_t top = std::max(band.top, y), bottom = std::min(band.bottom, y + h);
    for (int64_t row = top; row < bottom; ++row) {
        uint8_t* p = Pixel(band, left, row);
        for (int64_t col = left; col < right; ++col) {
            p[0] = colour[0];
            p[1] = colour[1];
            p[2] = colour[2];
            p += 3;
        }
    }
}

// A fixed black and white board: the hardest edges a codec gets to keep.
void Scene::DrawCheckerboard(const Band& band) const {
    const int64_t square = std::max<int64_t>(2, width_ / 160);
    const int64_t left = int64_t(width_) * 3 / 4, top = int64_t(height_) / 8;
    const int64_t right = std::min<int64_t>(width_, left + width_ / 8);
    const int64_t bottom = std::min<int64_t>(height_, top + height_ / 4);
    for (int64_t y = std::max(top, band.top); y < std::min(bottom, band.bottom); ++y) {
        uint8_t* p = Pixel(band, left, y);
        uint8_t value = ((y - top) / square) & 1 ? 255 : 0;
        int64_t leftInSquare = square;
        for (int64_t x = left; x < right; ++x) {
            p[0] = p[1] = p[2] = value;
            p += 3;
            if (--leftInSquare == 0) {
                value = uint8_t(255 - value);
                leftInSquare = square;
            }
        }
    }
}

// A yellow disc, brightest along its middle row, travelling around.
void Scene::DrawDisc(uint64_t frameNumber, const Band& band) const {
    const int64_t w = width_, h = height_;
    const int64_t radius = std::max<int64_t>(1, std::min(w, h) / 8);
    const int64_t speed = std::max<int64_t>(1, w / 640);
    const int64_t t = int64_t(frameNumber % (1ull << 40));
    const int64_t cx = radius + Bounce(t * 3 * speed + w / 2, w - 2 * radius);
    const int64_t cy = radius + Bounce(t * 2 * speed + h / 3, h - 2 * radius);
    for (int64_t dy = -radius; dy <= radius; ++dy) {
        const int64_t y = cy + dy;
        if (y < band.top || y >= band.bottom) {
            continue;
        }
        const int64_t half = int64_t(std::sqrt(double(radius * radius - dy * dy)));
        const uint8_t shade = uint8_t(255 - std::abs(dy) * 160 / radius);
        const uint8_t colour[3] = {shade, uint8_t(shade * 7 / 8), 40};
        FillRect(band, cx - half, y, 2 * half + 1, 1, colour);
    }
}

// The frame number in white 3x5 digits on a black box, top left.
void Scene::DrawCounter(uint64_t frameNumber, const Band& band) const {
    const int64_t scale = std::max<int64_t>(1, height_ / 90);
    if (band.top >= 8 * scale) {
        return;  // the counter's box lies above the band
    }
    const std::string digits = std::to_string(frameNumber);
    const int64_t left = 2 * scale, top = 2 * scale;
    FillRect(band, left - scale, top - scale, int64_t(digits.size()) * 4 * scale + scale, 7 * scale,
             kBlack);
    for (size_t i = 0; i < digits.size(); ++i) {
        const auto& glyph = kDigitFont[digits[i] - '0'];
        const int64_t x0 = left + int64_t(i) * 4 * scale;
        for (int row = 0; row < 5; ++row) {
            for (int col = 0; col < 3; ++col) {
                if ((glyph[row] >> (2 - col)) & 1) {
                    FillRect(band, x0 + col * scale, top + row * scale, scale, scale, kWhite);
                }
            }
        }
    }
}

std::optional<uint32_t> Scene::ReadFrameCode(const uint8_t* pixels, uint32_t width, uint32_t height,
                                             int channels) {
    if (channels != 3 && channels != 4) {
        return std::nullopt;
    }
    return hexar::ReadFrameCode({pixels, width, height, channels, false});
}

}  // namespace qorvan::host
