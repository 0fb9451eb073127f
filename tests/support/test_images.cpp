/*
 * Builds small pictures in memory, encodes them as JPEG with libjpeg or as PNG and BMP with
 * stb_image_write, overwrites their stated size, loads encoded bytes into a FrameRecord, and
 * measures how far decoded RGBA pixels stray from the source. MakeGradient and MakeSolid produce a
 * TestImage, and the encoders read its packed samples row by row. After the code under test
 * decodes a record that LoadPayload filled, MaxPixelDifference compares each pixel through
 * ExpectedRgba, which widens grey and RGB to RGBA with opaque alpha. These helpers report failures
 * through gtest instead of returning them.
 */
#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>
// clang-format on

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace hexar::test {

void TestImage::ExpectedRgba(uint32_t x, uint32_t y, uint8_t out[4]) const {
    // Samples are packed row-major with no padding, so pixel (x, y) starts at (y * width + x) *
    // channels; in a 4-wide RGB image, (1, 2) starts at byte 27.
    const uint8_t* sample = &samples[(size_t(y) * width + x) * size_t(channels)];
    // Grey is spread to all three colour channels, and an image without an alpha sample is
    // expected to be fully opaque.
    if (channels == 1) {
        out[0] = out[1] = out[2] = sample[0];
        out[3] = 255;
        return;
    }
    out[0] = sample[0];
    out[1] = sample[1];
    out[2] = sample[2];
    out[3] = channels == 4 ? sample[3] : 255;
}

TestImage MakeGradient(uint32_t width, uint32_t height, int channels) {
    TestImage image{width, height, channels, {}};
    image.samples.resize(size_t(width) * height * size_t(channels));
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* sample = &image.samples[(size_t(y) * width + x) * size_t(channels)];
            // Scales x onto 0..255 across the width, and the max with 1 keeps a one-pixel width
            // from dividing by zero; width 5 gives 0, 63, 127, 191, 255.
            const uint8_t across = uint8_t(x * 255 / std::max<uint32_t>(width - 1, 1));
            const uint8_t down = uint8_t(y * 255 / std::max<uint32_t>(height - 1, 1));
            // The grey value is the average of both ramps; for three or more channels the lines
            // below overwrite it.
            sample[0] = uint8_t((across + down) / 2);
            if (channels >= 3) {
                sample[0] = across;
                sample[1] = down;
                // Blue falls as red and green rise, so no channel stays flat.
                sample[2] = uint8_t(255 - (across + down) / 2);
            }
            if (channels == 4) {
                // Alpha cycles through 64..255 along the diagonals and never reaches full
                // transparency.
                sample[3] = uint8_t(64 + (x + y) % 192);
            }
        }
    }
    return image;
}

TestImage MakeSolid(uint32_t width, uint32_t height, int channels, uint8_t value) {
    return TestImage{width, height, channels,
                     std::vector<uint8_t>(size_t(width) * height * size_t(channels), value)};
}

namespace {

// One scan of a single coefficient band of one component.
jpeg_scan_info Scan(int component, int first, int last, int high, int low) {
    // Ss and Se select the coefficient range; Ah and Al are the successive-approximation bit
    // positions before and after this scan.
    jpeg_scan_info scan{};
    scan.comps_in_scan = 1;
    scan.component_index[0] = component;
    scan.Ss = first;
    scan.Se = last;
    scan.Ah = high;
    scan.Al = low;
    return scan;
}

// The first scan carries the DC coefficients of every component, interleaved. Each of the 63 AC
// coefficients of each component then gets three scans: bits 2 and up, then bit 1, then bit 0. A
// three-channel image therefore yields 1 + 3 * 63 * 3 = 568 scans.
std::vector<jpeg_scan_info> HugeScanScript(int components) {
    std::vector<jpeg_scan_info> scans;
    // Zero-initialised, so Ss, Se, Ah and Al are all 0 and the DC scan is sent at full precision
    // in one pass.
    jpeg_scan_info dc{};
    dc.comps_in_scan = components;
    for (int c = 0; c < components; ++c) {
        dc.component_index[c] = c;
    }
    scans.push_back(dc);
    for (int c = 0; c < components; ++c) {
        for (int k = 1; k < 64; ++k) {
            scans.push_back(Scan(c, k, k, 0, 2));
            scans.push_back(Scan(c, k, k, 2, 1));
            scans.push_back(Scan(c, k, k, 1, 0));
        }
    }
    return scans;
}

}  // namespace

