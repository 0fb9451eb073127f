#pragma once

#include <string>

#include "video/decoder_kind.h"

namespace hexar {

// Stands between the render connection and the rendering manager. This part
// holds the active decoder kind and its selection; the frame queue and the
// decoder implementations join it as they are built.
class FrameDecoder {
public:
    FrameDecoder();
    virtual ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // Selects a kind by its exact selection name. False (nothing changes) for
    // an unknown name; a known kind other than the active one is made active
    // and its decoder created.
    bool SetDecoderByName(const std::string& name);
    void SetDecoderKind(eDecoderKind kind);
    eDecoderKind GetDecoderKind() const { return kind_; }

    // Replaces the decoder by a new one of the active kind. A kind without an
    // implementation ends the process ("Unsupported decoder %d").
    virtual void CreateDecoder();

private:
    eDecoderKind kind_ = DecoderKind_H264;
};

}  // namespace hexar
