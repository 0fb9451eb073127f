#pragma once

#include "video/frame_decoder_impl.h"

namespace hexar {

// Ignores the payload and makes a single opaque red pixel; for trying the
// video pipeline without a real stream.
class FakeDecoder : public hexar::IFrameDecoderImpl {
public:
    void Decode(hexar::FrameRecord& frame) override;
};

}  // namespace hexar
