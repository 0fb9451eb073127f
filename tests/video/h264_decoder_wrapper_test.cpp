#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "h264/bit_writer.h"
#include "h264/decoder.h"
#include "h264/slice_header.h"
#include "h264/stream_parameters.h"
#include "video/frame_decoder.h"
#include "video/frame_record.h"
#include "video/h264_decoder.h"

namespace hexar {
namespace {

using hexar::H264Decoder;

// A payload header (little-endian u16 width, height, frame type) without
// slices.
std::vector<uint8_t> Header(uint16_t width, uint16_t height, uint16_t frameType = 0) {
    return {uint8_t(width),       uint8_t(width >> 8), uint8_t(height),
            uint8_t(height >> 8), uint8_t(frameType),  uint8_t(frameType >> 8)};
}

// A payload shaped like an intra picture of that size, a slice for every
// macroblock row, with no picture data worth the name: enough for the
// wrapper to make a decoder of that size, which then decodes rubbish.
std::vector<uint8_t> IntraShaped(uint16_t width, uint16_t height) {
    std::vector<uint8_t> payload = Header(width, height, 1);
    const uint32_t mbWidth = h264::MacroblocksFor(width);
    for (uint32_t row = 0; row < h264::MacroblocksFor(height); ++row) {
        h264::FixedSliceHeader header;
        header.firstMbInSlice = row * mbWidth;
        header.sliceType = h264::kFixedSliceTypeI;
        h264::BitWriter writer;
        h264::WriteFixedSliceHeader(header, writer);
        std::vector<uint8_t> unit = writer.Bytes();
        unit.insert(unit.end(), 8, 0x5A);
        for (int i = 0; i < 4; ++i) {
            payload.push_back(uint8_t(unit.size() >> (8 * i)));
        }
        payload.insert(payload.end(), unit.begin(), unit.end());
    }
    return payload;
}

void Receive(FrameRecord& frame, const std::vector<uint8_t>& payload) {
    ASSERT_TRUE(frame.ReserveData(uint32_t(payload.size())));
    if (!payload.empty()) {
        std::memcpy(frame.data, payload.data(), payload.size());
    }
}

void Decode(H264Decoder& decoder, const std::vector<uint8_t>& payload, FrameRecord& frame) {
    Receive(frame, payload);
    decoder.Decode(frame);
}

TEST(H264DecoderWrapperTest, WithoutDecoderReportsNone) {
    H264Decoder decoder;
    EXPECT_EQ(decoder.SoftwareDecoder(), nullptr);
    EXPECT_EQ(decoder.GetDeblockingMode(), 0);
    EXPECT_STREQ(decoder.GetDeblockingModeName(), "No decoder available");
    EXPECT_EQ(decoder.CycleDeblockingMode(), 0);
    EXPECT_EQ(decoder.GetDeblockingMode(), 0);
    EXPECT_FALSE(decoder.RunGpuDeblocking());
}

// The first frame that can start a stream creates the decoder at the
// announced size, in the Reference mode; the frame gets that size and its
// pixels are sized for it (reusing the fresh buffer, which is large
// enough). A payload that only announces a size gets nothing allocated.
TEST(H264DecoderWrapperTest, FirstFrameCreatesTheDecoder) {
    H264Decoder decoder;
    FrameRecord frame;
    Decode(decoder, Header(176, 144, 2), frame);
    EXPECT_EQ(decoder.SoftwareDecoder(), nullptr);
    EXPECT_TRUE(frame.damaged);
    Decode(decoder, IntraShaped(176, 144), frame);
    ASSERT_NE(decoder.SoftwareDecoder(), nullptr);
    EXPECT_EQ(decoder.SoftwareDecoder()->Width(), 176);
    EXPECT_EQ(decoder.SoftwareDecoder()->Height(), 144);
    EXPECT_EQ(decoder.GetDeblockingMode(), 3);
    EXPECT_STREQ(decoder.GetDeblockingModeName(), "Reference");
    EXPECT_EQ(frame.width, 176);
    EXPECT_EQ(frame.height, 144);
    EXPECT_EQ(frame.pixelSize, 176u * 144u * 4u);
    EXPECT_EQ(frame.pixelCapacity, FrameRecord::kFreshBufferSize);
}

// A frame of the same size keeps the decoder (and its mode); another size
// replaces it by a fresh one in the Reference mode, and a picture larger
// than the frame's buffer gets a buffer of exactly its size.
TEST(H264DecoderWrapperTest, NewSizeReplacesTheDecoder) {
    H264Decoder decoder;
    FrameRecord frame;
    Decode(decoder, IntraShaped(176, 144), frame);
    EXPECT_EQ(decoder.CycleDeblockingMode(), 0);
    EXPECT_STREQ(decoder.GetDeblockingModeName(), "None");

    Decode(decoder, Header(176, 144), frame);
    EXPECT_EQ(decoder.GetDeblockingMode(), 0) << "the same size must keep the decoder";

    // A header of another size alone changes nothing.
    Decode(decoder, Header(1920, 1080), frame);
    EXPECT_EQ(decoder.SoftwareDecoder()->Width(), 176);
    EXPECT_EQ(decoder.GetDeblockingMode(), 0);

    Decode(decoder, IntraShaped(1920, 1080), frame);
    ASSERT_NE(decoder.SoftwareDecoder(), nullptr);
    EXPECT_EQ(decoder.SoftwareDecoder()->Width(), 1920);
    EXPECT_EQ(decoder.SoftwareDecoder()->Height(), 1080);
    EXPECT_EQ(decoder.GetDeblockingMode(), 3);
    EXPECT_EQ(frame.width, 1920);
    EXPECT_EQ(frame.height, 1080);
    EXPECT_EQ(frame.pixelSize, 1920u * 1080u * 4u);
    EXPECT_EQ(frame.pixelCapacity, 1920u * 1080u * 4u);

    // Slightly smaller: the buffer is reused, only the size changes.
    Decode(decoder, IntraShaped(1600, 900), frame);
    EXPECT_EQ(frame.pixelSize, 1600u * 900u * 4u);
    EXPECT_EQ(frame.pixelCapacity, 1920u * 1080u * 4u);
    // Much smaller: the large buffer is given back.
    Decode(decoder, IntraShaped(320, 240), frame);
    EXPECT_EQ(decoder.SoftwareDecoder()->Width(), 320);
    EXPECT_EQ(frame.pixelSize, 320u * 240u * 4u);
    EXPECT_EQ(frame.pixelCapacity, 320u * 240u * 4u);
}

// A stream that flips between sizes gets a new decoder a few times a
// second at most; pictures of a new size beyond that are left out.
TEST(H264DecoderWrapperTest, SizeFlipsAreRateLimited) {
    H264Decoder decoder;
    FrameRecord frame;
    int changes = 0;
    for (int i = 0; i < 12; ++i) {
        const uint16_t width = i % 2 == 0 ? 176 : 160;
        Decode(decoder, IntraShaped(width, 96), frame);
        if (decoder.SoftwareDecoder() != nullptr && decoder.SoftwareDecoder()->Width() == width) {
            ++changes;
        }
    }
    // Twelve flips take far less than a second here (the bound only
    // matters if the machine stalls for a second in between).
    EXPECT_GE(changes, H264Decoder::kMaxDecoderChangesPerSecond);
    EXPECT_LE(changes, 2 * H264Decoder::kMaxDecoderChangesPerSecond);
    EXPECT_LT(changes, 12);
}

// Payloads that announce nothing decodable leave the frame as it was and
// create no decoder: too short for the header, a size of 0, or a picture
// beyond what a frame may hold (the header's u16s allow 65535 x 65535).
TEST(H264DecoderWrapperTest, UndecodablePayloadsLeaveTheFrameAlone) {
    const struct Case {
        const char* name;
        std::vector<uint8_t> payload;
    } cases[] = {
        {"empty", {}},
        {"five bytes", {0xB0, 0x00, 0x90, 0x00, 0x02}},
        {"width 0", Header(0, 144)},
        {"height 0", Header(176, 0)},
        {"0 x 0", Header(0, 0)},
        {"65535 x 65535", Header(65535, 65535)},
        {"just above the pixel limit", Header(8192, 8193)},
        {"wide and flat beyond the limit", Header(65535, 8193)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool withDecoder : {false, true}) {
            H264Decoder decoder;
            FrameRecord frame;
            if (withDecoder) {
                Decode(decoder, IntraShaped(176, 144), frame);
            }
            // A frame that already holds a picture.
            frame.width = 7;
            frame.height = 9;
            ASSERT_TRUE(frame.ResizePixels(7 * 9 * 4));
            std::memset(frame.pixels, 0x3C, frame.pixelSize);
            const uint32_t capacity = frame.pixelCapacity;
            const uint8_t* pixels = frame.pixels;

            Decode(decoder, c.payload, frame);
            EXPECT_EQ(frame.width, 7);
            EXPECT_EQ(frame.height, 9);
            EXPECT_EQ(frame.pixelSize, 7u * 9u * 4u);
            EXPECT_EQ(frame.pixelCapacity, capacity);
            EXPECT_EQ(frame.pixels, pixels);
            EXPECT_EQ(std::vector<uint8_t>(frame.pixels, frame.pixels + frame.pixelSize),
                      std::vector<uint8_t>(frame.pixelSize, 0x3C));
            if (withDecoder) {
                ASSERT_NE(decoder.SoftwareDecoder(), nullptr);
                EXPECT_EQ(decoder.SoftwareDecoder()->Width(), 176);
            } else {
                EXPECT_EQ(decoder.SoftwareDecoder(), nullptr);
                EXPECT_STREQ(decoder.GetDeblockingModeName(), "No decoder available");
            }
        }
    }
}

// Only frames of type 2 may replace a queued frame; the whole u16 counts.
// Asked for Bgra, the wrapper packs the picture as RGB and marks the frame;
// each pixel is the conversion of the YCbCr pixel the same payload gives.
TEST(H264DecoderWrapperTest, BgraPreferredGivesThePictureInRgb) {
    H264Decoder native, converted;
    converted.SetPreferredPixelFormat(FramePixelFormat::Bgra);
    FrameRecord ycbcr, rgb;
    Decode(native, IntraShaped(33, 17), ycbcr);
    Decode(converted, IntraShaped(33, 17), rgb);
    ASSERT_EQ(ycbcr.pixelFormat, FramePixelFormat::Native);
    ASSERT_EQ(rgb.pixelFormat, FramePixelFormat::Bgra);
    ASSERT_EQ(rgb.width, 33);
    for (size_t i = 0; i < size_t(33) * 17 * 4; i += 4) {
        const h264::Rgb expected =
            h264::ConvertStudioYCbCr(ycbcr.pixels[i], ycbcr.pixels[i + 1], ycbcr.pixels[i + 2]);
        ASSERT_EQ((std::vector<int>{rgb.pixels[i], rgb.pixels[i + 1], rgb.pixels[i + 2],
                                    rgb.pixels[i + 3]}),
                  (std::vector<int>{expected.b, expected.g, expected.r, 255}))
            << "pixel " << i / 4;
    }
    // Back to YCbCr when that is what is wanted.
    converted.SetPreferredPixelFormat(FramePixelFormat::Native);
    FrameRecord again;
    Decode(converted, IntraShaped(33, 17), again);
    EXPECT_EQ(again.pixelFormat, FramePixelFormat::Native);
    EXPECT_EQ(std::memcmp(again.pixels, ycbcr.pixels, size_t(33) * 17 * 4), 0);
}

TEST(H264DecoderWrapperTest, OnlyFrameTypeTwoMayReplaceAQueuedFrame) {
    const struct Case {
        uint16_t frameType;
        bool replaceable;
    } cases[] = {{0, false},      {1, false},      {2, true},      {3, false},
                 {0x0102, false}, {0x0200, false}, {0xFFFF, false}};
    H264Decoder decoder;
    for (const Case& c : cases) {
        const std::vector<uint8_t> payload = Header(1280, 720, c.frameType);
        EXPECT_EQ(decoder.CanReplaceQueued(payload.data(), uint32_t(payload.size())), c.replaceable)
            << c.frameType;
    }
    // The rule reads the payload only: the size of a decoder makes no difference.
    FrameRecord frame;
    Decode(decoder, Header(176, 144), frame);
    const std::vector<uint8_t> replaceable = Header(1920, 1080, 2);
    EXPECT_TRUE(decoder.CanReplaceQueued(replaceable.data(), uint32_t(replaceable.size())));

    // A payload too short to hold the frame type is not replaceable.
    EXPECT_FALSE(decoder.CanReplaceQueued(replaceable.data(), 5));
    EXPECT_FALSE(decoder.CanReplaceQueued(nullptr, 0));
}

TEST(H264DecoderWrapperTest, FrameQueueUsesItForKindFourOnArrival) {
    FrameDecoder frames;
    EXPECT_NE(dynamic_cast<H264Decoder*>(frames.GetDecoder()), nullptr);
    EXPECT_TRUE(frames.IsDecodingOnArrival());
    ASSERT_TRUE(frames.SetDecoderByName("jpgd"));
    EXPECT_FALSE(frames.IsDecodingOnArrival());
    ASSERT_TRUE(frames.SetDecoderByName("h264"));
    EXPECT_TRUE(frames.IsDecodingOnArrival());
    H264Decoder* decoder = dynamic_cast<H264Decoder*>(frames.GetDecoder());
    ASSERT_NE(decoder, nullptr);
    EXPECT_STREQ(decoder->GetDeblockingModeName(), "No decoder available");
}

}  // namespace
}  // namespace hexar
