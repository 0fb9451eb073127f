// Recorded clips as the render server's pictures: the YUV4MPEG2 reader
// (header, picture index, pictures read by number and looped, a recording
// cut short), the --source option and the frame source built from it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "h264/decoder.h"
#include "host/frame_source.h"
#include "host/h264_stream_writer.h"
#include "host/host_options.h"
#include "host/scene.h"
#include "host/streaming_servers.h"
#include "host/y4m_reader.h"
#include "protocol/simple_auth.h"
#include "protocol/wire_messages.h"
#include "stream_test_client.h"

namespace qorvan::host {
namespace {

using testing::HasSubstr;

// A file in the test's temporary folder, removed with the object.
class TempFile {
public:
    // mkstemps replaces the six X's and keeps the 4-character .y4m suffix, creating the file. Its
    // descriptor is closed, and the contents are written through the path instead.
    explicit TempFile(const std::string& contents) {
        char name[] = "/tmp/qorvan-XXXXXX.y4m";
        const int fd = mkstemps(name, 4);
        path_ = name;
        if (fd >= 0) {
            close(fd);
        }
        std::ofstream(path_, std::ios::binary) << contents;
    }
    // The file is removed when the object leaves scope, whether or not the test passed.
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Picture i of a clip: every luma sample 16 + i, Cb 100 + i, Cr 200 - i,
// except luma sample (x, y) of row 1, which is 50 + x (a sample out of
// place would show).
std::string Picture(int i, int width, int height) {
    // Laid out as I420: a full luma plane, then Cb and Cr planes of (width/2) x (height/2) each.
    // An 8x4 picture is 32 + 8 + 8 = 48 bytes.
    std::string samples(size_t(width) * height, char(16 + i));
    for (int x = 0; x < width; ++x) {
        // Row 1 starts at byte `width`, and each of its samples holds its own column number.
        samples[size_t(width) + x] = char(50 + x);
    }
    samples += std::string(size_t(width / 2) * (height / 2), char(100 + i));
    samples += std::string(size_t(width / 2) * (height / 2), char(200 - i));
    return samples;
}

std::string Clip(int pictures, int width, int height, const std::string& header) {
    std::string clip = "YUV4MPEG2 " + header + "\n";
    // One header line, then a FRAME line before each picture's bytes.
    for (int i = 0; i < pictures; ++i) {
        // ffmpeg writes bare FRAME lines; parameters after them are allowed.
        clip += i == 1 ? "FRAME Ixyz\n" : "FRAME\n";
        clip += Picture(i, width, height);
    }
    return clip;
}

TEST(Y4mReader, ReadsPicturesByNumberAndLoops) {
    // The extra tags after W, H and F must be accepted, and F30:1 reads as a rate of 30 over 1.
    const TempFile file(Clip(3, 8, 4, "W8 H4 F30:1 Ip A1:1 C420jpeg XYSCSS=420JPEG"));
    std::string error;
    const auto reader = Y4mReader::Open(file.Path(), &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->Width(), 8u);
    EXPECT_EQ(reader->Height(), 4u);
    EXPECT_EQ(reader->Header().rateNumerator, 30u);
    EXPECT_EQ(reader->Header().rateDenominator, 1u);
    ASSERT_EQ(reader->PictureCount(), 3u);
    std::vector<uint8_t> picture(reader->PictureBytes());
    // Pictures are read out of order to show they are found by index. Index 4 of a three-picture
    // clip reads picture 1 again, since 4 % 3 = 1.
    for (size_t index : {2u, 0u, 1u, 4u}) {
        ASSERT_TRUE(reader->ReadPicture(index, picture.data(), &error)) << error;
        const std::string expected = Picture(int(index % 3), 8, 4);
        EXPECT_EQ(std::string(picture.begin(), picture.end()), expected) << "picture " << index;
    }
}

TEST(Y4mReader, LeavesOutAPictureCutShort) {
    std::string clip = Clip(2, 8, 4, "W8 H4");
    // A third picture with only 20 of its 48 bytes is dropped, and the two whole ones are kept.
    clip += "FRAME\n" + Picture(2, 8, 4).substr(0, 20);
    const TempFile file(clip);
    std::string error;
    const auto reader = Y4mReader::Open(file.Path(), &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->PictureCount(), 2u);
}

TEST(Y4mReader, RefusesWhatItCannotStream) {
    const struct {
        std::string contents;
        const char* message;
    } cases[] = {
        {"not a clip\n", "is not a YUV4MPEG2 file"},
        {"YUV4MPEG2X W8 H4\n", "is not a YUV4MPEG2 file"},
        {"YUV4MPEG2 W8 H4 C422\nFRAME\n", "colour sampling 422"},
        {"YUV4MPEG2 W8 H4 C420p10\nFRAME\n", "colour sampling 420p10"},
        {"YUV4MPEG2 W8 H4 It\nFRAME\n", "interlaced"},
        {"YUV4MPEG2 W7 H4\nFRAME\n", "picture size 7x4"},
        {"YUV4MPEG2 H4\nFRAME\n", "picture size 0x4"},
        {"YUV4MPEG2 W8x H4\nFRAME\n", "W8x is not a number"},
        {"YUV4MPEG2 W8 H4 F30\nFRAME\n", "frame rate F30"},
        {"YUV4MPEG2 W8 H4\nFRAME\n", "holds no whole picture"},
        {"YUV4MPEG2 W8 H4\nFRAMEX" + std::string(47, 'a') + "junk" + std::string(100, '\n'),
         "no FRAME header"},
        {"YUV4MPEG2 W8 H4\n" + std::string(5000, ' '), "holds no whole picture"},
    };
    // Each case must fail to open, and its error must contain the message. A missing W reads as
    // width 0, as the 0x4 case shows.
    for (const auto& c : cases) {
        const TempFile file(c.contents);
        std::string error;
        EXPECT_FALSE(Y4mReader::Open(file.Path(), &error)) << c.contents.substr(0, 40);
        EXPECT_THAT(error, HasSubstr(c.message)) << c.contents.substr(0, 40);
    }
    std::string error;
    // A path that cannot be opened gives an error naming that path.
    EXPECT_FALSE(Y4mReader::Open("/nonexistent/clip.y4m", &error));
    EXPECT_THAT(error, HasSubstr("cannot open /nonexistent/clip.y4m"));
}

TEST(Y4mReader, ConvertsBackToTheScenesColours) {
    // The host codes RGB with ConvertRgbToI420; a clip's pictures go the
    // other way and must come back within rounding.
    const Scene scene(64, 48);
    const std::vector<uint8_t> rgb = scene.Render(7);
    std::vector<uint8_t> i420(64 * 48 * 3 / 2);
    // Plane offsets in one buffer: luma at 0, Cb after 64 * 48 bytes, and Cr after a further 32 *
    // 24. The whole buffer is 64 * 48 * 3 / 2 = 4608 bytes.
    ConvertRgbToI420(rgb.data(), 64, 48, i420.data(), i420.data() + 64 * 48,
                     i420.data() + 64 * 48 + 32 * 24);
    std::vector<uint8_t> back(rgb.size());
    ConvertI420ToRgb(i420.data(), 64, 48, back.data());
    // Chroma is shared by 2 x 2 pixels, so only flat areas come back
    // exactly; most of the scene is flat.
    size_t close = 0;
    for (size_t i = 0; i < rgb.size(); ++i) {
        // Counts the channel bytes that come back within 3. The test needs more than 9216 * 9 / 10
        // = 8294 of the 9216.
        close += std::abs(int(rgb[i]) - int(back[i])) <= 3;
    }
    EXPECT_GT(close, rgb.size() * 9 / 10);
}

TEST(Y4mSourceOption, TakesTheClipsSizeAndStreamsItsPictures) {
    const TempFile file(Clip(2, 32, 16, "W32 H16 F60:1"));
    // Width and height come from the clip's header, while --fps overrides its F60:1.
    const ParsedCommandLine parsed = ParseHostOptions({"--source", file.Path(), "--fps", "30"});
    ASSERT_EQ(parsed.status, ParseStatus::Run) << parsed.text;
    const StreamingOptions& streaming = parsed.options.streaming;
    EXPECT_EQ(streaming.width, 32);
    EXPECT_EQ(streaming.height, 16);
    EXPECT_EQ(streaming.fps, 30);
    EXPECT_EQ(streaming.source, PictureSource::Clip);
    EXPECT_EQ(streaming.clipPath, file.Path());

    std::string error;
    const auto source = CreateFrameSource(streaming, &error);
    ASSERT_TRUE(source) << error;
    std::vector<uint8_t> rgb(32 * 16 * 3);
    std::vector<uint8_t> expected(rgb.size());
    // Frames 0, 1, 2 and 5 of a two-picture clip must be pictures 0, 1, 0 and 1: the frame number
    // modulo the picture count.
    for (uint64_t frame : {0u, 1u, 2u, 5u}) {
        ASSERT_TRUE(source->Fill(frame, rgb.data(), &error)) << error;
        const std::string picture = Picture(int(frame % 2), 32, 16);
        // The expected RGB is converted with ConvertI420ToRgb and must match exactly.
        ConvertI420ToRgb(reinterpret_cast<const uint8_t*>(picture.data()), 32, 16, expected.data());
        EXPECT_EQ(rgb, expected) << "frame " << frame;
    }
}

TEST(Y4mSourceOption, RefusesAClipItCannotStream) {
    const TempFile odd(Clip(1, 8, 4, "W8 H4"));  // below the host's 16x16
    const TempFile good(Clip(1, 32, 16, "W32 H16"));
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"--source", "/nonexistent/clip.y4m"}, "--source: cannot open /nonexistent/clip.y4m"},
        {{"--source", odd.Path()}, "--source: '8x4' is not WIDTHxHEIGHT"},
        {{"--source", good.Path(), "--size", "64x64"}, "streams at its own size"},
        {{"--size", "64x64", "--source", good.Path()}, "streams at its own size"},
    };
    for (const auto& c : cases) {
        const ParsedCommandLine parsed = ParseHostOptions(c.arguments);
        // Each set of arguments must be refused, and the order of --size and --source makes no
        // difference.
        EXPECT_EQ(parsed.status, ParseStatus::Error) << c.arguments[1];
        EXPECT_THAT(parsed.text, HasSubstr(c.message)) << c.arguments[1];
    }
}