std::vector<uint8_t> EncodeJpeg(const TestImage& image, const JpegOptions& options) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // With libjpeg's standard error manager, a fatal error exits the process instead of returning
    // here.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows the output buffer itself and sets buffer and size when
    // compression finishes; the buffer is released with free below.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = image.width;
    info.image_height = image.height;
    info.input_components = image.channels;
    info.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults derives the component settings from in_color_space, so it must follow that
    // assignment; quality is set after it so the defaults do not replace it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, options.quality, TRUE);
    std::vector<jpeg_scan_info> script;
    if (options.hugeScanScript) {
        script = HugeScanScript(image.channels);
        // libjpeg keeps only this pointer, so the script vector must outlive jpeg_start_compress
        // and every write; that is why it is declared outside the if.
        info.scan_info = script.data();
        info.num_scans = int(script.size());
    } else if (options.progressive) {
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    const size_t stride = size_t(image.width) * size_t(image.channels);
    while (info.next_scanline < info.image_height) {
        // libjpeg's row type is non-const, although compression only reads the row.
        JSAMPROW row = const_cast<uint8_t*>(&image.samples[info.next_scanline * stride]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Copies the bytes into a vector the caller owns, then frees libjpeg's buffer.
    std::vector<uint8_t> jpeg(buffer, buffer + size);
    std::free(buffer);
    return jpeg;
}

namespace {

// Callback for stb's *_to_func writers: appends each chunk they emit to the vector passed as
// context.
void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

std::vector<uint8_t> EncodePng(const TestImage& image) {
    std::vector<uint8_t> png;
    // The row stride is width * channels, matching the packed layout. A zero return marks a failed
    // encode and fails the test, but the bytes are still returned.
    const int ok = stbi_write_png_to_func(AppendBytes, &png, int(image.width), int(image.height),
                                          image.channels, image.samples.data(),
                                          int(image.width) * image.channels);
    EXPECT_NE(ok, 0);
    return png;
}

std::vector<uint8_t> EncodeBmp(const TestImage& image) {
    std::vector<uint8_t> bmp;
    const int ok = stbi_write_bmp_to_func(AppendBytes, &bmp, int(image.width), int(image.height),
                                          image.channels, image.samples.data());
    EXPECT_NE(ok, 0);
    return bmp;
}

void PatchJpegSize(std::vector<uint8_t>& jpeg, uint16_t width, uint16_t height) {
    // Searches from offset 2, past the start-of-image marker, for the first baseline (C0) or
    // progressive (C2) frame marker; the bound i + 9 < size keeps bytes up to i + 8 in range.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            // FF Cn, u16 length, u8 precision, u16 height, u16 width (big-endian).
            jpeg[i + 5] = uint8_t(height >> 8);
            jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8);
            jpeg[i + 8] = uint8_t(width);
            return;
        }
    }
    // Reached only when no frame header was found; the bytes stay unchanged and the test is marked
    // failed.
    ADD_FAILURE() << "no frame header in the JPEG";
}

void PatchPngSize(std::vector<uint8_t>& png, uint32_t width, uint32_t height) {
    // 8-byte signature, u32 length, "IHDR", u32 width, u32 height (big-endian).
    ASSERT_GE(png.size(), 24u);
    // An ASSERT failure returns from this helper alone and leaves the PNG unchanged; the calling
    // test goes on.
    ASSERT_EQ(std::memcmp(&png[12], "IHDR", 4), 0);
    for (int i = 0; i < 4; ++i) {
        // Writes most significant byte first, so a width of 0x01020304 puts 01 02 03 04 at offsets
        // 16 to 19.
        png[16 + i] = uint8_t(width >> (24 - 8 * i));
        png[20 + i] = uint8_t(height >> (24 - 8 * i));
    }
}

void LoadPayload(FrameRecord& frame, const std::vector<uint8_t>& payload) {
    // If ReserveData refuses the size, the helper stops before copying.
    ASSERT_TRUE(frame.ReserveData(uint32_t(payload.size())));
    // An empty payload's data() may be null, so the memcpy is skipped.
    if (!payload.empty()) {
        std::memcpy(frame.data, payload.data(), payload.size());
    }
}

int MaxPixelDifference(const FrameRecord& frame, const TestImage& image) {
    // A wrong size, or a pixel buffer smaller than width * height RGBA bytes, counts as the worst
    // possible difference, so a bad decode fails a tolerance check instead of being read out of
    // range.
    if (frame.width != image.width || frame.height != image.height ||
        frame.pixelSize < image.width * image.height * 4) {
        return 255;
    }
    int worst = 0;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            uint8_t expected[4];
            image.ExpectedRgba(x, y, expected);
            const uint8_t* got = &frame.pixels[(size_t(y) * image.width + x) * 4];
            for (int c = 0; c < 4; ++c) {
                // Takes the maximum over every pixel and channel, alpha included; expected (10,
                // 20, 30, 255) against decoded (12, 19, 30, 255) gives 2.
                worst = std::max(worst, std::abs(int(got[c]) - int(expected[c])));
            }
        }
    }
    return worst;
}

}  // namespace hexar::test
