#pragma once

#include "video/frame_decoder_impl.h"

namespace hexar {

// Decodes each frame's payload, one complete JPEG, PNG or BMP file, with
// stb_image into RGBA pixels. A payload it cannot read, or a picture larger
// than hexar::kMaxPixelBytes, gives a 0 x 0 frame with pixel size 0.
class STBIDecoder : public hexar::IFrameDecoderImpl {
public:
    void Decode(hexar::FrameRecord& frame) override;
};

}  // namespace hexar
