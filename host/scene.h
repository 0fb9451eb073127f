#pragma once

// The synthetic animated picture the render server streams: a moving colour
// gradient, bouncing rectangles and a disc, a fixed checkerboard, the frame
// number in big digits and, along the bottom edge, the frame number and the
// game's input state as rows of black and white blocks that a test or the
// client can read back from a decoded frame (protocol/picture_code.h). A frame
// depends only on its number, the input state and the size.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/picture_code.h"

namespace qorvan::host {

class Scene {
public:
    Scene(uint32_t width, uint32_t height);

    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    size_t FrameBytes() const { return size_t(width_) * height_ * 3; }

    // Draws frame `frameNumber` as RGB, 3 bytes a pixel, top row first, into
    // FrameBytes() bytes at `rgb`, with `input` the game's input state.
    void Render(uint64_t frameNumber, uint8_t* rgb, const hexar::InputCode& input = {}) const;
    std::vector<uint8_t> Render(uint64_t frameNumber, const hexar::InputCode& input = {}) const;

    // The frame number's code read from a decoded picture of this size
    // (`channels` 3 for RGB or 4 for RGBA), or nothing when the markers
    // around it are not where they belong (or the picture is too small to
    // carry it).
    static std::optional<uint32_t> ReadFrameCode(const uint8_t* pixels, uint32_t width,
                                                 uint32_t height, int channels);

private:
    void DrawBackground(uint64_t frameNumber, uint8_t* rgb) const;
    void FillRect(uint8_t* rgb, int64_t x, int64_t y, int64_t w, int64_t h,
                  const uint8_t* colour) const;
    void DrawCheckerboard(uint8_t* rgb) const;
    void DrawDisc(uint64_t frameNumber, uint8_t* rgb) const;
    void DrawCounter(uint64_t frameNumber, uint8_t* rgb) const;

    uint32_t width_;
    uint32_t height_;
    std::vector<uint8_t> redRamp_;    // per column
    std::vector<uint8_t> greenRamp_;  // per row
};

}  // namespace qorvan::host
