// The render server with H.264 video, driven by a plain socket client: the
// frame payload the client's decoder reads (header, one unit per macroblock
// row with the fixed slice header), an IDR picture first for every viewer,
// rate control from the options, pictures that libavcodec decodes to the
// scene, and a frame log whose digests are the pictures the client's own
// decoder shows.

#include <gtest/gtest.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "h264/annexb.h"
#include "h264/bit_reader.h"
#include "h264/decoder.h"
#include "h264/picture_hash.h"
#include "h264/slice_header.h"
#include "h264/stream_parameters.h"
#include "host/h264_stream_writer.h"
#include "host/scene.h"
#include "host/streaming_servers.h"
#include "protocol/simple_auth.h"
#include "protocol/wire_messages.h"
#include "stream_test_client.h"

namespace qorvan::host {
namespace {

using namespace stream_test;
namespace h264 = hexar::h264;
using Clock = std::chrono::steady_clock;

constexpr char kUser[] = "tester";
constexpr char kPassword[] = "render-secret";

std::atomic<int> referenceDecoderErrors{0};

void CountReferenceDecoderErrors(void*, int level, const char* format, va_list args) {
    if (level <= AV_LOG_ERROR) {
        ++referenceDecoderErrors;
        std::vfprintf(stderr, format, args);
    }
}

// libavcodec's H.264 decoder, one access unit a call, each picture turned
// into RGB with the inverse of the host's BT.601 studio-range conversion.
class ReferenceDecoder {
public:
    ReferenceDecoder()
        : context_(nullptr, [](AVCodecContext* c) { avcodec_free_context(&c); }),
          packet_(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); }),
          frame_(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); }) {
        av_log_set_callback(CountReferenceDecoderErrors);
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (codec == nullptr) {
            return;
        }
        context_.reset(avcodec_alloc_context3(codec));
        context_->thread_count = 1;
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        context_->err_recognition = AV_EF_EXPLODE;
        if (avcodec_open2(context_.get(), codec, nullptr) != 0) {
            context_.reset();
        }
    }

    bool Usable() const { return context_ != nullptr; }

    struct Picture {
        int width = 0;
        int height = 0;
        Bytes rgb;
    };

    // Nothing when libavcodec refuses the access unit or holds its picture
    // back (it must not: the stream has no reordering).
    std::optional<Picture> Decode(const Bytes& accessUnit) {
        Bytes padded = accessUnit;
        padded.resize(accessUnit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet_->data = padded.data();
        packet_->size = int(accessUnit.size());
        if (avcodec_send_packet(context_.get(), packet_.get()) != 0 ||
            avcodec_receive_frame(context_.get(), frame_.get()) != 0) {
            return std::nullopt;
        }
        Picture picture;
        picture.width = frame_->width;
        picture.height = frame_->height;
        const bool clean = frame_->format == AV_PIX_FMT_YUV420P &&
                           frame_->decode_error_flags == 0 &&
                           (frame_->flags & AV_FRAME_FLAG_CORRUPT) == 0;
        if (clean) {
            picture.rgb = ToRgb(*frame_);
        }
        av_frame_unref(frame_.get());
        if (!clean) {
            return std::nullopt;
        }
        return picture;
    }

private:
    static uint8_t Clamp(double value) { return uint8_t(std::clamp(value + 0.5, 0.0, 255.0)); }

    static Bytes ToRgb(const AVFrame& frame) {
        Bytes rgb(size_t(frame.width) * frame.height * 3);
        uint8_t* out = rgb.data();
        for (int y = 0; y < frame.height; ++y) {
            const uint8_t* luma = frame.data[0] + y * frame.linesize[0];
            const uint8_t* cb = frame.data[1] + (y / 2) * frame.linesize[1];
            const uint8_t* cr = frame.data[2] + (y / 2) * frame.linesize[2];
            for (int x = 0; x < frame.width; ++x) {
                const double l = 1.164 * (luma[x] - 16);
                const double u = cb[x / 2] - 128;
                const double v = cr[x / 2] - 128;
                *out++ = Clamp(l + 1.596 * v);
                *out++ = Clamp(l - 0.392 * u - 0.813 * v);
                *out++ = Clamp(l + 2.017 * u);
            }
        }
        return rgb;
    }

    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context_;
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet_;
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame_;
};

uint32_t Le16(const Bytes& bytes, size_t offset) {
    return bytes[offset] | uint32_t(bytes[offset + 1]) << 8;
}

