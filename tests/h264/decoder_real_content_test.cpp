// The decoder on real pictures: photographs that Debian's mate-backgrounds
// package ships, panned and zoomed by ffmpeg as a game's camera moves, one
// with film grain, coded through the host's stream writer at the QPs such
// content streams at (25-40), where the deblocking filter works on most
// edges. Every sample of every picture must be libavcodec's, on one thread
// and on two, in the planes and in the packed output. The clips are made
// when the test runs (a few seconds) and kept nowhere.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "foundation/text_format.h"
#include "h264/decoder.h"
#include "host/h264_stream_writer.h"
#include "host/y4m_reader.h"
#include "reference_decoder.h"

namespace hexar::h264 {
namespace {

namespace fs = std::filesystem;
using qorvan::host::H264StreamSettings;
using qorvan::host::H264StreamWriter;
using qorvan::host::Y4mReader;
using RateControl = H264StreamSettings::RateControl;

constexpr char kPhotoFolder[] = "/usr/share/backgrounds/mate/nature/";

struct ClipCase {
    const char* photo;
    uint32_t width;
    uint32_t height;
    bool grain;
    const char* preset;  // ultrafast is the host's; the others bring sub-sample motion
    RateControl rateControl;
    int value;  // kbps or QP
};

std::string NameOf(const ClipCase& c) {
    return FormatString("%s %ux%u%s %s %s %d", c.photo, c.width, c.height, c.grain ? " grain" : "",
                        c.preset, c.rateControl == RateControl::Bitrate ? "kbps" : "qp", c.value);
}

class H264DecoderRealContent : public ::testing::Test {
protected:
    static constexpr int kPictures = 24;

    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  FormatString("qorvan-real-content-%d", static_cast<int>(getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // The photograph seen by a camera that pans across it while zooming in,
    // as a y4m clip; empty, with a test failure, when ffmpeg cannot make it.
    fs::path MakeClip(const ClipCase& c) {
        const fs::path photo = fs::path(kPhotoFolder) / c.photo;
        if (!fs::exists(photo)) {
            ADD_FAILURE() << photo << " is missing: the mate-backgrounds package ships it";
            return {};
        }
        const fs::path clip = folder_ / "clip.y4m";
        // zoompan moves the view by whole samples of the scaled photograph,
        // and its zoom changes every picture: motion of every fraction.
        std::string filter = FormatString(
            "scale=%u:-2,zoompan=z='1.1+0.006*on':x='(iw-iw/zoom)*on/%d':"
            "y='(ih-ih/zoom)*(0.3+0.4*on/%d)':d=1:s=%ux%u:fps=60",
            c.width * 3 / 2, kPictures, kPictures, c.width, c.height);
        if (c.grain) {
            filter += ",noise=alls=12:allf=t";
        }
        filter += ",format=yuv420p";
        testing_support::ChildProcess ffmpeg(
            {"/usr/bin/ffmpeg",
             {"-v", "error", "-nostdin", "-y", "-loop", "1", "-i", photo.string(), "-vf", filter,
              "-frames:v", std::to_string(kPictures), clip.string()},
             folder_,
             {},
             folder_ / "ffmpeg.out",
             folder_ / "ffmpeg.err"});
        const std::optional<int> status = ffmpeg.Wait(std::chrono::seconds(60));
        if (status != 0) {
            ADD_FAILURE() << "ffmpeg (the ffmpeg package) did not make the clip: "
                          << ffmpeg.Errors();
            return {};
        }
        return clip;
    }

    fs::path folder_;
};

struct EncodedStream {
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<std::vector<uint8_t>> accessUnits;
};

EncodedStream Encode(const Y4mReader& clip, const ClipCase& c) {
    H264StreamSettings settings;
    settings.width = clip.Width();
    settings.height = clip.Height();
    settings.keyframeInterval = 1000;  // one IDR picture: drift would grow
    settings.rateControl = c.rateControl;
    settings.bitrateKbps = c.value;
    settings.quantiser = c.value;
    settings.preset = c.preset;
    std::string error;
    const auto writer = H264StreamWriter::Create(settings, &error);
    EncodedStream stream;
    if (!writer) {
        ADD_FAILURE() << error;
        return stream;
    }
    std::vector<uint8_t> i420(clip.PictureBytes());
    const int width = int(clip.Width());
    const uint8_t* y = i420.data();
    const uint8_t* u = y + size_t(width) * clip.Height();
    const uint8_t* v = u + size_t(width / 2) * (clip.Height() / 2);
    for (size_t i = 0; i < clip.PictureCount(); ++i) {
        if (!clip.ReadPicture(i, i420.data(), &error)) {
            ADD_FAILURE() << error;
            return stream;
        }
        const auto picture = writer->EncodeI420(y, width, u, width / 2, v, width / 2, &error);
        if (!picture) {
            ADD_FAILURE() << error;
            return stream;
        }
        if (!picture->payload.empty()) {
            stream.payloads.push_back(picture->payload);
            stream.accessUnits.push_back(picture->annexB);
        }
    }
    return stream;
}

TEST_F(H264DecoderRealContent, EveryPictureMatchesLibavcodec) {
    const ClipCase cases[] = {
        // The host's own coding: whole-sample motion, one partition.
        {"Garden.jpg", 854, 480, false, "ultrafast", RateControl::Bitrate, 1200},
        {"Wood.jpg", 640, 360, true, "ultrafast", RateControl::ConstantQp, 38},
        // Sub-sample motion, every partition shape, intra among inter.
        {"LadyBird.jpg", 854, 480, true, "veryfast", RateControl::Bitrate, 2000},
        {"Storm.jpg", 1366, 768, false, "medium", RateControl::ConstantQp, 30},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(NameOf(c));
        const fs::path path = MakeClip(c);
        if (path.empty()) {
            continue;
        }
        std::string error;
        const auto clip = Y4mReader::Open(path.string(), &error);
        ASSERT_TRUE(clip) << error;
        ASSERT_EQ(clip->PictureCount(), size_t(kPictures));
        const EncodedStream stream = Encode(*clip, c);
        ASSERT_EQ(stream.payloads.size(), size_t(kPictures));
        const auto expected = testing::DecodeWithLibavcodec(stream.accessUnits, c.width, c.height);
        ASSERT_EQ(expected.size(), stream.payloads.size());
        for (int threads : {1, 2}) {
            SCOPED_TRACE(FormatString("%d threads", threads));
            Decoder decoder(int(c.width), int(c.height), threads);
            std::vector<uint8_t> output(size_t(c.width) * c.height * 4);
            for (size_t i = 0; i < stream.payloads.size(); ++i) {
                decoder.DecodeFrame(stream.payloads[i].data(), stream.payloads[i].size(),
                                    output.data());
                ASSERT_EQ(testing::FirstDifference(decoder.DecodedPicture(), expected[i],
                                                   int(c.width), int(c.height)),
                          "")
                    << "picture " << i;
                ASSERT_EQ(testing::FirstPackedDifference(output.data(), expected[i], int(c.width),
                                                         int(c.height)),
                          "")
                    << "packed, picture " << i;
            }
        }
    }
}

}  // namespace
}  // namespace hexar::h264
