// The decoder must produce exactly libavcodec's pictures for the host's
// stream: every sample of every plane of every picture.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/text_format.h"
#include "h264/annexb.h"
#include "h264/decoder.h"
#include "h264/output_packing.h"
#include "host/h264_stream_writer.h"
#include "host/scene.h"
#include "reference_decoder.h"

namespace hexar::h264 {
namespace {

using qorvan::host::H264StreamSettings;
using qorvan::host::H264StreamWriter;
using RateControl = H264StreamSettings::RateControl;

struct EncodedStream {
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<std::vector<uint8_t>> accessUnits;
};

struct StreamCase {
    uint32_t width;
    uint32_t height;
    int keyframeInterval;
    RateControl rateControl;
    int value;  // QP, CRF or kbps
    int frames;
    const char* preset;
    // Frames of the scene advanced per picture: fast motion needs more.
    int sceneStep = 1;
};

std::string NameOf(const StreamCase& c) {
    const char* rateControl[] = {"crf", "kbps", "qp"};
    return FormatString("%ux%u keyint %d %s %d %s step %d", c.width, c.height, c.keyframeInterval,
                        rateControl[int(c.rateControl)], c.value, c.preset, c.sceneStep);
}

EncodedStream Encode(const StreamCase& c) {
    H264StreamSettings settings;
    settings.width = c.width;
    settings.height = c.height;
    settings.keyframeInterval = c.keyframeInterval;
    settings.rateControl = c.rateControl;
    settings.constantQuality = float(c.value);
    settings.quantiser = c.value;
    settings.bitrateKbps = c.value;
    settings.preset = c.preset;
    settings.threads = 1;
    std::string error;
    auto writer = H264StreamWriter::Create(settings, &error);
    EXPECT_TRUE(writer) << error;
    EncodedStream stream;
    if (!writer) {
        return stream;
    }
    const qorvan::host::Scene scene(c.width, c.height);
    auto keep = [&](std::optional<qorvan::host::H264EncodedPicture> picture) {
        EXPECT_TRUE(picture) << error;
        if (picture && !picture->payload.empty()) {
            stream.payloads.push_back(std::move(picture->payload));
            stream.accessUnits.push_back(std::move(picture->annexB));
        }
    };
    for (int frame = 0; frame < c.frames; ++frame) {
        const std::vector<uint8_t> rgb = scene.Render(uint64_t(frame) * uint64_t(c.sceneStep));
        keep(writer->EncodeRgb(rgb.data(), &error));
    }
    while (stream.payloads.size() < size_t(c.frames)) {
        auto picture = writer->Flush(&error);
        if (!picture || picture->payload.empty()) {
            break;
        }
        keep(std::move(picture));
    }
    return stream;
}

// With `packed`, frames go through DecodeFrame and the packed output must
// carry the planes too (packing shares the deblocking phase).
void ExpectBitExact(const StreamCase& c, DeblockingMode deblockingMode = DeblockingMode::Reference,
                    int threads = 0, bool packed = false) {
    SCOPED_TRACE(NameOf(c));
    const EncodedStream stream = Encode(c);
    ASSERT_EQ(stream.payloads.size(), size_t(c.frames));
    const auto expected = testing::DecodeWithLibavcodec(stream.accessUnits, c.width, c.height);
    ASSERT_EQ(expected.size(), stream.payloads.size());

    Decoder decoder(int(c.width), int(c.height), threads);
    decoder.SetDeblockingMode(deblockingMode);
    std::vector<uint8_t> output(size_t(c.width) * c.height * 4);
    for (size_t i = 0; i < stream.payloads.size(); ++i) {
        if (packed) {
            decoder.DecodeFrame(stream.payloads[i].data(), stream.payloads[i].size(),
                                output.data());
        } else {
            decoder.DecodePicture(stream.payloads[i].data(), stream.payloads[i].size());
        }
        const std::string difference = testing::FirstDifference(
            decoder.DecodedPicture(), expected[i], int(c.width), int(c.height));
        ASSERT_EQ(difference, "") << "picture " << i << " of " << stream.payloads.size();
        if (packed) {
            ASSERT_EQ(testing::FirstPackedDifference(output.data(), expected[i], int(c.width),
                                                     int(c.height)),
                      "")
                << "packed, picture " << i;
        }
    }
}

// Intra pictures only: every macroblock type of I slices, at sizes with and
// without a partial macroblock row, at low, medium and very high QP.
TEST(H264DecoderBitExact, IntraPictures) {
    const StreamCase cases[] = {
        {176, 144, 1, RateControl::ConstantQp, 26, 3, "ultrafast"},
        {176, 144, 1, RateControl::ConstantQp, 4, 2, "medium"},
        {176, 144, 1, RateControl::ConstantQp, 26, 3, "medium"},
        {176, 144, 1, RateControl::ConstantQp, 51, 2, "medium"},
        {320, 240, 1, RateControl::ConstantQuality, 20, 2, "veryslow"},
        {1280, 720, 1, RateControl::ConstantQp, 12, 2, "medium"},
        {1280, 720, 1, RateControl::ConstantQp, 30, 2, "ultrafast"},
        {1920, 1080, 1, RateControl::ConstantQp, 8, 1, "fast"},
        {1920, 1080, 1, RateControl::ConstantQp, 24, 2, "medium"},
        {1920, 1080, 1, RateControl::ConstantQp, 48, 2, "medium"},
    };
    for (const StreamCase& c : cases) {
        ExpectBitExact(c);
    }
}

// Predicted pictures: skipped macroblocks, every partition shape, motion
// reaching outside the picture, intra macroblocks among inter ones.
TEST(H264DecoderBitExact, PredictedPictures) {
    const StreamCase cases[] = {
        {176, 144, 60, RateControl::ConstantQp, 26, 20, "ultrafast"},
        {176, 144, 60, RateControl::ConstantQp, 20, 20, "veryslow", 3},
        {320, 240, 60, RateControl::ConstantQuality, 30, 20, "medium", 5},
        {320, 240, 60, RateControl::ConstantQp, 45, 12, "veryslow", 9},
        // Macroblock QPs on both sides of 16, below which the filter leaves
        // a macroblock alone and its strengths are never worked out.
        {320, 240, 60, RateControl::ConstantQuality, 14, 20, "medium", 3},
        {1280, 720, 60, RateControl::Bitrate, 4000, 8, "veryfast", 2},
        {1920, 1080, 60, RateControl::ConstantQuality, 28, 5, "veryfast", 4},
    };
    for (const StreamCase& c : cases) {
        ExpectBitExact(c);
    }
}

// Long streams with one intra picture at the start: any drift in the
// reference picture would grow over the pictures. Static and fast-moving
// content, at low and high bit rates; one test each, as each takes a while.
class H264DecoderLongStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(H264DecoderLongStream, BitExactOverEveryPicture) {
    ExpectBitExact(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    PredictedPictures, H264DecoderLongStream,
    ::testing::Values(StreamCase{1280, 720, 1000, RateControl::Bitrate, 10000, 300, "veryfast", 1},
                      StreamCase{1280, 720, 1000, RateControl::Bitrate, 1500, 300, "veryfast", 12},
                      StreamCase{1920, 1080, 1000, RateControl::Bitrate, 20000, 300, "ultrafast",
                                 8},
                      StreamCase{1920, 1080, 1000, RateControl::Bitrate, 2500, 300, "veryfast", 0}),
    [](const ::testing::TestParamInfo<StreamCase>& info) {
        const StreamCase& c = info.param;
        return FormatString("%ux%u_%dkbps_step%d", c.width, c.height, c.value, c.sceneStep);
    });

// Every mode that deblocks gives the same, exact picture, whatever the
// number of threads: where every macroblock is filtered, where QPs on both
// sides of 16 leave some alone (the output bands that need no filtering are
// packed early), and where none is filtered.
TEST(H264DecoderBitExact, DeblockingModesAndWorkerCounts) {
    const StreamCase cases[] = {
        {320, 240, 60, RateControl::ConstantQp, 30, 6, "medium", 4},
        {320, 240, 60, RateControl::ConstantQuality, 14, 6, "medium", 3},
        {320, 240, 60, RateControl::ConstantQp, 10, 4, "medium", 3},
    };
    for (const StreamCase& c : cases) {
        for (DeblockingMode mode :
             {DeblockingMode::Normal, DeblockingMode::Testing, DeblockingMode::Reference}) {
            for (int threads : {1, 2, 5}) {
                SCOPED_TRACE(
                    FormatString("mode %s, %d threads", DeblockingModeName(mode), threads));
                ExpectBitExact(c, mode, threads, /*packed=*/true);
            }
        }
    }
}

// Sizes whose macroblock grid splits unevenly between threads, down to a
// single macroblock row or column, at QPs where nearly every edge is
// filtered: the threads deblock and pack parts of each row, and a part that
// starts too early, misses a column or a band shows here as a difference.
// Then pictures large enough that many rows are still being decoded when
// the first thread runs out of rows, at QPs and qualities where rows that
// filter sit beside rows that do not: a row deblocked before it is
// reconstructed, or one with nothing to filter counted done before the row
// above it, shows as a difference too (the one-phase decoder on the branch
// helper-h264d-one-phase failed these in both ways when they were broken on
// purpose).
TEST(H264DecoderBitExact, OddSizesAtEveryThreadCount) {
    const StreamCase cases[] = {
        {1366, 768, 60, RateControl::ConstantQp, 32, 4, "veryfast", 4},
        {854, 480, 60, RateControl::ConstantQp, 30, 4, "medium", 5},
        {1366, 16, 60, RateControl::ConstantQp, 34, 6, "medium", 3},
        {16, 768, 60, RateControl::ConstantQp, 34, 6, "medium", 3},
        {40, 200, 60, RateControl::ConstantQp, 34, 6, "medium", 3},
        {250, 34, 60, RateControl::ConstantQp, 30, 6, "medium", 3},
        {1920, 1080, 60, RateControl::ConstantQp, 32, 4, "veryfast", 4},
        {1280, 720, 60, RateControl::ConstantQuality, 16, 6, "veryfast", 6},
        {1280, 720, 60, RateControl::ConstantQp, 12, 3, "veryfast", 6},
    };
    for (const StreamCase& c : cases) {
        for (int threads : {1, 2, 3}) {
            SCOPED_TRACE(FormatString("%d threads", threads));
            ExpectBitExact(c, DeblockingMode::Reference, threads, /*packed=*/true);
        }
    }
}

// The packed output carries the planes' samples, cropped.
TEST(H264DecoderBitExact, PackedOutputMatchesThePlanes) {
    const StreamCase c = {1920, 1080, 1, RateControl::ConstantQp, 30, 1, "ultrafast"};
    const EncodedStream stream = Encode(c);
    ASSERT_EQ(stream.payloads.size(), 1u);
    const auto expected = testing::DecodeWithLibavcodec(stream.accessUnits, c.width, c.height);
    ASSERT_EQ(expected.size(), 1u);
    Decoder decoder(int(c.width), int(c.height));
    std::vector<uint8_t> packed(size_t(c.width) * c.height * 4, 0);
    decoder.DecodeFrame(stream.payloads[0].data(), stream.payloads[0].size(), packed.data());
    for (uint32_t y = 0; y < c.height; ++y) {
        for (uint32_t x = 0; x < c.width; ++x) {
            const uint8_t* pixel = &packed[(size_t(y) * c.width + x) * 4];
            const size_t chroma = size_t(y / 2) * (c.width / 2) + x / 2;
            ASSERT_EQ(pixel[0], expected[0].planes[0][size_t(y) * c.width + x]) << x << "," << y;
            ASSERT_EQ(pixel[1], expected[0].planes[1][chroma]) << x << "," << y;
            ASSERT_EQ(pixel[2], expected[0].planes[2][chroma]) << x << "," << y;
            ASSERT_EQ(pixel[3], 255) << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace hexar::h264