// Checks the payload layout the client's decoder relies on; true for an
// intra picture.
bool CheckPayload(const Bytes& payload, uint32_t width, uint32_t height) {
    EXPECT_GE(payload.size(), 6u);
    if (payload.size() < 6) {
        return false;
    }
    EXPECT_EQ(Le16(payload, 0), width);
    EXPECT_EQ(Le16(payload, 2), height);
    // 1 for intra pictures, 0 for predicted ones; never 2 (may replace a
    // queued picture): every P picture is the next one's reference.
    const uint32_t frameType = Le16(payload, 4);
    EXPECT_TRUE(frameType == 1 || frameType == 0) << frameType;
    const bool intra = frameType == kH264FrameTypeIntra;

    const uint32_t mbWidth = h264::MacroblocksFor(width);
    size_t offset = 6;
    uint32_t row = 0;
    while (offset + 4 <= payload.size()) {
        const uint32_t size = ReadU32(payload, offset);
        offset += 4;
        EXPECT_LE(size, payload.size() - offset) << "unit " << row;
        EXPECT_LE(size, h264::kMaxSliceUnitBytes) << "unit " << row;
        if (size > payload.size() - offset) {
            return intra;
        }
        const auto rbsp = h264::RemoveEmulationPrevention(payload.data() + offset, size);
        std::string error;
        const auto header = h264::ParseFixedSliceHeader(rbsp.data(), rbsp.size(), nullptr, &error);
        EXPECT_TRUE(header) << "unit " << row << ": " << error;
        if (header) {
            EXPECT_EQ(header->firstMbInSlice, row * mbWidth) << "unit " << row;
            EXPECT_EQ(header->sliceType, intra ? h264::kFixedSliceTypeI : h264::kFixedSliceTypeP)
                << "unit " << row;
        }
        offset += size;
        ++row;
    }
    EXPECT_EQ(offset, payload.size()) << "the units do not add up to the payload";
    EXPECT_EQ(row, h264::MacroblocksFor(height)) << "one slice per macroblock row";
    return intra;
}

Bytes ToAnnexB(const Bytes& payload) {
    Bytes accessUnit;
    std::string error;
    EXPECT_TRUE(h264::AppendPayloadAsAnnexB(payload.data(), payload.size(), accessUnit, &error))
        << error;
    return accessUnit;
}

double MeanAbsoluteDifference(const Bytes& a, const Bytes& b) {
    int64_t difference = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        difference += std::abs(int(a[i]) - int(b[i]));
    }
    return double(difference) / double(a.size());
}

class RenderServerH264Test : public ::testing::Test {
protected:
    void SetUp() override {
        options.user = kUser;
        options.clientKey = kPassword;
        options.video = VideoFormat::H264;
        // 200 lines: the last macroblock row is cropped.
        options.width = 320;
        options.height = 200;
        options.fps = 30;
        options.timeoutSeconds = 3;
        referenceDecoderErrors = 0;
    }

    void StartServer() {
        server = std::make_unique<RenderServer>(options);
        ASSERT_TRUE(server->Start());
    }

    void ConnectClient(StreamClient& client) {
        ASSERT_TRUE(client.Connect(server->Port()));
        ASSERT_TRUE(client.Send(ClientMessage(
            hexar::Render_SimpleAuth,
            SimpleAuthRecord(kUser, kPassword, hexar::auth_labels::kRenderConnection))));
    }

    // The next VideoFrame's payload; the messages in between are skipped.
    static std::optional<Bytes> NextVideoFrame(StreamClient& client) {
        const auto deadline = Clock::now() + 5s;
        while (Clock::now() < deadline) {
            auto message = client.ReadRenderMessage(2s);
            if (!message) {
                return std::nullopt;
            }
            if (message->type == hexar::Render_VideoFrame) {
                return std::move(message->payload);
            }
        }
        return std::nullopt;
    }

    StreamingOptions options;
    std::unique_ptr<RenderServer> server;
};

TEST_F(RenderServerH264Test, StreamsPayloadsOfTheSceneThatDecode) {
    options.keyframeInterval = 8;
    StartServer();
    StreamClient client;
    ConnectClient(client);
    ReferenceDecoder reference;
    ASSERT_TRUE(reference.Usable());
    const Scene scene(options.width, options.height);
    std::optional<uint32_t> previousCode;
    for (int frame = 0; frame < 12; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const auto payload = NextVideoFrame(client);
        ASSERT_TRUE(payload);
        const bool intra = CheckPayload(*payload, options.width, options.height);
        EXPECT_EQ(intra, frame % options.keyframeInterval == 0);

        const auto picture = reference.Decode(ToAnnexB(*payload));
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, options.width);
        EXPECT_EQ(picture->height, options.height);
        // The picture is the scene's frame, as near as the coding keeps it.
        const auto code =
            Scene::ReadFrameCode(picture->rgb.data(), options.width, options.height, 3);
        ASSERT_TRUE(code);
        if (previousCode) {
            EXPECT_GT(*code, *previousCode);
        }
        previousCode = code;
        EXPECT_LT(MeanAbsoluteDifference(scene.Render(*code), picture->rgb), 3.0);
    }
    EXPECT_EQ(referenceDecoderErrors.load(), 0);
}

