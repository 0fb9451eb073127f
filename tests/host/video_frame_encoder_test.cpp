// The render server's picture coding: each H.264 payload carries the digest
// of the encoder's reconstructed picture, and the client's own decoder,
// given the payloads in order, shows exactly that picture; JPEG pictures
// carry none.

#include "host/video_frame_encoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "h264/decoder.h"
#include "h264/picture_hash.h"
#include "host/scene.h"

namespace qorvan::host {
namespace {

constexpr int kFrames = 12;

StreamingOptions H264Options(uint16_t width, uint16_t height, int threads) {
    StreamingOptions options;
    options.video = VideoFormat::H264;
    options.width = width;
    options.height = height;
    options.fps = 30;
    options.keyframeInterval = 5;  // IDR and P pictures both
    options.encoderThreads = threads;
    return options;
}

// The host's scene, frame by frame, through the render server's encoder;
// with frame threads a picture comes out some calls after its frame.
std::vector<EncodedVideoFrame> EncodeScene(const StreamingOptions& options, int frames) {
    std::string error;
    const std::unique_ptr<VideoFrameEncoder> encoder = CreateVideoFrameEncoder(options, &error);
    EXPECT_TRUE(encoder) << error;
    std::vector<EncodedVideoFrame> encoded;
    if (!encoder) {
        return encoded;
    }
    const Scene scene(options.width, options.height);
    for (int frame = 0; frame < frames + options.encoderThreads - 1; ++frame) {
        std::optional<EncodedVideoFrame> picture =
            encoder->Encode(scene.Render(uint64_t(frame)).data(), &error);
        EXPECT_TRUE(picture) << error;
        if (picture && !picture->payload.empty()) {
            encoded.push_back(std::move(*picture));
        }
    }
    return encoded;
}

struct DigestCase {
    uint16_t width;
    uint16_t height;
    int threads;
};

class VideoFrameEncoderDigestTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(VideoFrameEncoderDigestTest, EachPayloadCarriesTheDigestOfThePictureItDecodesTo) {
    const DigestCase c = GetParam();
    const std::vector<EncodedVideoFrame> frames =
        EncodeScene(H264Options(c.width, c.height, c.threads), kFrames);
    ASSERT_EQ(frames.size(), size_t(kFrames));

    hexar::h264::Decoder decoder(c.width, c.height, 1);
    std::set<uint64_t> digests;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const EncodedVideoFrame& frame = frames[i];
        ASSERT_TRUE(frame.pictureHash);
        EXPECT_EQ(frame.predicted, i % 5 != 0);
        decoder.DecodePicture(frame.payload.data(), frame.payload.size());
        EXPECT_EQ(hexar::h264::PictureHashText(
                      hexar::h264::HashPicture(decoder.DecodedPicture(), c.width, c.height)),
                  hexar::h264::PictureHashText(*frame.pictureHash));
        digests.insert(*frame.pictureHash);
    }
    // The scene moves every frame: a digest repeated would be a stale one.
    EXPECT_EQ(digests.size(), frames.size());
}

// 90 and 180 lines leave the last macroblock row partly outside the
// picture; 200 columns the last macroblock column.
INSTANTIATE_TEST_SUITE_P(SizesAndThreads, VideoFrameEncoderDigestTest,
                         ::testing::Values(DigestCase{320, 180, 1}, DigestCase{200, 90, 1},
                                           DigestCase{320, 180, 3}, DigestCase{200, 90, 3}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height) + "Threads" +
                                    std::to_string(info.param.threads);
                         });

TEST(VideoFrameEncoder, JpegPicturesCarryNoDigest) {
    StreamingOptions options = H264Options(64, 48, 1);
    options.video = VideoFormat::Jpeg;
    const std::vector<EncodedVideoFrame> frames = EncodeScene(options, 2);
    ASSERT_EQ(frames.size(), 2u);
    for (const EncodedVideoFrame& frame : frames) {
        EXPECT_FALSE(frame.pictureHash);
        EXPECT_FALSE(frame.predicted);
    }
}

}  // namespace
}  // namespace qorvan::host
