#include "video/frame_decoder.h"

#include "foundation/termination.h"

namespace hexar {

FrameDecoder::FrameDecoder() {
    CreateDecoder();
}

FrameDecoder::~FrameDecoder() = default;

bool FrameDecoder::SetDecoderByName(const std::string& name) {
    const std::optional<eDecoderKind> kind = FindDecoderKind(name);
    if (!kind) {
        return false;
    }
    SetDecoderKind(*kind);
    return true;
}

void FrameDecoder::SetDecoderKind(eDecoderKind kind) {
    if (kind != kind_) {
        kind_ = kind;
        CreateDecoder();
    }
}

void FrameDecoder::CreateDecoder() {
    switch (kind_) {
        case DecoderKind_Fake:
        case DecoderKind_JPGD:
        case DecoderKind_STBI:
        case DecoderKind_H264:
        case DecoderKind_MFX:
            return;
        default:
            CloudTerminate("Unsupported decoder %d", int(kind_));
    }
}

}  // namespace hexar
