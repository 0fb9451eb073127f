#include "h264/picture_hash.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace hexar::h264 {
namespace {

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

// One multiply and rotate per eight samples.
uint64_t Mix(uint64_t hash, uint64_t word) {
    hash ^= word;
    hash *= kMultiplier;
    return (hash << 31) | (hash >> 33);
}

uint64_t LoadWord(const uint8_t* samples) {
    uint64_t word;
    std::memcpy(&word, samples, sizeof(word));
    return word;
}

// Four lanes take 32 samples a step, each its own chain of multiplies, so the
// processor overlaps them: a 1080p picture costs about a quarter of a
// millisecond, little enough to digest every picture while the log is on.
// The lanes fold into the running hash at the end of each row.
uint64_t HashPlane(uint64_t hash, PlaneSamples plane, int width, int height) {
    hash = Mix(hash, (uint64_t(uint32_t(width)) << 32) | uint32_t(height));
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = plane.data + y * plane.stride;
        uint64_t lanes[4] = {hash, hash ^ 1, hash ^ 2, hash ^ 3};
        int x = 0;
        for (; x + 32 <= width; x += 32) {
            for (int lane = 0; lane < 4; ++lane) {
                lanes[lane] = Mix(lanes[lane], LoadWord(row + x + 8 * lane));
            }
        }
        for (; x + 8 <= width; x += 8) {
            lanes[0] = Mix(lanes[0], LoadWord(row + x));
        }
        if (x < width) {
            uint64_t word = 0;
            std::memcpy(&word, row + x, size_t(width - x));
            lanes[0] = Mix(lanes[0], word ^ (uint64_t(width - x) << 56));
        }
        for (uint64_t lane : lanes) {
            hash = Mix(hash, lane);
        }
    }
    return hash;
}

}  // namespace

uint64_t HashPicture(PlaneSamples luma, PlaneSamples cb, PlaneSamples cr, int width, int height) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    uint64_t hash = kMultiplier;
    hash = HashPlane(hash, luma, width, height);
    hash = HashPlane(hash, cb, chromaWidth, chromaHeight);
    hash = HashPlane(hash, cr, chromaWidth, chromaHeight);
    // A final avalanche, so that pictures differing in one sample differ in
    // about half the digest's bits.
    hash ^= hash >> 29;
    hash *= 0xBF58476D1CE4E5B9ull;
    hash ^= hash >> 32;
    return hash;
}

uint64_t HashPicture(const PictureView& picture, int width, int height) {
    return HashPicture({picture.luma.data, picture.luma.stride},
                       {picture.cb.data, picture.cb.stride}, {picture.cr.data, picture.cr.stride},
                       width, height);
}

std::string PictureHashText(uint64_t hash) {
    char text[17];
    std::snprintf(text, sizeof(text), "%016" PRIx64, hash);
    return text;
}

}  // namespace hexar::h264
