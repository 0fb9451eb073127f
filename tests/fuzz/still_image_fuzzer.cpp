// Feeds arbitrary bytes as a frame payload to the two still-image decoders.
// Whatever they make of it, the size they report must fit the pixels they
// leave (the renderer reads width x height x 4 bytes), and reading those bytes
// must stay in bounds.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "video/frame_record.h"
#include "video/jpgd_decoder.h"
#include "video/stbi_decoder.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "still image decoding: %s\n", what);
        std::abort();
    }
}

void DecodeAndCheck(hexar::IFrameDecoderImpl& decoder, const uint8_t* data, size_t size,
                    bool zeroSizeOnFailure) {
    hexar::FrameRecord frame;
    Check(frame.ReserveData(uint32_t(size)), "payload does not fit a frame");
    if (size > 0) {
        std::memcpy(frame.data, data, size);
    }
    decoder.Decode(frame);

    const uint64_t pictureBytes = uint64_t(frame.width) * frame.height * 4;
    Check(frame.pixelSize <= frame.pixelCapacity, "pixel size beyond the buffer");
    Check(pictureBytes <= frame.pixelSize, "reported size beyond the pixels");
    Check(pictureBytes <= hexar::kMaxPixelBytes, "picture above the limit");
    if (zeroSizeOnFailure && pictureBytes == 0) {
        Check(frame.pixelSize == 0, "an empty picture keeps pixels");
    }
    // Touches the pixels the renderer would read: one byte a page and the
    // last one, which is where a buffer shorter than the picture shows
    // (reading every byte of a 100 MB picture took seconds an input).
    uint32_t sum = 0;
    for (uint64_t i = 0; i < pictureBytes; i += 4096) {
        sum += frame.pixels[i];
    }
    if (pictureBytes > 0) {
        sum += frame.pixels[pictureBytes - 1];
    }
    volatile uint32_t sink = sum;
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) {
        return 0;
    }
    hexar::JPGDDecoder jpgd;
    DecodeAndCheck(jpgd, data, size, false);
    hexar::STBIDecoder stbi;
    DecodeAndCheck(stbi, data, size, true);
    return 0;
}