// The encoder is the viewer's own: the first picture a new viewer gets is an
// IDR picture, also when x264's frame threads still held pictures of the
// stream before.
TEST_F(RenderServerH264Test, EveryViewerStartsWithAnIdrPicture) {
    for (const int threads : {1, 3}) {
        SCOPED_TRACE("encoder threads " + std::to_string(threads));
        options.encoderThreads = threads;
        options.keyframeInterval = 1000;
        StartServer();
        StreamClient viewers[2];
        for (int viewer = 0; viewer < 2; ++viewer) {
            SCOPED_TRACE("viewer " + std::to_string(viewer));
            StreamClient& client = viewers[viewer];
            ConnectClient(client);
            ReferenceDecoder reference;
            for (int frame = 0; frame < 5; ++frame) {
                const auto payload = NextVideoFrame(client);
                ASSERT_TRUE(payload);
                EXPECT_EQ(CheckPayload(*payload, options.width, options.height), frame == 0)
                    << "frame " << frame;
                EXPECT_TRUE(reference.Decode(ToAnnexB(*payload))) << "frame " << frame;
            }
            // The next viewer replaces this one while its stream goes on.
        }
        EXPECT_TRUE(viewers[0].WaitClosed());
        EXPECT_EQ(server->Statistics().sessions, 2u);
        server.reset();
    }
    EXPECT_EQ(referenceDecoderErrors.load(), 0);
}

// The frame log's digest of each frame, live or from the looped clip, is
// the digest of the picture the client's decoder makes of that frame.
TEST_F(RenderServerH264Test, FrameLogDigestsAreThePicturesTheClientsDecoderShows) {
    for (const double clipSeconds : {0.0, 0.2}) {
        SCOPED_TRACE(clipSeconds > 0 ? "clip" : "live");
        const std::string path =
            ::testing::TempDir() + "h264-frame-log-" + std::to_string(::getpid()) + ".txt";
        options.frameLogPath = path;
        options.clipSeconds = clipSeconds;  // 6 pictures at 30 frames a second
        options.keyframeInterval = 4;
        StartServer();
        StreamClient client;
        ConnectClient(client);
        h264::Decoder decoder(options.width, options.height, 1);
        std::vector<std::string> shown;
        // A frame's line is written once it is sent: the last frame read
        // only makes sure the line before it is there.
        for (int frame = 0; frame < 10; ++frame) {
            const auto payload = NextVideoFrame(client);
            ASSERT_TRUE(payload) << "frame " << frame;
            decoder.DecodePicture(payload->data(), payload->size());
            shown.push_back(h264::PictureHashText(
                h264::HashPicture(decoder.DecodedPicture(), options.width, options.height)));
        }
        shown.pop_back();

        std::ifstream log(path);
        std::vector<std::string> logged;
        std::string line;
        while (logged.size() < shown.size() && std::getline(log, line)) {
            std::istringstream fields(line);
            std::string number, captured, sent, bytes, digest;
            ASSERT_TRUE(fields >> number >> captured >> sent >> bytes >> digest) << line;
            logged.push_back(digest);
        }
        EXPECT_EQ(logged, shown);
        if (clipSeconds > 0) {
            EXPECT_EQ(logged[6], logged[0]) << "the clip's loop starts again";
            EXPECT_NE(logged[5], logged[0]);
        }
        server.reset();
        std::remove(path.c_str());
    }
}

TEST_F(RenderServerH264Test, RateControlFollowsTheOptions) {
    auto meanPredictedSize = [&](const StreamingOptions& streaming) {
        RenderServer rateServer(streaming);
        EXPECT_TRUE(rateServer.Start());
        StreamClient client;
        EXPECT_TRUE(client.Connect(rateServer.Port()));
        EXPECT_TRUE(client.Send(ClientMessage(
            hexar::Render_SimpleAuth,
            SimpleAuthRecord(kUser, kPassword, hexar::auth_labels::kRenderConnection))));
        size_t bytes = 0;
        const int frames = 15;
        for (int frame = 0; frame < frames; ++frame) {
            const auto payload = NextVideoFrame(client);
            EXPECT_TRUE(payload);
            if (!payload) {
                return 0.0;
            }
            bytes += frame > 0 ? payload->size() : 0;
        }
        return double(bytes) / (frames - 1);
    };
    StreamingOptions lowRate = options;
    lowRate.bitrateKbps = 100;
    StreamingOptions fineQuality = options;
    fineQuality.constantQuality = 8.0f;
    const double low = meanPredictedSize(lowRate);
    const double fine = meanPredictedSize(fineQuality);
    // 100 kbit/s at 30 frames a second is about 420 bytes a picture.
    EXPECT_LT(low, 1500.0);
    EXPECT_GT(fine, 4 * low);
}

TEST_F(RenderServerH264Test, StartRefusesSettingsTheEncoderRefuses) {
    StreamingOptions tooWide = options;
    // Wider than x264 codes, though still a picture the JPEG stream takes.
    tooWide.width = 4112;
    StreamingOptions lossless = options;
    lossless.constantQuality = 0.5f;
    for (const StreamingOptions& bad : {tooWide, lossless}) {
        RenderServer refused(bad);
        EXPECT_FALSE(refused.Start());
    }
    tooWide.video = VideoFormat::Jpeg;
    RenderServer accepted(tooWide);
    EXPECT_TRUE(accepted.Start());
}

}  // namespace
}  // namespace qorvan::host
