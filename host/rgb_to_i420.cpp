// RGB to 8-bit 4:2:0 (ConvertRgbToI420, declared in h264_stream_writer.h).
// The encoder's input for every picture the host draws or captures: at
// 1080p60 the scalar loop alone takes about a sixth of a core, so on x86
// processors with SSSE3 sixteen pixels of a pair of rows go at a time. Both
// ways compute the same integer formulas and give the same bytes.

#include <cstddef>
#include <cstdint>

#include "h264/cpu_features.h"
#include "host/h264_stream_writer.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QORVAN_RGB_TO_I420_SSSE3 1
#endif

namespace qorvan::host {
namespace {

// BT.601 studio range in 8-bit fixed point; the results stay within 16-235
// and 16-240 for any input, so nothing is clamped.
inline uint8_t Luma(const uint8_t* p) {
    return uint8_t(((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) >> 8) + 16);
}

// Columns [firstPair * 2, width) of one pair of rows.
void ConvertRowPair(const uint8_t* top, const uint8_t* bottom, uint32_t width, uint32_t firstPair,
                    uint8_t* yTop, uint8_t* yBottom, uint8_t* uRow, uint8_t* vRow) {
    for (uint32_t col = firstPair; col < width / 2; ++col) {
        const uint8_t* t = top + 6 * size_t(col);
        const uint8_t* b = bottom + 6 * size_t(col);
        yTop[2 * col] = Luma(t);
        yTop[2 * col + 1] = Luma(t + 3);
        yBottom[2 * col] = Luma(b);
        yBottom[2 * col + 1] = Luma(b + 3);
        // Sums of four samples: the coefficients carry the average.
        const int red = t[0] + t[3] + b[0] + b[3];
        const int green = t[1] + t[4] + b[1] + b[4];
        const int blue = t[2] + t[5] + b[2] + b[5];
        uRow[col] = uint8_t(((-38 * red - 74 * green + 112 * blue + 512) >> 10) + 128);
        vRow[col] = uint8_t(((112 * red - 94 * green - 18 * blue + 512) >> 10) + 128);
    }
}

#ifdef QORVAN_RGB_TO_I420_SSSE3

// The byte shuffle that takes channel `channel` of 16 pixels from the
// `part`-th 16 bytes of their 48 (the other lanes zero).
struct Deinterleave {
    alignas(16) int8_t lanes[3][3][16];
    constexpr Deinterleave() : lanes{} {
        for (int channel = 0; channel < 3; ++channel) {
            for (int part = 0; part < 3; ++part) {
                for (int pixel = 0; pixel < 16; ++pixel) {
                    const int index = 3 * pixel + channel - 16 * part;
                    lanes[channel][part][pixel] = int8_t(index >= 0 && index < 16 ? index : -128);
                }
            }
        }
    }
};
constexpr Deinterleave kDeinterleave;

struct Channels {
    __m128i red, green, blue;
};

__attribute__((target("ssse3"))) inline Channels Load16(const uint8_t* rgb) {
    const __m128i parts[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 16)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 32))};
    __m128i channels[3];
    for (int channel = 0; channel < 3; ++channel) {
        __m128i value = _mm_setzero_si128();
        for (int part = 0; part < 3; ++part) {
            const __m128i shuffle = _mm_load_si128(
                reinterpret_cast<const __m128i*>(kDeinterleave.lanes[channel][part]));
            value = _mm_or_si128(value, _mm_shuffle_epi8(parts[part], shuffle));
        }
        channels[channel] = value;
    }
    return {channels[0], channels[1], channels[2]};
}

// Eight luma samples from eight 16-bit red, green and blue values. The sum
// stays below 2^16, so unsigned 16-bit lanes hold it.
__attribute__((target("ssse3"))) inline __m128i Luma8(__m128i red, __m128i green, __m128i blue) {
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(red, _mm_set1_epi16(66)),
                                _mm_mullo_epi16(green, _mm_set1_epi16(129)));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(blue, _mm_set1_epi16(25)));
    sum = _mm_add_epi16(sum, _mm_set1_epi16(128));
    return _mm_add_epi16(_mm_srli_epi16(sum, 8), _mm_set1_epi16(16));
}

