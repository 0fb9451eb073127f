#pragma once

// A 64-bit digest of a 4:2:0 picture's visible samples, the same for any
// row stride and grid padding: the host digests its encoder's reconstructed
// picture, the client the picture it decoded, and the two logs are compared
// frame by frame. Not a cryptographic hash; it only has to tell two pictures
// apart.

#include <cstddef>
#include <cstdint>
#include <string>

#include "h264/picture.h"

namespace hexar::h264 {

// The visible part of one plane: `width` x `height` samples, rows `stride`
// bytes apart.
struct PlaneSamples {
    const uint8_t* data = nullptr;
    ptrdiff_t stride = 0;
};

// Digest of a `width` x `height` picture: the luma plane, then Cb and Cr of
// ceil(width / 2) x ceil(height / 2) samples each.
uint64_t HashPicture(PlaneSamples luma, PlaneSamples cb, PlaneSamples cr, int width, int height);

// The same for a decoded picture, cropped to `width` x `height`.
uint64_t HashPicture(const PictureView& picture, int width, int height);

// The digest as the frame logs write it: 16 lower-case hexadecimal digits.
std::string PictureHashText(uint64_t hash);

}  // namespace hexar::h264
