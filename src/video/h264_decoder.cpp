#include "video/h264_decoder.h"

#include <exception>
#include <optional>

#include "foundation/logging.h"
#include "h264/decoder.h"
#include "video/h264_payload.h"

namespace FrameDecoderImpl {
namespace {

hexar::log::Logger logger("Cumora.H264Decoder");

}  // namespace

H264Decoder::H264Decoder() = default;
H264Decoder::~H264Decoder() = default;

void H264Decoder::Decode(hexar::FrameRecord& frame) {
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
        // One decoder at a time: the old one and its workers go first.
        decoder_.reset();
        try {
            decoder_ = std::make_unique<hexar::h264::Decoder>(header->width, header->height);
        } catch (const std::exception& error) {
            LOG_WARN(logger, "Cannot create a %u x %u H.264 decoder: %s", header->width,
                     header->height, error.what());
            return;
        }
    }
    if (!frame.ResizePixels(pixelBytes)) {
        return;
    }
    frame.width = header->width;
    frame.height = header->height;
    const bool bgra = preferred_ == hexar::FramePixelFormat::Bgra;
    decoder_->DecodeFrame(frame.data, frame.dataSize, frame.pixels,
                          bgra ? hexar::h264::PackedLayout::Bgr : hexar::h264::PackedLayout::YCbCr);
    frame.pixelFormat = preferred_;
}

bool H264Decoder::CanReplaceQueued(const uint8_t* payload, uint32_t size) {
    return hexar::CanReplaceQueuedH264(payload, size);
}

int H264Decoder::CycleDeblockingMode() {
    return decoder_ ? decoder_->CycleDeblockingMode() : 0;
}

int H264Decoder::GetDeblockingMode() {
    return decoder_ ? decoder_->GetDeblockingMode() : 0;
}

const char* H264Decoder::GetDeblockingModeName() {
    return decoder_ ? hexar::h264::DeblockingModeName(decoder_->GetDeblockingMode())
                    : "No decoder available";
}

}  // namespace FrameDecoderImpl
