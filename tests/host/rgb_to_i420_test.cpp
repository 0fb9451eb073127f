// The RGB to 4:2:0 conversion the encoder's pictures go through: its
// sixteen-pixel path must give the bytes of the pixel-pair loop, for every
// value a channel can take and at every width (whole blocks, a tail of
// pairs, narrower than one block).

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/h264_stream_writer.h"

namespace qorvan::host {
namespace {

struct Planes {
    std::vector<uint8_t> bytes;
    bool operator==(const Planes&) const = default;
};

Planes Convert(bool scalar, const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height) {
    const size_t luma = size_t(width) * height;
    Planes planes{std::vector<uint8_t>(luma * 3 / 2, 0x5A)};
    uint8_t* y = planes.bytes.data();
    (scalar ? ConvertRgbToI420Scalar : ConvertRgbToI420)(rgb.data(), width, height, y, y + luma,
                                                         y + luma * 5 / 4);
    return planes;
}

TEST(RgbToI420Test, EveryPathGivesTheSameBytes) {
    struct Case {
        const char* picture;
        uint32_t width, height;
    };
    for (const Case c : {Case{"noise", 1920, 8}, Case{"noise", 34, 6}, Case{"noise", 14, 4},
                         Case{"noise", 2, 2}, Case{"extremes", 48, 4}, Case{"ramps", 256, 2}}) {
        SCOPED_TRACE(testing::Message() << c.picture << " " << c.width << "x" << c.height);
        std::vector<uint8_t> rgb(size_t(c.width) * c.height * 3);
        uint32_t state = 12345;
        for (size_t i = 0; i < rgb.size(); ++i) {
            const std::string_view picture = c.picture;
            if (picture == "noise") {
                state = state * 1664525u + 1013904223u;
                rgb[i] = uint8_t(state >> 24);
            } else if (picture == "extremes") {
                // Pixels and channels each 0 or 255, in every mix.
                rgb[i] = ((i * 7 / 3) ^ (i / 5)) & 1 ? 255 : 0;
            } else {
                // Each channel through all 256 values, out of step.
                const size_t pixel = i / 3, channel = i % 3;
                rgb[i] = uint8_t(pixel * (channel + 1) + 85 * channel);
            }
        }
        EXPECT_EQ(Convert(false, rgb, c.width, c.height), Convert(true, rgb, c.width, c.height));
    }
}

}  // namespace
}  // namespace qorvan::host
