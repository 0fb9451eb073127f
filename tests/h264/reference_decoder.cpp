#include "reference_decoder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "foundation/text_format.h"

namespace hexar::h264::testing {
namespace {

std::atomic<int> decoderErrors{0};

void CountDecoderErrors(void*, int level, const char* format, va_list args) {
    if (level <= AV_LOG_ERROR) {
        ++decoderErrors;
        std::vfprintf(stderr, format, args);
    }
}

}  // namespace

std::vector<DecodedPicture> DecodeWithLibavcodec(
    const std::vector<std::vector<uint8_t>>& accessUnits, uint32_t width, uint32_t height,
    bool skipLoopFilter) {
    av_log_set_callback(CountDecoderErrors);
    decoderErrors = 0;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    EXPECT_NE(codec, nullptr);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(
        avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
    context->thread_count = 1;
    context->err_recognition = AV_EF_EXPLODE;
    if (skipLoopFilter) {
        context->skip_loop_filter = AVDISCARD_ALL;
    }
    EXPECT_EQ(avcodec_open2(context.get(), codec, nullptr), 0);
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                          [](AVPacket* p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(),
                                                       [](AVFrame* f) { av_frame_free(&f); });

    std::vector<DecodedPicture> pictures;
    auto drain = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            EXPECT_EQ(frame->width, int(width));
            EXPECT_EQ(frame->height, int(height));
            EXPECT_EQ(frame->format, AV_PIX_FMT_YUV420P);
            EXPECT_EQ(frame->decode_error_flags, 0);
            EXPECT_EQ(frame->flags & AV_FRAME_FLAG_CORRUPT, 0);
            DecodedPicture picture;
            for (int plane = 0; plane < 3; ++plane) {
                const uint32_t planeWidth = plane ? width / 2 : width;
                const uint32_t planeHeight = plane ? height / 2 : height;
                for (uint32_t row = 0; row < planeHeight; ++row) {
                    const uint8_t* line = frame->data[plane] + row * frame->linesize[plane];
                    picture.planes[plane].insert(picture.planes[plane].end(), line,
                                                 line + planeWidth);
                }
            }
            pictures.push_back(std::move(picture));
            av_frame_unref(frame.get());
        }
    };
    std::vector<uint8_t> padded;
    for (const std::vector<uint8_t>& unit : accessUnits) {
        padded.assign(unit.begin(), unit.end());
        padded.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet->data = padded.data();
        packet->size = int(unit.size());
        EXPECT_EQ(avcodec_send_packet(context.get(), packet.get()), 0);
        drain();
    }
    EXPECT_EQ(avcodec_send_packet(context.get(), nullptr), 0);
    drain();
    EXPECT_EQ(decoderErrors.load(), 0);
    return pictures;
}

std::string FirstDifference(const PictureView& picture, const DecodedPicture& expected, int width,
                            int height) {
    const PlaneView* planes[3] = {&picture.luma, &picture.cb, &picture.cr};
    for (int plane = 0; plane < 3; ++plane) {
        const int planeWidth = plane ? width / 2 : width;
        const int planeHeight = plane ? height / 2 : height;
        for (int y = 0; y < planeHeight; ++y) {
            for (int x = 0; x < planeWidth; ++x) {
                const int ours = planes[plane]->At(x, y);
                const int theirs = expected.planes[plane][static_cast<size_t>(y * planeWidth + x)];
                if (ours != theirs) {
                    return FormatString("plane %d at (%d, %d) (macroblock %d, %d): %d, expected %d",
                                        plane, x, y, plane ? x / 8 : x / 16, plane ? y / 8 : y / 16,
                                        ours, theirs);
                }
            }
        }
    }
    return {};
}

std::string FirstPackedDifference(const uint8_t* output, const DecodedPicture& expected, int width,
                                  int height) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* pixel = &output[(static_cast<size_t>(y) * width + x) * 4];
            const size_t chroma = static_cast<size_t>(y / 2) * (width / 2) + x / 2;
            const uint8_t wanted[3] = {expected.planes[0][static_cast<size_t>(y) * width + x],
                                       expected.planes[1][chroma], expected.planes[2][chroma]};
            for (int c = 0; c < 3; ++c) {
                if (pixel[c] != wanted[c]) {
                    return FormatString("pixel (%d, %d) component %d: %d, expected %d", x, y, c,
                                        pixel[c], wanted[c]);
                }
            }
        }
    }
    return {};
}

}  // namespace hexar::h264::testing