TEST(Y4mSourceOption, AClipReplacedBySomethingElseIsRefusedAtTheStream) {
    TempFile file(Clip(1, 32, 16, "W32 H16"));
    const ParsedCommandLine parsed = ParseHostOptions({"--source", file.Path()});
    ASSERT_EQ(parsed.status, ParseStatus::Run) << parsed.text;
    // The clip is rewritten at 16x16 after the options were parsed at 32x16, so the frame source
    // must check the size again when it opens the file.
    std::ofstream(file.Path(), std::ios::binary | std::ios::trunc) << Clip(1, 16, 16, "W16 H16");
    std::string error;
    EXPECT_FALSE(CreateFrameSource(parsed.options.streaming, &error));
    EXPECT_THAT(error, HasSubstr("is now 16x16, not the stream's 32x16"));
}

// The render server streams the clip: picture after picture, in a loop,
// each one what the client's decoder shows (within the coding's loss).
TEST(Y4mSourceOption, TheRenderServerStreamsTheClipInALoop) {
    // Four pictures of very different brightness, so that each decoded
    // frame says which picture it is.
    constexpr int kWidth = 64;
    constexpr int kHeight = 48;
    std::string clip = "YUV4MPEG2 W64 H48 F30:1\n";
    for (int i = 0; i < 4; ++i) {
        // Luma values are 30, 80, 130 and 180. Both chroma planes, each a quarter of the luma's
        // size, are set to 128.
        clip += "FRAME\n" + std::string(kWidth * kHeight, char(30 + 50 * i)) +
                std::string(kWidth * kHeight / 2, char(128));
    }
    const TempFile file(clip);
    const ParsedCommandLine parsed = ParseHostOptions({"--source", file.Path(), "--fps", "30"});
    ASSERT_EQ(parsed.status, ParseStatus::Run) << parsed.text;
    StreamingOptions options = parsed.options.streaming;
    options.user = "tester";
    options.clientKey = "render-secret";
    // Port 0 is set here, and the client connects to whatever server.Port() reports.
    options.renderPort = 0;
    RenderServer server(options);
    ASSERT_TRUE(server.Start());
    stream_test::StreamClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    // Authenticates with the same user and key set in the options, under the render connection's
    // label.
    ASSERT_TRUE(client.Send(stream_test::ClientMessage(
        hexar::Render_SimpleAuth,
        stream_test::SimpleAuthRecord("tester", "render-secret",
                                      hexar::auth_labels::kRenderConnection))));
    hexar::h264::Decoder decoder(kWidth, kHeight, 1);
    std::vector<uint8_t> packed(size_t(kWidth) * kHeight * 4);
    std::vector<int> shown;
    while (shown.size() < 6) {
        // Each message may take up to 5 s; a missing one fails the test.
        const auto message = client.ReadRenderMessage(std::chrono::seconds(5));
        ASSERT_TRUE(message);
        if (message->type != hexar::Render_VideoFrame) {
            continue;
        }
        decoder.DecodeFrame(message->payload.data(), message->payload.size(), packed.data());
        // Packed pixels are (Y, Cb, Cr, 255): the mean luma names the picture.
        long sum = 0;
        for (size_t i = 0; i < packed.size(); i += 4) {
            sum += packed[i];
        }
        const int luma = int(sum / (kWidth * kHeight));
        // Rounds to the nearest picture. A mean luma of 131 gives (131 - 30 + 25) / 50 = 2, and
        // EXPECT_NEAR then holds it within 3 of 130.
        const int picture = (luma - 30 + 25) / 50;
        ASSERT_GE(picture, 0);
        ASSERT_LT(picture, 4);
        EXPECT_NEAR(luma, 30 + 50 * picture, 3) << "frame " << shown.size();
        shown.push_back(picture);
    }
    for (size_t i = 0; i < shown.size(); ++i) {
        // Six frames of a four-picture clip read 0, 1, 2, 3, 0, 1, so the stream starts at picture
        // 0 and wraps.
        EXPECT_EQ(shown[i], int(i % 4)) << "frame " << i;
    }
    server.Stop();
}

}  // namespace
}  // namespace qorvan::host
