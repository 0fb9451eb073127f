/*
 * Turns rendered frames into video payloads, either JPEG images or H.264 pictures, as the options
 * choose. CreateVideoFrameEncoder picks the subclass. The JPEG encoder codes each RGB frame on its
 * own. The H.264 encoder hands RGB or I420 planes to an H264StreamWriter and passes every result
 * through Finish. Finish keeps state across frames: after an unsent picture it returns empty
 * frames until an intra picture arrives, and it ends the stream after kMaxH264FailuresInARow
 * failures in a row.
 */
#include "host/video_frame_encoder.h"

#include "foundation/logging.h"
#include "host/jpeg_encoder.h"

namespace qorvan::host {
namespace {

hexar::log::Logger logger("Host.RenderVideo");

constexpr int kJpegQuality = 85;
// Pictures in a row the H.264 encoder may fail on before the session ends:
// a stream that keeps failing would only show a frozen picture.
constexpr int kMaxH264FailuresInARow = 60;

class JpegFrameEncoder final : public VideoFrameEncoder {
public:
    JpegFrameEncoder(uint32_t width, uint32_t height) : width_(width), height_(height) {}

    // An empty payload from EncodeJpeg is taken as failure, with `error` left as EncodeJpeg set
    // it.
    std::optional<EncodedVideoFrame> Encode(const uint8_t* rgb, std::string* error) override {
        EncodedVideoFrame frame;
        frame.payload = EncodeJpeg(rgb, width_, height_, kJpegQuality, error);
        if (frame.payload.empty()) {
            return std::nullopt;
        }
        return frame;
    }

private:
    uint32_t width_;
    uint32_t height_;
};

class H264FrameEncoder final : public VideoFrameEncoder {
public:
    explicit H264FrameEncoder(std::unique_ptr<H264StreamWriter> writer)
        : writer_(std::move(writer)) {}

    // `problem` stays local so that a single failed picture does not set `error`; Finish decides
    // whether a failure ends the stream.
    std::optional<EncodedVideoFrame> Encode(const uint8_t* rgb, std::string* error) override {
        std::string problem;
        std::optional<H264EncodedPicture> picture = writer_->EncodeRgb(rgb, &problem);
        return Finish(std::move(picture), problem, error);
    }

    bool TakesI420() const override { return true; }

    std::optional<EncodedVideoFrame> EncodeI420(const uint8_t* y, const uint8_t* u,
                                                const uint8_t* v, std::string* error) override {
        // The luma stride is the width and each chroma stride is half of it; a width of 1280 gives
        // strides 1280, 640 and 640.
        const int width = int(writer_->Settings().width);
        std::string problem;
        std::optional<H264EncodedPicture> picture =
            writer_->EncodeI420(y, width, u, width / 2, v, width / 2, &problem);
        return Finish(std::move(picture), problem, error);
    }

private:
    // The frame to send for what the writer returned (`problem`: why it
    // returned nothing).
    std::optional<EncodedVideoFrame> Finish(std::optional<H264EncodedPicture> picture,
                                            const std::string& problem, std::string* error);

    std::unique_ptr<H264StreamWriter> writer_;
    // After a picture that could not be sent, the predicted pictures that
    // follow refer to something the client never got: they are dropped up
    // to the next IDR picture.
    bool awaitingIntra_ = false;
    // Counts the pictures dropped since awaitingIntra_ was set, for the log line when the stream
    // resumes.
    uint64_t skipped_ = 0;
    // Reset by any picture the writer returns, even one with an empty payload.
    int failuresInARow_ = 0;
};

std::optional<EncodedVideoFrame> H264FrameEncoder::Finish(std::optional<H264EncodedPicture> picture,
                                                          const std::string& problem,
                                                          std::string* error) {
    if (!picture) {
        // Example: with 59 failures behind it, the 60th reaches kMaxH264FailuresInARow and ends
        // the stream. Each earlier failure gives an empty frame.
        if (++failuresInARow_ >= kMaxH264FailuresInARow) {
            *error = "H.264 encoding failed " + std::to_string(failuresInARow_) +
                     " times in a row: " + problem;
            return std::nullopt;
        }
        // Warns once per gap rather than for every failed picture.
        if (!awaitingIntra_) {
            LOG_WARN(logger,
                     "H.264 picture not sent: %s; the stream goes on at the next IDR picture.",
                     problem.c_str());
        }
        awaitingIntra_ = true;
        ++skipped_;
        // Asked again after each failure, so the gap can end at the next picture the writer codes
        // as intra.
        writer_->RequestIntraPicture();
        // An empty payload: nothing is sent, but the stream goes on.
        return EncodedVideoFrame{};
    }
    failuresInARow_ = 0;
    // Resets the failure count above but does not end a wait for an IDR picture.
    if (picture->payload.empty()) {
        return EncodedVideoFrame{};  // the encoder's frame threads are filling up
    }
    if (awaitingIntra_) {
        if (!picture->intra) {
            ++skipped_;
            return EncodedVideoFrame{};
        }
        LOG_INFO(logger, "H.264 stream goes on with an IDR picture after %llu skipped pictures.",
                 static_cast<unsigned long long>(skipped_));
        awaitingIntra_ = false;
        skipped_ = 0;
    }
    EncodedVideoFrame frame;
    frame.payload = std::move(picture->payload);
    frame.pictureHash = picture->pictureHash;
    // Marks P pictures, which depend on the picture before them.
    frame.predicted = !picture->intra;
    return frame;
}

}  // namespace

// Default for encoders that do not take I420: it always fails, so a caller that skipped TakesI420
// finds out.
std::optional<EncodedVideoFrame> VideoFrameEncoder::EncodeI420(const uint8_t*, const uint8_t*,
                                                               const uint8_t*, std::string* error) {
    *error = "this encoder takes RGB pictures only";
    return std::nullopt;
}

H264StreamSettings H264SettingsFor(const StreamingOptions& options) {
    H264StreamSettings settings;
    settings.width = options.width;
    settings.height = options.height;
    settings.framesPerSecond = uint32_t(options.fps);
    settings.keyframeInterval = options.keyframeInterval;
    // Constant quality wins when given; otherwise the bitrate is used. The unused field keeps its
    // default.
    if (options.constantQuality) {
        settings.rateControl = H264StreamSettings::RateControl::ConstantQuality;
        settings.constantQuality = *options.constantQuality;
    } else {
        settings.rateControl = H264StreamSettings::RateControl::Bitrate;
        settings.bitrateKbps = options.bitrateKbps;
    }
    settings.threads = options.encoderThreads;
    return settings;
}

std::unique_ptr<VideoFrameEncoder> CreateVideoFrameEncoder(const StreamingOptions& options,
                                                           std::string* error) {
    // Each call builds a new writer, so every viewer gets a stream of its own.
    switch (options.video) {
        case VideoFormat::Jpeg:
            return std::make_unique<JpegFrameEncoder>(options.width, options.height);
        case VideoFormat::H264: {
            // Below 1 x264 codes losslessly, which the stream cannot carry.
            if (options.constantQuality && !(*options.constantQuality >= 1)) {
                *error =
                    "an H.264 constant quality below 1 is lossless coding, which the "
                    "stream cannot carry";
                return nullptr;
            }
            std::unique_ptr<H264StreamWriter> writer =
                H264StreamWriter::Create(H264SettingsFor(options), error);
            if (!writer) {
                return nullptr;
            }
            return std::make_unique<H264FrameEncoder>(std::move(writer));
        }
    }
    *error = "unknown video format";
    return nullptr;
}

}  // namespace qorvan::host
