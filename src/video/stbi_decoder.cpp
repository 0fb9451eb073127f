#include "video/stbi_decoder.h"

#include <stb_image.h>

#include <climits>
#include <cstring>

#include "video/stbi_jpeg_guard.h"

namespace hexar {
namespace {

// The picture size in bytes when the frame can hold it.
bool FitsFrame(int width, int height, uint32_t* bytes) {
    return width >= 0 && height >= 0 &&
           hexar::PixelBytesFor(uint64_t(width), uint64_t(height), bytes);
}

}  // namespace

void STBIDecoder::Decode(hexar::FrameRecord& frame) {
    int width = 0;
    int height = 0;
    int channels = 0;
    uint32_t bytes = 0;
    stbi_uc* image = nullptr;
    // The header is checked first so that a huge announced size is refused
    // before stb_image allocates for it.
    if (frame.dataSize <= INT_MAX && JpegSafeForStbImage(frame.data, frame.dataSize) &&
        stbi_info_from_memory(frame.data, int(frame.dataSize), &width, &height, &channels) &&
        FitsFrame(width, height, &bytes)) {
        image = stbi_load_from_memory(frame.data, int(frame.dataSize), &width, &height, &channels,
                                      STBI_rgb_alpha);
    }
    if (image == nullptr || !FitsFrame(width, height, &bytes) || !frame.ResizePixels(bytes)) {
        stbi_image_free(image);
        frame.width = 0;
        frame.height = 0;
        frame.ResizePixels(0);
        return;
    }
    frame.width = uint16_t(width);
    frame.height = uint16_t(height);
    std::memcpy(frame.pixels, image, bytes);
    stbi_image_free(image);
}

}  // namespace hexar
