#include "video/h264_decoder.h"

#include <exception>
#include <optional>

#include "foundation/clock.h"
#include "foundation/logging.h"
#include "h264/decoder.h"
#include "h264/picture_hash.h"
#include "h264/stream_parameters.h"
#include "video/h264_payload.h"

namespace hexar {
namespace {

hexar::log::Logger logger("Cumora.H264Decoder");

}  // namespace

H264Decoder::H264Decoder() = default;
H264Decoder::~H264Decoder() = default;

void H264Decoder::Decode(hexar::FrameRecord& frame) {
    frame.damaged = true;
    frame.hasDigest = false;
    const std::optional<hexar::H264PayloadHeader> header =
        hexar::ReadH264PayloadHeader(frame.data, frame.dataSize);
    if (!header || header->width == 0 || header->height == 0) {
        return;
    }
    // The size comes from the network: a picture the frame could not hold
    // is refused before the decoder allocates anything for it.
    uint32_t pixelBytes = 0;
    if (!hexar::PixelBytesFor(header->width, header->height, &pixelBytes)) {
        return;
    }
    if (!decoder_ || decoder_->Width() != header->width || decoder_->Height() != header->height) {
        // A decoder, and pictures, for a size cost memory in proportion to
        // it, and the size comes from the network: only a picture that can
        // start a stream at that size gets them, and not too often.
        if (!StartsStreamAt(frame, header->height) ||
            !AllowDecoderChange(header->width, header->height)) {
            return;
        }
        // One decoder at a time: the old one and its workers go first.
        hasDecoder_.store(false);
        decoder_.reset();
        hasReference_ = false;
        try {
            decoder_ = std::make_unique<hexar::h264::Decoder>(header->width, header->height);
        } catch (const std::exception& error) {
            LOG_WARN(logger, "Cannot create a %u x %u H.264 decoder: %s", header->width,
                     header->height, error.what());
            return;
        }
        // A new decoder starts in its own mode.
        mode_.store(decoder_->GetDeblockingMode());
        hasDecoder_.store(true);
    }
    decoder_->SetDeblockingMode(mode_.load());
    if (!frame.FitPixels(pixelBytes)) {
        return;
    }
    frame.width = header->width;
    frame.height = header->height;
    const bool bgra = preferred_ == hexar::FramePixelFormat::Bgra;
    const hexar::h264::DecodeOutcome outcome = decoder_->DecodeFrame(
        frame.data, frame.dataSize, frame.pixels,
        bgra ? hexar::h264::PackedLayout::Bgr : hexar::h264::PackedLayout::YCbCr);
    frame.pixelFormat = preferred_;
    // A picture read as coded is right when it depends on nothing earlier,
    // or when the one it predicts from was right.
    hasReference_ = outcome.complete && (outcome.intra || hasReference_);
    frame.damaged = !hasReference_;
    if (digest_) {
        frame.digest =
            hexar::h264::HashPicture(decoder_->DecodedPicture(), header->width, header->height);
        frame.hasDigest = true;
    }
}

bool H264Decoder::StartsStreamAt(const hexar::FrameRecord& frame, uint16_t height) const {
    const hexar::H264PayloadShape shape = hexar::ReadH264PayloadShape(frame.data, frame.dataSize);
    return shape.intra && shape.slices >= hexar::h264::MacroblocksFor(height);
}

bool H264Decoder::AllowDecoderChange(uint16_t width, uint16_t height) {
    const double now = hexar::CounterSeconds();
    if (now - changeWindowStart_ >= 1.0) {
        changeWindowStart_ = now;
        changesInWindow_ = 0;
    }
    if (changesInWindow_ >= kMaxDecoderChangesPerSecond) {
        if (!changeRefusalLogged_) {
            LOG_WARN(logger,
                     "The stream changes its picture size more than %d times a second; pictures "
                     "of a new size (%u x %u) are left out for now.",
                     kMaxDecoderChangesPerSecond, unsigned(width), unsigned(height));
            changeRefusalLogged_ = true;
        }
        return false;
    }
    ++changesInWindow_;
    return true;
}

bool H264Decoder::CanReplaceQueued(const uint8_t* payload, uint32_t size) {
    return hexar::CanReplaceQueuedH264(payload, size);
}

int H264Decoder::CycleDeblockingMode() {
    if (!hasDecoder_.load()) {
        return 0;
    }
    const auto mode = hexar::h264::NextDeblockingMode(mode_.load());
    mode_.store(mode);
    return int(mode);
}

int H264Decoder::GetDeblockingMode() {
    return hasDecoder_.load() ? int(mode_.load()) : 0;
}

const char* H264Decoder::GetDeblockingModeName() {
    return hasDecoder_.load() ? hexar::h264::DeblockingModeName(mode_.load())
                              : "No decoder available";
}

}  // namespace hexar