__attribute__((target("ssse3"))) inline void StoreLuma16(const Channels& c, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = Luma8(_mm_unpacklo_epi8(c.red, zero), _mm_unpacklo_epi8(c.green, zero),
                              _mm_unpacklo_epi8(c.blue, zero));
    const __m128i high = Luma8(_mm_unpackhi_epi8(c.red, zero), _mm_unpackhi_epi8(c.green, zero),
                               _mm_unpackhi_epi8(c.blue, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
}

// Eight chroma samples, ((kr * r + kg * g + kb * b + 512) >> 10) + 128, from
// the 2 x 2 sums `red`, `green`, `blue` (16-bit, at most 1020) in 32 bits.
__attribute__((target("ssse3"))) inline __m128i Chroma8(__m128i red, __m128i green, __m128i blue,
                                                        int16_t kr, int16_t kg, int16_t kb) {
    const __m128i redGreen = _mm_set_epi16(kg, kr, kg, kr, kg, kr, kg, kr);
    const __m128i blueRound = _mm_set_epi16(512, kb, 512, kb, 512, kb, 512, kb);
    const __m128i one = _mm_set1_epi16(1);
    const auto half = [&](__m128i rg, __m128i b1) {
        const __m128i sum =
            _mm_add_epi32(_mm_madd_epi16(rg, redGreen), _mm_madd_epi16(b1, blueRound));
        return _mm_add_epi32(_mm_srai_epi32(sum, 10), _mm_set1_epi32(128));
    };
    const __m128i low = half(_mm_unpacklo_epi16(red, green), _mm_unpacklo_epi16(blue, one));
    const __m128i high = half(_mm_unpackhi_epi16(red, green), _mm_unpackhi_epi16(blue, one));
    const __m128i words = _mm_packs_epi32(low, high);
    return _mm_packus_epi16(words, words);
}

__attribute__((target("ssse3"))) void ConvertSsse3(const uint8_t* rgb, uint32_t width,
                                                   uint32_t height, uint8_t* y, uint8_t* u,
                                                   uint8_t* v) {
    const uint32_t chromaWidth = width / 2;
    const uint32_t blocks = width / 16;
    const __m128i ones = _mm_set1_epi8(1);
    for (uint32_t row = 0; row < height / 2; ++row) {
        const uint8_t* top = rgb + size_t(row) * 2 * width * 3;
        const uint8_t* bottom = top + size_t(width) * 3;
        uint8_t* yTop = y + size_t(row) * 2 * width;
        uint8_t* yBottom = yTop + width;
        uint8_t* uRow = u + size_t(row) * chromaWidth;
        uint8_t* vRow = v + size_t(row) * chromaWidth;
        for (uint32_t block = 0; block < blocks; ++block) {
            const Channels t = Load16(top + 48 * size_t(block));
            const Channels b = Load16(bottom + 48 * size_t(block));
            StoreLuma16(t, yTop + 16 * size_t(block));
            StoreLuma16(b, yBottom + 16 * size_t(block));
            // Each pair of neighbours summed, top row and bottom row added.
            const __m128i red =
                _mm_add_epi16(_mm_maddubs_epi16(t.red, ones), _mm_maddubs_epi16(b.red, ones));
            const __m128i green =
                _mm_add_epi16(_mm_maddubs_epi16(t.green, ones), _mm_maddubs_epi16(b.green, ones));
            const __m128i blue =
                _mm_add_epi16(_mm_maddubs_epi16(t.blue, ones), _mm_maddubs_epi16(b.blue, ones));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(uRow + 8 * size_t(block)),
                             Chroma8(red, green, blue, -38, -74, 112));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(vRow + 8 * size_t(block)),
                             Chroma8(red, green, blue, 112, -94, -18));
        }
        ConvertRowPair(top, bottom, width, blocks * 8, yTop, yBottom, uRow, vRow);
    }
}

#endif  // QORVAN_RGB_TO_I420_SSSE3

}  // namespace

void ConvertRgbToI420Scalar(const uint8_t* rgb, uint32_t width, uint32_t height, uint8_t* y,
                            uint8_t* u, uint8_t* v) {
    const uint32_t chromaWidth = width / 2;
    for (uint32_t row = 0; row < height / 2; ++row) {
        const uint8_t* top = rgb + size_t(row) * 2 * width * 3;
        uint8_t* yTop = y + size_t(row) * 2 * width;
        ConvertRowPair(top, top + size_t(width) * 3, width, 0, yTop, yTop + width,
                       u + size_t(row) * chromaWidth, v + size_t(row) * chromaWidth);
    }
}

void ConvertRgbToI420(const uint8_t* rgb, uint32_t width, uint32_t height, uint8_t* y, uint8_t* u,
                      uint8_t* v) {
#ifdef QORVAN_RGB_TO_I420_SSSE3
    if (hexar::h264::CpuHas(hexar::h264::kCpuSsse3)) {
        ConvertSsse3(rgb, width, height, y, u, v);
        return;
    }
#endif
    ConvertRgbToI420Scalar(rgb, width, height, y, u, v);
}

}  // namespace qorvan::host
