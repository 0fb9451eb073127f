#pragma once

// The synthetic animated picture the render server streams: a moving colour
// gradient, bouncing rectangles and a disc, a fixed checkerboard, the frame
// number in big digits and, along the bottom edge, the frame number and the
// game's input state as rows of black and white blocks that a test or the
// client can read back from a decoded frame (protocol/picture_code.h). A frame
// depends only on its number, the input state and the size.

#include <cstddef>
#include <cstdint>
#include <memory>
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

    // The same frame as 8-bit 4:2:0 planes: byte for byte what Render then
    // ConvertRgbToI420 (h264_stream_writer.h) give, for an even width and
    // height. The RGB picture is drawn a band of rows at a time and each
    // band converted while it is still in the cache, so the whole RGB
    // picture is never written out and read back. Rows of `width` bytes in
    // `y`, of width / 2 in `u` and `v`.
    void RenderI420(uint64_t frameNumber, uint8_t* y, uint8_t* u, uint8_t* v,
                    const hexar::InputCode& input = {});

    // The frame number's code read from a decoded picture of this size
    // (`channels` 3 for RGB or 4 for RGBA), or nothing when the markers
    // around it are not where they belong (or the picture is too small to
    // carry it).
    static std::optional<uint32_t> ReadFrameCode(const uint8_t* pixels, uint32_t width,
                                                 uint32_t height, int channels);

private:
    // Rows [top, bottom) of the picture, the first of them at `rows`: what a
    // drawing call may touch.
    struct Band {
        uint8_t* rows;
        int64_t top;
        int64_t bottom;
    };
    uint8_t* Pixel(const Band& band, int64_t x, int64_t y) const {
        return band.rows + (size_t(y - band.top) * width_ + size_t(x)) * 3;
    }

    // Everything but the picture code, within `band`.
    void DrawBand(uint64_t frameNumber, const Band& band) const;
    void DrawBackground(uint64_t frameNumber, const Band& band) const;
    void FillRect(const Band& band, int64_t x, int64_t y, int64_t w, int64_t h,
                  const uint8_t* colour) const;
    void DrawCheckerboard(const Band& band) const;
    void DrawDisc(uint64_t frameNumber, const Band& band) const;
    void DrawCounter(uint64_t frameNumber, const Band& band) const;

    uint32_t width_;
    uint32_t height_;
    std::vector<uint8_t> redRamp_;    // per column
    std::vector<uint8_t> greenRamp_;  // per row
    // RenderI420's RGB rows: one band at a time, and a picture-sized
    // buffer of which only the rows from the picture code's band down are
    // drawn (the code is drawn by whole-picture coordinates). Not
    // value-initialised: pages never written are never touched.
    std::vector<uint8_t> bandRows_;
    std::unique_ptr<uint8_t[]> codeRows_;
};

}  // namespace qorvan::host
