#pragma once

// The marks the host's synthetic scene draws along the bottom edge of its
// pictures, so that a test, a benchmark or the client can tell from a decoded
// picture which frame it is and which input had reached the game when it was
// drawn. Two rows of black and white blocks, one block above the bottom edge:
//
//   bottom row: white, the frame number (24 bits, least significant first), black
//   the row two blocks above: white, black, the number of the last input record
//     the game server had received (24 bits), the key marker (flips with every
//     key press), a 6-bit check of both, black, white
//
// A picture that does not come from the scene (a real game) almost never
// passes the marker blocks and the check, so it is read as carrying nothing.

#include <cstdint>
#include <optional>

namespace hexar {

// Numbers are carried modulo 2^kPictureCodeBits.
inline constexpr int kPictureCodeBits = 24;
inline constexpr uint32_t kPictureCodeMask = (1u << kPictureCodeBits) - 1;

struct InputCode {
    uint32_t lastRecord = 0;  // modulo 2^24
    bool keyMarker = false;
    bool operator==(const InputCode&) const = default;
};

// A decoded picture as the code is read from it: `bytesPerPixel` bytes a
// pixel, rows `width` pixels apart. With `lumaFirst` the first byte of a
// pixel is its luma (Y, Cb, Cr pictures); otherwise the first three bytes are
// red, green and blue in either order.
struct PicturePixels {
    const uint8_t* pixels = nullptr;
    uint32_t width = 0, height = 0;
    int bytesPerPixel = 3;
    bool lumaFirst = false;
};

// Draws the frame number and, when given, the input code into an RGB picture
// (3 bytes a pixel, top row first). A picture too small for a row gets none.
void DrawPictureCode(uint8_t* rgb, uint32_t width, uint32_t height, uint32_t frameNumber,
                     const std::optional<InputCode>& input);

// The frame number, or nothing when the bottom row's markers are not there.
std::optional<uint32_t> ReadFrameCode(const PicturePixels& picture);

// The input code, or nothing when either row's markers or the check do not
// hold. Reads the marker blocks first: a picture without the code costs a
// handful of blocks.
std::optional<InputCode> ReadInputCode(const PicturePixels& picture);

}  // namespace hexar
