/*
 * Tests the still-image decoders FakeDecoder, JPGDDecoder and STBIDecoder through
 * IFrameDecoderImpl. Each test loads an encoded payload into a FrameRecord with LoadPayload, calls
 * Decode, then checks the reported width, height and pixelSize, the RGBA pixels against the source
 * image, and FrameRecord's static allocation counter. Lossy JPEG output may differ from its source
 * by up to 12 per channel, while PNG and BMP must match exactly. Frames filled with kUntouched
 * show whether a refused or failed decode wrote any pixel. Allocation counts taken around Decode
 * show whether the buffer was grown.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "test_images.h"
#include "video/fake_decoder.h"
#include "video/jpgd_decoder.h"
#include "video/stbi_decoder.h"

namespace hexar {
namespace {

using test::EncodeBmp;
using test::EncodeJpeg;
using test::EncodePng;
using test::JpegOptions;
using test::LoadPayload;
using test::MakeGradient;
using test::MakeSolid;
using test::MaxPixelDifference;
using test::TestImage;

// Every byte of a MarkedFrame holds this value; any byte that differs afterwards was written by
// the decoder.
constexpr uint8_t kUntouched = 0x5A;

// A fresh frame whose pixels hold a marker, so that writes show.
std::unique_ptr<FrameRecord> MarkedFrame() {
    auto frame = std::make_unique<FrameRecord>();
    // The whole capacity is filled, not only pixelSize, so a write anywhere in the buffer shows.
    std::memset(frame->pixels, kUntouched, frame->pixelCapacity);
    return frame;
}

bool PixelsUntouched(const FrameRecord& frame) {
    for (uint32_t i = 0; i < frame.pixelCapacity; ++i) {
        if (frame.pixels[i] != kUntouched) {
            return false;
        }
    }
    return true;
}

TEST(FakeDecoderTest, MakesOneRedPixelInAFreshFrame) {
    FrameRecord frame;
    hexar::FakeDecoder().Decode(frame);
    EXPECT_EQ(frame.width, 1);
    EXPECT_EQ(frame.height, 1);
    EXPECT_EQ(frame.pixelSize, 4u);
    // A one-pixel picture leaves the buffer at its fresh capacity rather than shrinking it.
    EXPECT_EQ(frame.pixelCapacity, FrameRecord::kFreshBufferSize);
    EXPECT_EQ(std::vector<uint8_t>(frame.pixels, frame.pixels + 4),
              (std::vector<uint8_t>{255, 0, 0, 255}));
}

struct JpegCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    int channels;
    bool progressive;
};

class JpegDecodeTest : public testing::TestWithParam<JpegCase> {};

// Both decoders read baseline and progressive, colour and greyscale JPEG into
// R, G, B, 255, with rows of exactly width x 4 bytes.
TEST_P(JpegDecodeTest, DecodesCloseToTheSource) {
    const JpegCase& c = GetParam();
    const TestImage image = MakeGradient(c.width, c.height, c.channels);
    JpegOptions options;
    options.progressive = c.progressive;
    const std::vector<uint8_t> jpeg = EncodeJpeg(image, options);

    hexar::JPGDDecoder jpgd;
    hexar::STBIDecoder stbi;
    // Both decoders run on the same bytes, each into its own fresh frame. They are called through
    // the interface only.
    for (IFrameDecoderImpl* decoder :
         {static_cast<IFrameDecoderImpl*>(&jpgd), static_cast<IFrameDecoderImpl*>(&stbi)}) {
        SCOPED_TRACE(decoder == &jpgd ? "jpgd" : "stbi");
        FrameRecord frame;
        LoadPayload(frame, jpeg);
        decoder->Decode(frame);
        EXPECT_EQ(frame.width, c.width);
        EXPECT_EQ(frame.height, c.height);
        // Rows carry no padding: 64 x 48 gives 64 x 48 x 4 = 12,288 bytes.
        EXPECT_EQ(frame.pixelSize, c.width * c.height * 4);
        EXPECT_LE(MaxPixelDifference(frame, image), 12);
    }
}

// 37 x 21 is a multiple of 8 in neither direction, so the partial blocks at the right and bottom
// edges must be cropped away.
INSTANTIATE_TEST_SUITE_P(Kinds, JpegDecodeTest,
                         testing::Values(JpegCase{"BaselineColour", 64, 48, 3, false},
                                         JpegCase{"ProgressiveColour", 64, 48, 3, true},
                                         JpegCase{"BaselineGrey", 40, 24, 1, false},
                                         JpegCase{"ProgressiveGrey", 40, 24, 1, true},
                                         JpegCase{"OddSizeColour", 37, 21, 3, false}),
                         [](const testing::TestParamInfo<JpegCase>& info) {
                             // gtest appends this to the test name, so case names must hold only
                             // letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST(JPGDDecoderTest, GreyBecomesEqualChannelsAndOpaqueAlpha) {
    // A flat grey at quality 100 comes back exact, so every pixel is compared for equality instead
    // of within a tolerance.
    JpegOptions lossless;
    lossless.quality = 100;
    FrameRecord frame;
    LoadPayload(frame, EncodeJpeg(MakeSolid(16, 16, 1, 100), lossless));
    hexar::JPGDDecoder().Decode(frame);
    ASSERT_EQ(frame.width, 16);
    // Steps four bytes at a time over all 256 pixels; each must read 100, 100, 100, 255.
    for (uint32_t i = 0; i < 16 * 16 * 4; i += 4) {
        ASSERT_EQ(std::vector<uint8_t>(frame.pixels + i, frame.pixels + i + 4),
                  (std::vector<uint8_t>{100, 100, 100, 255}))
            << "pixel " << i / 4;
    }
}

// A 1920 x 1080 picture needs 8,294,400 bytes, more than a fresh frame's
// 3,686,400: the buffer is grown exactly once, to exactly that size.
TEST(JPGDDecoderTest, GrowsTooSmallPixelBufferOnceAndDecodesAgain) {
    const TestImage image = MakeGradient(1920, 1080, 3);
    FrameRecord frame;
    LoadPayload(frame, EncodeJpeg(image));
    // The counter is static and shared by all frames, so only its change across Decode is checked.
    const uint64_t allocationsBefore = FrameRecord::BufferAllocationCount();
    hexar::JPGDDecoder().Decode(frame);
    EXPECT_EQ(FrameRecord::BufferAllocationCount() - allocationsBefore, 1u);
    // 1920 x 1080 x 4 = 8,294,400: the capacity is grown to the picture's exact size, with no
    // headroom.
    EXPECT_EQ(frame.pixelCapacity, 8'294'400u);
    EXPECT_EQ(frame.pixelSize, 8'294'400u);
    EXPECT_LE(MaxPixelDifference(frame, image), 12);
}

TEST(JPGDDecoderTest, FittingPictureReusesTheBuffer) {
    const TestImage image = MakeGradient(320, 200, 3);
    FrameRecord frame;
    LoadPayload(frame, EncodeJpeg(image));
    const uint64_t allocationsBefore = FrameRecord::BufferAllocationCount();
    hexar::JPGDDecoder().Decode(frame);
    // 320 x 200 x 4 = 256,000 bytes fit the fresh buffer, so nothing is allocated and the capacity
    // stays as it was.
    EXPECT_EQ(FrameRecord::BufferAllocationCount(), allocationsBefore);
    EXPECT_EQ(frame.pixelCapacity, FrameRecord::kFreshBufferSize);
    EXPECT_EQ(frame.pixelSize, 320u * 200 * 4);
    EXPECT_LE(MaxPixelDifference(frame, image), 12);
}

// Payloads whose header cannot be read, or announce a picture no frame may
// hold, leave the pixels untouched and report 0 x 0.
TEST(JPGDDecoderTest, UnusableHeaderLeavesPixelsAndReportsNoSize) {
    const std::vector<uint8_t> jpeg = EncodeJpeg(MakeGradient(64, 48, 3));
    std::vector<uint8_t> huge = jpeg;
    // 9000 x 9000 x 4 is far beyond what a frame may hold, so the decoder must refuse on the
    // header alone.
    test::PatchJpegSize(huge, 9000, 9000);  // 324,000,000 bytes of pixels
    std::vector<uint8_t> widest = jpeg;
    // 4 x 65535 x 65535 exceeds 2^32, so a byte count taken in 32 bits would wrap to a small
    // number; the decoder must still refuse.
    test::PatchJpegSize(widest, 65535, 65535);
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
    } cases[] = {
        {"empty", {}},
        {"not a JPEG", std::vector<uint8_t>(500, 0x42)},
        {"cut inside the header", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 40)},
        {"9000 x 9000", huge},
        {"65535 x 65535", widest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto frame = MarkedFrame();
        LoadPayload(*frame, c.payload);
        // For every case the buffer must be neither grown nor written before the size is judged.
        const uint64_t allocationsBefore = FrameRecord::BufferAllocationCount();
        hexar::JPGDDecoder().Decode(*frame);
        EXPECT_EQ(frame->width, 0);
        EXPECT_EQ(frame->height, 0);
        EXPECT_EQ(FrameRecord::BufferAllocationCount(), allocationsBefore);
        EXPECT_TRUE(PixelsUntouched(*frame));
    }
}

// An error in the middle of the picture stops decoding: the rows decoded so
// far stay, the rest keeps what the buffer held, the size is the header's.
TEST(JPGDDecoderTest, TruncatedImageKeepsTheRowsDecodedSoFar) {
    const TestImage image = MakeGradient(256, 256, 3);
    const std::vector<uint8_t> jpeg = EncodeJpeg(image);
    auto frame = MarkedFrame();
    // Only the first half of the file is loaded, so the header is intact but the entropy data ends
    // partway.
    LoadPayload(*frame, std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
    hexar::JPGDDecoder().Decode(*frame);
    EXPECT_EQ(frame->width, 256);
    EXPECT_EQ(frame->height, 256);
    // 256 x 256 x 4 = 262,144 bytes fit the fresh buffer, so no growth is expected.
    EXPECT_EQ(frame->pixelCapacity, FrameRecord::kFreshBufferSize);

    uint8_t expected[4];
    // Pixel (100, 0) is on the top row at byte offset 100 x 4; only its red channel is compared.
    image.ExpectedRgba(100, 0, expected);
    EXPECT_NEAR(frame->pixels[100 * 4], expected[0], 12) << "the top row was decoded";
    // Row 255 starts 255 x 256 x 4 bytes in, and all 1024 of its bytes must still hold the marker.
    const uint8_t* lastRow = frame->pixels + 255 * 256 * 4;
    EXPECT_EQ(std::vector<uint8_t>(lastRow, lastRow + 256 * 4),
              std::vector<uint8_t>(256 * 4, kUntouched))
        << "the bottom row was never reached";
}

// A progressive file may ask for any number of passes over the picture;
// beyond a few hundred scans it is refused before any pixel is written.
TEST(JPGDDecoderTest, RefusesAbsurdNumberOfScans) {
    const TestImage image = MakeGradient(64, 64, 3);
    JpegOptions options;
    options.hugeScanScript = true;
    auto frame = MarkedFrame();
    LoadPayload(*frame, EncodeJpeg(image, options));
    hexar::JPGDDecoder().Decode(*frame);
    EXPECT_TRUE(PixelsUntouched(*frame));

    // The same number of coefficients in the usual ten scans decodes.
    options.hugeScanScript = false;
    options.progressive = true;
    // The same frame is loaded and decoded again, so a refusal leaves it usable for the next
    // payload.
    LoadPayload(*frame, EncodeJpeg(image, options));
    hexar::JPGDDecoder().Decode(*frame);
    EXPECT_LE(MaxPixelDifference(*frame, image), 12);
}

TEST(STBIDecoderTest, DecodesLosslessFormatsExactly) {
    struct Case {
        const char* name;
        TestImage image;
        std::vector<uint8_t> payload;
    };
    // Odd sizes such as 33 x 17 exercise row handling without alignment. One- and three-channel
    // sources must expand to four channels that match ExpectedRgba exactly.
    const TestImage rgba = MakeGradient(33, 17, 4);
    const TestImage rgb = MakeGradient(30, 20, 3);
    const TestImage grey = MakeGradient(16, 9, 1);
    const Case cases[] = {
        {"PNG with alpha", rgba, EncodePng(rgba)},
        {"PNG colour", rgb, EncodePng(rgb)},
        {"PNG grey", grey, EncodePng(grey)},
        {"BMP", rgb, EncodeBmp(rgb)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameRecord frame;
        LoadPayload(frame, c.payload);
        hexar::STBIDecoder().Decode(frame);
        EXPECT_EQ(frame.pixelSize, c.image.width * c.image.height * 4);
        // PNG and BMP are lossless, so the largest difference must be exactly 0.
        EXPECT_EQ(MaxPixelDifference(frame, c.image), 0);
    }
}

TEST(STBIDecoderTest, GrowsThePixelBufferToExactlyThePicture) {
    const TestImage image = MakeGradient(1600, 900, 3);
    FrameRecord frame;
    LoadPayload(frame, EncodePng(image));
    hexar::STBIDecoder().Decode(frame);
    // 1600 x 900 x 4 = 5,760,000 bytes, more than the fresh buffer's 3,686,400, so the capacity
    // grows to exactly the picture's size.
    EXPECT_EQ(frame.pixelCapacity, 1600u * 900 * 4);
    EXPECT_EQ(MaxPixelDifference(frame, image), 0);
}

// What stb_image cannot read, or what no frame may hold, gives a 0 x 0 frame
// with pixel size 0, without allocating for the announced size.
TEST(STBIDecoderTest, UnreadableOrOversizedPayloadGivesEmptyFrame) {
    const std::vector<uint8_t> png = EncodePng(MakeGradient(8, 8, 3));
    std::vector<uint8_t> huge = png;
    test::PatchPngSize(huge, 9000, 9000);
    std::vector<uint8_t> wide = png;
    // 70,000 x 1 is only 280,000 bytes of pixels, so this case is refused for its width alone, not
    // its byte count.
    test::PatchPngSize(wide, 70000, 1);
    std::vector<uint8_t> hugeJpeg = EncodeJpeg(MakeGradient(8, 8, 3));
    test::PatchJpegSize(hugeJpeg, 65535, 65535);
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
    } cases[] = {
        {"empty", {}},
        {"not an image", std::vector<uint8_t>(300, 0x17)},
        {"PNG cut short", std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2)},
        {"PNG 9000 x 9000", huge},
        {"PNG wider than 65535", wide},
        {"JPEG 65535 x 65535", hugeJpeg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameRecord frame;
        LoadPayload(frame, c.payload);
        const uint64_t allocationsBefore = FrameRecord::BufferAllocationCount();
        hexar::STBIDecoder().Decode(frame);
        EXPECT_EQ(frame.width, 0);
        EXPECT_EQ(frame.height, 0);
        EXPECT_EQ(frame.pixelSize, 0u);
        EXPECT_EQ(FrameRecord::BufferAllocationCount(), allocationsBefore);
    }
}

TEST(StillImageDecoderTest, EveryFrameMayReplaceAQueuedOne) {
    // Named for an H.264 payload that would not be replaceable. The still-image decoders accept
    // replacement for it all the same.
    const uint8_t h264NonReplaceable[8] = {0x00, 0x05, 0xD0, 0x02, 0x01, 0x00, 0, 0};
    hexar::FakeDecoder fake;
    hexar::JPGDDecoder jpgd;
    hexar::STBIDecoder stbi;
    // Each decoder must also report deblocking mode 0 with the name "Unknown".
    for (IFrameDecoderImpl* decoder :
         {static_cast<IFrameDecoderImpl*>(&fake), static_cast<IFrameDecoderImpl*>(&jpgd),
          static_cast<IFrameDecoderImpl*>(&stbi)}) {
        EXPECT_TRUE(decoder->CanReplaceQueued(h264NonReplaceable, sizeof(h264NonReplaceable)));
        EXPECT_EQ(decoder->GetDeblockingMode(), 0);
        EXPECT_STREQ(decoder->GetDeblockingModeName(), "Unknown");
    }
}

}  // namespace
}  // namespace hexar
