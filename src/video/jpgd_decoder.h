#pragma once

#include "video/frame_decoder_impl.h"

namespace hexar {

// Decodes each frame's payload, one complete baseline or progressive JPEG
// file, straight into the frame's pixels as R, G, B, A (greyscale g becomes
// g, g, g, 255).
//
// The first attempt uses the pixel buffer as it is (pixelSize bytes). When
// the picture does not fit, the buffer is grown to width x height x 4 and the
// image decoded once more. A decoding error stops decoding: the rows decoded
// so far stay, the size learned from the header is reported. An unreadable
// header leaves the pixels untouched and reports 0 x 0, and so does a picture
// whose pixels cannot be had (above hexar::kMaxPixelBytes).
class JPGDDecoder : public hexar::IFrameDecoderImpl {
public:
    void Decode(hexar::FrameRecord& frame) override;
};

}  // namespace hexar
