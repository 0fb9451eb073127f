#include "video/jpgd_decoder.h"

#include <csetjmp>
#include <cstddef>

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>
// clang-format on

namespace hexar {
namespace {

// A progressive file may hold any number of scans, each one a pass over the
// whole picture; real encoders write about ten. More is taken as an attack.
constexpr int kMaxScans = 500;
// Memory libjpeg may use for its own buffers (a progressive picture keeps all
// its coefficients): enough for the largest picture a frame may hold.
constexpr long kMaxLibraryMemory = 512L << 20;

struct ErrorManager {
    jpeg_error_mgr base;  // first, so libjpeg's pointer to it is a pointer to this
    std::jmp_buf jump;
};

[[noreturn]] void StopDecoding(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Level -1 is a warning about corrupt data: decoding stops there, as for an
// error. Higher levels are trace messages.
void OnMessage(j_common_ptr info, int level) {
    if (level < 0) {
        StopDecoding(info);
    }
}

void Silent(j_common_ptr) {}

void OnProgress(j_common_ptr info) {
    if (info->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxScans) {
        StopDecoding(info);
    }
}

struct Attempt {
    bool headerRead = false;
    bool decoded = false;
    uint32_t width = 0;
    uint32_t height = 0;
};

// One decode of the JPEG file in data[0, size) into `pixels`, which holds
// `limit` bytes; nothing is written when the picture needs more. Written in
// the style of C: libjpeg reports errors by longjmp, which must not skip a
// destructor.
Attempt DecodeOnce(const uint8_t* data, uint32_t size, uint8_t* pixels, uint32_t limit) {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    jpeg_progress_mgr progress{};
    // Changed after setjmp and read after a longjmp, hence volatile.
    volatile bool headerRead = false;
    volatile uint32_t width = 0;
    volatile uint32_t height = 0;

    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = StopDecoding;
    errors.base.emit_message = OnMessage;
    errors.base.output_message = Silent;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return Attempt{headerRead, false, width, height};
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = kMaxLibraryMemory;
    progress.progress_monitor = OnProgress;
    info.progress = &progress;
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    headerRead = true;
    width = info.image_width;
    height = info.image_height;

    uint32_t bytes = 0;
    if (!hexar::PixelBytesFor(width, height, &bytes) || bytes > limit) {
        jpeg_destroy_decompress(&info);
        return Attempt{true, false, width, height};
    }
    // libjpeg-turbo expands greyscale to g, g, g and fills the alpha with 255.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    if (info.output_width != width || info.output_height != height || info.output_components != 4) {
        jpeg_destroy_decompress(&info);
        return Attempt{true, false, width, height};
    }
    const size_t stride = size_t(width) * 4;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels + size_t(info.output_scanline) * stride;
        if (jpeg_read_scanlines(&info, &row, 1) != 1) {
            jpeg_destroy_decompress(&info);
            return Attempt{true, false, width, height};
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return Attempt{true, true, width, height};
}

}  // namespace

void JPGDDecoder::Decode(hexar::FrameRecord& frame) {
    Attempt attempt = DecodeOnce(frame.data, frame.dataSize, frame.pixels, frame.pixelSize);
    uint32_t bytes = 0;
    const bool fits =
        attempt.headerRead && hexar::PixelBytesFor(attempt.width, attempt.height, &bytes);
    if (!attempt.decoded && fits && bytes > frame.pixelSize && frame.ResizePixels(bytes)) {
        attempt = DecodeOnce(frame.data, frame.dataSize, frame.pixels, frame.pixelSize);
    }
    if (attempt.decoded) {
        frame.ResizePixels(bytes);  // never grows: the picture fitted
    }
    // The size is reported as learned, but never beyond what the pixels hold:
    // the renderer reads width x height x 4 bytes.
    if (fits && bytes <= frame.pixelSize) {
        frame.width = uint16_t(attempt.width);
        frame.height = uint16_t(attempt.height);
    } else {
        frame.width = 0;
        frame.height = 0;
    }
}

}  // namespace hexar
