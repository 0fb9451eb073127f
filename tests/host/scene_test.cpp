// The synthetic scene: the same frame every time, motion between frames, a
// frame code that survives JPEG, and the same picture drawn in 4:2:0.

#include "host/scene.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/h264_stream_writer.h"
#include "host/jpeg_encoder.h"
#include "stream_test_client.h"

namespace qorvan::host {
namespace {

TEST(SceneTest, AFrameDependsOnlyOnItsNumber) {
    const Scene first(320, 240), second(320, 240);
    EXPECT_EQ(first.Render(17), second.Render(17));
    EXPECT_EQ(first.Render(17), first.Render(17));
    EXPECT_NE(first.Render(17), first.Render(18));
    EXPECT_EQ(first.Render(0).size(), 320u * 240u * 3u);
}

// The pictures as the scene drew them pixel by pixel, before its drawing was
// made faster: streams, clips and the tests that decode them are made of
// these bytes. A change to the scene on purpose updates the digests.
TEST(SceneTest, ThePictureKeepsItsBytes) {
    struct Case {
        uint32_t width, height;
        uint64_t digest;
    };
    for (const Case c : {Case{1920, 1080, 0x14ce7d4b3a279802}, Case{640, 362, 0xfdd977063554e963},
                         Case{33, 17, 0x888199c7c84c046b}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const Scene scene(c.width, c.height);
        uint64_t digest = 1469598103934665603ull;  // FNV-1a over the pictures
        for (const uint64_t frame :
             {0ull, 1ull, 7ull, 100ull, 479ull, 480ull, 1000ull, 12345ull, 0xABCDEull}) {
            for (const uint8_t byte :
                 scene.Render(frame, {uint32_t(frame * 3 + 1), frame % 2 == 1})) {
                digest = (digest ^ byte) * 1099511628211ull;
            }
        }
        EXPECT_EQ(digest, c.digest);
    }
}

TEST(SceneTest, TheFrameCodeReadsBackFromThePixels) {
    struct Case {
        uint32_t width, height;
    };
    for (const Case size : {Case{1280, 720}, Case{1920, 1080}, Case{320, 240}, Case{100, 60}}) {
        const Scene scene(size.width, size.height);
        for (const uint64_t frame : {0ull, 1ull, 2ull, 0xABCDEull, (1ull << 24) + 5}) {
            SCOPED_TRACE(testing::Message()
                         << size.width << "x" << size.height << " frame " << frame);
            const std::vector<uint8_t> rgb = scene.Render(frame);
            EXPECT_EQ(Scene::ReadFrameCode(rgb.data(), size.width, size.height, 3),
                      uint32_t(frame & 0xFFFFFF));
            const std::vector<uint8_t> jpeg = EncodeJpeg(rgb.data(), size.width, size.height, 85);
            const auto decoded = stream_test::DecodeJpeg(jpeg);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->width, size.width);
            EXPECT_EQ(decoded->height, size.height);
            EXPECT_EQ(Scene::ReadFrameCode(decoded->rgb.data(), size.width, size.height, 3),
                      uint32_t(frame & 0xFFFFFF));
        }
    }
}

// The render server encodes the scene drawn straight into 4:2:0, band by
// band; it must be the picture drawn whole and converted, to the byte, or
// the pictures tests and the client read back would change. Sizes whose
// bottom band (the one with the picture code) starts off the band grid, a
// picture shorter than that band, the counter and moving shapes crossing
// band edges (frames far apart), and one Scene drawing several frames.
TEST(SceneTest, DrawingIn420IsTheRgbPictureConverted) {
    struct Case {
        uint32_t width, height;
    };
    for (const Case size :
         {Case{1920, 1080}, Case{1280, 720}, Case{640, 362}, Case{100, 60}, Case{16, 16}}) {
        Scene scene(size.width, size.height);
        const size_t luma = size_t(size.width) * size.height;
        for (const uint64_t frame : {0ull, 7ull, 123ull, 0xABCDEull}) {
            SCOPED_TRACE(testing::Message()
                         << size.width << "x" << size.height << " frame " << frame);
            const hexar::InputCode input{uint32_t(frame * 3 + 1), frame % 2 == 1};
            const std::vector<uint8_t> rgb = scene.Render(frame, input);
            std::vector<uint8_t> expected(luma * 3 / 2), planes(luma * 3 / 2, 0x5A);
            ConvertRgbToI420(rgb.data(), size.width, size.height, expected.data(),
                             expected.data() + luma, expected.data() + luma * 5 / 4);
            scene.RenderI420(frame, planes.data(), planes.data() + luma,
                             planes.data() + luma * 5 / 4, input);
            ASSERT_EQ(planes, expected);
        }
    }
}

TEST(SceneTest, AnotherPictureHasNoFrameCode) {
    std::vector<uint8_t> grey(320 * 240 * 4, 128);
    EXPECT_FALSE(Scene::ReadFrameCode(grey.data(), 320, 240, 4));
    const Scene tiny(16, 16);
    const std::vector<uint8_t> rgb = tiny.Render(3);
    EXPECT_FALSE(Scene::ReadFrameCode(rgb.data(), 16, 16, 3));
}

}  // namespace
}  // namespace qorvan::host
