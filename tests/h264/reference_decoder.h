#pragma once

// libavcodec as the reference decoder the stream is checked against.

#include <cstdint>
#include <string>
#include <vector>

#include "h264/picture.h"

namespace hexar::h264::testing {

// One decoded picture: Y, Cb and Cr planes cropped to the picture size,
// rows without padding.
struct DecodedPicture {
    std::vector<uint8_t> planes[3];
};

// Decodes Annex B access units with libavcodec (one packet each, one
// thread, errors fatal) and returns every output picture. Test expectations
// fail when libavcodec reports an error or a picture of another size.
// `skipLoopFilter` gives the pictures before deblocking.
std::vector<DecodedPicture> DecodeWithLibavcodec(
    const std::vector<std::vector<uint8_t>>& accessUnits, uint32_t width, uint32_t height,
    bool skipLoopFilter = false);

// The first sample where our planes differ from `expected`, as text; empty
// when they match.
std::string FirstDifference(const PictureView& picture, const DecodedPicture& expected, int width,
                            int height);

// The same for packed output (Y, Cb, Cr, 255 per pixel, chroma repeated
// over 2 x 2 pixels).
std::string FirstPackedDifference(const uint8_t* output, const DecodedPicture& expected, int width,
                                  int height);

}  // namespace hexar::h264::testing
