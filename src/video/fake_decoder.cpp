/*
 * Writes one opaque red pixel as the four bytes 255, 0, 0, 255, or leaves a zero-sized frame when
 * the pixel buffer cannot be resized.
 */
#include "video/fake_decoder.h"

namespace hexar {

void FakeDecoder::Decode(hexar::FrameRecord& frame) {
    if (!frame.ResizePixels(4)) {
        frame.width = frame.height = 0;
        return;
    }
    frame.width = 1;
    frame.height = 1;
    frame.pixels[0] = 255;
    frame.pixels[1] = 0;
    frame.pixels[2] = 0;
    frame.pixels[3] = 255;
}

}  // namespace hexar
