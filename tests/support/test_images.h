#pragma once

#include <cstdint>
#include <vector>

#include "video/frame_record.h"

namespace hexar::test {

// A picture made at test time: width x height pixels of `channels` bytes
// (1 grey, 3 RGB or 4 RGBA), top row first.
struct TestImage {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 3;
    std::vector<uint8_t> samples;

    // R, G, B, A of a pixel as a decoder to RGBA should give it.
    void ExpectedRgba(uint32_t x, uint32_t y, uint8_t out[4]) const;
};

// Smooth colour (or grey) ramps that JPEG keeps within a few levels.
TestImage MakeGradient(uint32_t width, uint32_t height, int channels);
TestImage MakeSolid(uint32_t width, uint32_t height, int channels, uint8_t value);

struct JpegOptions {
    int quality = 95;
    bool progressive = false;
    // Progressive only: one scan per coefficient, component and bit step, far
    // more scans than any encoder writes.
    bool hugeScanScript = false;
};
std::vector<uint8_t> EncodeJpeg(const TestImage& image, const JpegOptions& options = {});

std::vector<uint8_t> EncodePng(const TestImage& image);
std::vector<uint8_t> EncodeBmp(const TestImage& image);

// Overwrites the picture size in a JPEG's frame header (SOF marker).
void PatchJpegSize(std::vector<uint8_t>& jpeg, uint16_t width, uint16_t height);
// Overwrites the picture size in a PNG's IHDR chunk.
void PatchPngSize(std::vector<uint8_t>& png, uint32_t width, uint32_t height);

// Puts `payload` into the record as the render connection would.
void LoadPayload(FrameRecord& frame, const std::vector<uint8_t>& payload);

// The largest difference between the decoded pixels and the image, over all
// four channels; 255 when the frame does not hold the image's size.
int MaxPixelDifference(const FrameRecord& frame, const TestImage& image);

}  // namespace hexar::test
