#include "h264/output_packing.h"

#include <algorithm>

#include "foundation/termination.h"
#include "h264/cpu_features.h"
#include "h264/kernel_versions.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HEXAR_PACKING_X86 1
#endif

namespace hexar::h264 {
namespace {

// Pixels [from, width) of one row; the vector versions finish their rows
// with it.
void PackRowPlain(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, int from, int width,
                  uint8_t* out) {
    for (int x = from; x < width; ++x) {
        uint8_t* pixel = out + size_t(x) * 4;
        pixel[0] = luma[x];
        pixel[1] = cb[x / 2];
        pixel[2] = cr[x / 2];
        pixel[3] = 255;
    }
}

// The studio-range conversion in fixed point with 6 fraction bits. Each
// chroma term is k * (C - 127.5) for the shader's coefficient k, worked out
// as the vector code does it: (C - 128) << 7 times round(k * 64 * 256) with
// a rounding 15-bit shift (the SSSE3 mulhrs), plus round(k * 64 / 2). The
// sums stay within 16 bits: luma * 64 + 32 is at most 16352, and no term
// exceeds 14402 in size.
constexpr int kRedFromCr = 22938;     // 1.4 * 64 * 256
constexpr int kGreenFromCb = -5620;   // -0.343 * 64 * 256
constexpr int kGreenFromCr = -11649;  // -0.711 * 64 * 256
constexpr int kBlueFromCb = 28918;    // 1.765 * 64 * 256
constexpr int kRedOffset = 45;        // 1.4 * 64 / 2
constexpr int kGreenOffset = -34;     // (-0.343 - 0.711) * 64 / 2
constexpr int kBlueOffset = 56;       // 1.765 * 64 / 2

int ScaledTerm(int centred, int coefficient) {
    return (centred * 128 * coefficient + (1 << 14)) >> 15;
}

uint8_t ClampToByte(int fixedPoint) {
    return uint8_t(std::clamp(fixedPoint >> 6, 0, 255));
}

void PackRowBgrPlain(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, int from, int width,
                     uint8_t* out) {
    for (int x = from; x < width; ++x) {
        const Rgb rgb = ConvertStudioYCbCr(luma[x], cb[x / 2], cr[x / 2]);
        uint8_t* pixel = out + size_t(x) * 4;
        pixel[0] = rgb.b;
        pixel[1] = rgb.g;
        pixel[2] = rgb.r;
        pixel[3] = 255;
    }
}

// A size beyond the planes would read outside them: a programming error.
void CheckArea(const PictureView& picture, int width, int height) {
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    if (width < 0 || height < 0 || width > picture.luma.width || height > picture.luma.height ||
        chromaWidth > picture.cb.width || chromaHeight > picture.cb.height ||
        chromaWidth > picture.cr.width || chromaHeight > picture.cr.height) {
        CloudTerminate("Cannot pack %d x %d pixels of a %d x %d picture", width, height,
                       picture.luma.width, picture.luma.height);
    }
}

void PackRowsPlain(const PictureView& picture, int width, int rowBegin, int rowEnd, uint8_t* output,
                   PackedLayout layout) {
    auto* const packRow = layout == PackedLayout::Bgr ? PackRowBgrPlain : PackRowPlain;
    for (int y = rowBegin; y < rowEnd; ++y) {
        packRow(picture.luma.Row(y), picture.cb.Row(y / 2), picture.cr.Row(y / 2), 0, width,
                output + size_t(y) * size_t(width) * 4);
    }
}

#ifdef HEXAR_PACKING_X86

// Writes 16 pixels of four bytes each, byte i of pixel n from byte n of the
// i-th vector: the first two and the last two are interleaved to byte
// pairs, and the pairs to pixels.
__attribute__((target("sse4.2"))) void StorePixels(__m128i first, __m128i second, __m128i third,
                                                   __m128i fourth, uint8_t* out) {
    const __m128i lowPairs = _mm_unpacklo_epi8(first, second);
    const __m128i highPairs = _mm_unpackhi_epi8(first, second);
    const __m128i lowEnds = _mm_unpacklo_epi8(third, fourth);
    const __m128i highEnds = _mm_unpackhi_epi8(third, fourth);
    __m128i* target = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(target + 0, _mm_unpacklo_epi16(lowPairs, lowEnds));
    _mm_storeu_si128(target + 1, _mm_unpackhi_epi16(lowPairs, lowEnds));
    _mm_storeu_si128(target + 2, _mm_unpacklo_epi16(highPairs, highEnds));
    _mm_storeu_si128(target + 3, _mm_unpackhi_epi16(highPairs, highEnds));
}

// 16 pixels a step: the chroma samples are doubled, then Y with Cb and Cr
// with 255 are interleaved to byte pairs, and the pairs to pixels of four
// bytes. Loads stay inside the row: x + 16 <= width, and the chroma plane
// holds at least (width + 1) / 2 samples.
__attribute__((target("sse4.2"))) void PackRowsSse42(const PictureView& picture, int width,
                                                     int rowBegin, int rowEnd, uint8_t* output) {
    const __m128i opaque = _mm_set1_epi8(char(0xFF));
    for (int y = rowBegin; y < rowEnd; ++y) {
        const uint8_t* luma = picture.luma.Row(y);
        const uint8_t* cb = picture.cb.Row(y / 2);
        const uint8_t* cr = picture.cr.Row(y / 2);
        uint8_t* out = output + size_t(y) * size_t(width) * 4;
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            const __m128i lumaBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x));
            const __m128i cbBytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2));
            const __m128i crBytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2));
            const __m128i cbDoubled = _mm_unpacklo_epi8(cbBytes, cbBytes);
            const __m128i crDoubled = _mm_unpacklo_epi8(crBytes, crBytes);
            StorePixels(lumaBytes, cbDoubled, crDoubled, opaque, out + size_t(x) * 4);
        }
        PackRowPlain(luma, cb, cr, x, width, out);
    }
}

// Stores 32 pixels of four bytes from four vectors of 32 bytes each, given
// in "quarter order": 64-bit quarters holding pixels 0-7, 16-23, 8-15 and
// 24-31. The 256-bit unpacks work within each 128-bit half, so in that order
// the low halves of the unpacks hold consecutive pixels; it is also the
// order in which a 256-bit saturating pack leaves its result.
__attribute__((target("avx2"))) void StorePixelsAvx2(__m256i first, __m256i second, __m256i third,
                                                     __m256i fourth, uint8_t* out) {
    const __m256i pairs[2] = {_mm256_unpacklo_epi8(first, second),
                              _mm256_unpackhi_epi8(first, second)};
    const __m256i ends[2] = {_mm256_unpacklo_epi8(third, fourth),
                             _mm256_unpackhi_epi8(third, fourth)};
    __m256i* target = reinterpret_cast<__m256i*>(out);
    for (int half = 0; half < 2; ++half) {
        const __m256i pairsA = _mm256_permute4x64_epi64(pairs[half], 0xD8);
        const __m256i pairsB = _mm256_permute4x64_epi64(ends[half], 0xD8);
        _mm256_storeu_si256(target + 2 * half, _mm256_unpacklo_epi16(pairsA, pairsB));
        _mm256_storeu_si256(target + 2 * half + 1, _mm256_unpackhi_epi16(pairsA, pairsB));
    }
}

// 32 pixels a step, as the SSE version.
__attribute__((target("avx2"))) void PackRowsAvx2(const PictureView& picture, int width,
                                                  int rowBegin, int rowEnd, uint8_t* output) {
    const __m256i opaque = _mm256_set1_epi8(char(0xFF));
    for (int y = rowBegin; y < rowEnd; ++y) {
        const uint8_t* luma = picture.luma.Row(y);
        const uint8_t* cb = picture.cb.Row(y / 2);
        const uint8_t* cr = picture.cr.Row(y / 2);
        uint8_t* out = output + size_t(y) * size_t(width) * 4;
        int x = 0;
        for (; x + 32 <= width; x += 32) {
            const __m256i lumaBytes =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + x));
            const __m256i cbWords =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x / 2)));
            const __m256i crWords =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x / 2)));
            // Each sample in both bytes of its word: doubled, in pixel order.
            const __m256i cbDoubled = _mm256_or_si256(cbWords, _mm256_slli_epi16(cbWords, 8));
            const __m256i crDoubled = _mm256_or_si256(crWords, _mm256_slli_epi16(crWords, 8));
            StorePixelsAvx2(_mm256_permute4x64_epi64(lumaBytes, 0xD8),
                            _mm256_permute4x64_epi64(cbDoubled, 0xD8),
                            _mm256_permute4x64_epi64(crDoubled, 0xD8), opaque, out + size_t(x) * 4);
        }
        PackRowPlain(luma, cb, cr, x, width, out);
    }
}

// One colour of 16 pixels: (luma + term) >> 6 for both halves, with each
// term serving two pixels, clamped by the unsigned saturation of the pack.
__attribute__((target("sse4.2"))) __m128i PackColour(__m128i lumaLow, __m128i lumaHigh,
                                                     __m128i term) {
    const __m128i low = _mm_srai_epi16(_mm_add_epi16(lumaLow, _mm_unpacklo_epi16(term, term)), 6);
    const __m128i high = _mm_srai_epi16(_mm_add_epi16(lumaHigh, _mm_unpackhi_epi16(term, term)), 6);
    return _mm_packus_epi16(low, high);
}

// 16 pixels a step. The chroma terms are worked out once for the 8 chroma
// samples and doubled, luma is widened to 16 bits, and the three sums are
// shifted down and packed with unsigned saturation, which is the clamp.
__attribute__((target("sse4.2"))) void PackRowsBgrSse42(const PictureView& picture, int width,
                                                        int rowBegin, int rowEnd, uint8_t* output) {
    const __m128i opaque = _mm_set1_epi8(char(0xFF));
    const __m128i zero = _mm_setzero_si128();
    const __m128i centre = _mm_set1_epi16(128);
    const __m128i lumaRounding = _mm_set1_epi16(32);
    const __m128i redFromCr = _mm_set1_epi16(kRedFromCr);
    const __m128i greenFromCb = _mm_set1_epi16(kGreenFromCb);
    const __m128i greenFromCr = _mm_set1_epi16(kGreenFromCr);
    const __m128i blueFromCb = _mm_set1_epi16(kBlueFromCb);
    const __m128i redOffset = _mm_set1_epi16(kRedOffset);
    const __m128i greenOffset = _mm_set1_epi16(kGreenOffset);
    const __m128i blueOffset = _mm_set1_epi16(kBlueOffset);
    for (int y = rowBegin; y < rowEnd; ++y) {
        const uint8_t* luma = picture.luma.Row(y);
        const uint8_t* cb = picture.cb.Row(y / 2);
        const uint8_t* cr = picture.cr.Row(y / 2);
        uint8_t* out = output + size_t(y) * size_t(width) * 4;
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            const __m128i lumaBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x));
            const __m128i cbScaled = _mm_slli_epi16(
                _mm_sub_epi16(_mm_cvtepu8_epi16(
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2))),
                              centre),
                7);
            const __m128i crScaled = _mm_slli_epi16(
                _mm_sub_epi16(_mm_cvtepu8_epi16(
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2))),
                              centre),
                7);
            const __m128i redTerm = _mm_add_epi16(_mm_mulhrs_epi16(crScaled, redFromCr), redOffset);
            const __m128i greenTerm =
                _mm_add_epi16(_mm_add_epi16(_mm_mulhrs_epi16(cbScaled, greenFromCb),
                                            _mm_mulhrs_epi16(crScaled, greenFromCr)),
                              greenOffset);
            const __m128i blueTerm =
                _mm_add_epi16(_mm_mulhrs_epi16(cbScaled, blueFromCb), blueOffset);
            const __m128i lumaLow =
                _mm_add_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(lumaBytes, zero), 6), lumaRounding);
            const __m128i lumaHigh =
                _mm_add_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(lumaBytes, zero), 6), lumaRounding);
            const __m128i red = PackColour(lumaLow, lumaHigh, redTerm);
            const __m128i green = PackColour(lumaLow, lumaHigh, greenTerm);
            const __m128i blue = PackColour(lumaLow, lumaHigh, blueTerm);
            StorePixels(blue, green, red, opaque, out + size_t(x) * 4);
        }
        PackRowBgrPlain(luma, cb, cr, x, width, out);
    }
}

// The SSE version's arithmetic on 32 pixels a step. The chroma terms of 16
// samples are reordered by quarters (0, 2, 1, 3), so that doubling them
// within each 128-bit half pairs them with luma in pixel order; the packs
// then leave each colour in the quarter order the store takes.
__attribute__((target("avx2"))) __m256i PackColourAvx2(__m256i lumaLow, __m256i lumaHigh,
                                                       __m256i orderedTerm) {
    const __m256i low = _mm256_srai_epi16(
        _mm256_add_epi16(lumaLow, _mm256_unpacklo_epi16(orderedTerm, orderedTerm)), 6);
    const __m256i high = _mm256_srai_epi16(
        _mm256_add_epi16(lumaHigh, _mm256_unpackhi_epi16(orderedTerm, orderedTerm)), 6);
    return _mm256_packus_epi16(low, high);
}

__attribute__((target("avx2"))) __m256i ScaledChroma(const uint8_t* samples) {
    const __m256i words =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples)));
    return _mm256_slli_epi16(_mm256_sub_epi16(words, _mm256_set1_epi16(128)), 7);
}

__attribute__((target("avx2"))) void PackRowsBgrAvx2(const PictureView& picture, int width,
                                                     int rowBegin, int rowEnd, uint8_t* output) {
    const __m256i opaque = _mm256_set1_epi8(char(0xFF));
    const __m256i lumaRounding = _mm256_set1_epi16(32);
    const __m256i redFromCr = _mm256_set1_epi16(kRedFromCr);
    const __m256i greenFromCb = _mm256_set1_epi16(kGreenFromCb);
    const __m256i greenFromCr = _mm256_set1_epi16(kGreenFromCr);
    const __m256i blueFromCb = _mm256_set1_epi16(kBlueFromCb);
    const __m256i redOffset = _mm256_set1_epi16(kRedOffset);
    const __m256i greenOffset = _mm256_set1_epi16(kGreenOffset);
    const __m256i blueOffset = _mm256_set1_epi16(kBlueOffset);
    for (int y = rowBegin; y < rowEnd; ++y) {
        const uint8_t* luma = picture.luma.Row(y);
        const uint8_t* cb = picture.cb.Row(y / 2);
        const uint8_t* cr = picture.cr.Row(y / 2);
        uint8_t* out = output + size_t(y) * size_t(width) * 4;
        int x = 0;
        for (; x + 32 <= width; x += 32) {
            const __m256i cbScaled = ScaledChroma(cb + x / 2);
            const __m256i crScaled = ScaledChroma(cr + x / 2);
            const __m256i redTerm =
                _mm256_add_epi16(_mm256_mulhrs_epi16(crScaled, redFromCr), redOffset);
            const __m256i greenTerm =
                _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhrs_epi16(cbScaled, greenFromCb),
                                                  _mm256_mulhrs_epi16(crScaled, greenFromCr)),
                                 greenOffset);
            const __m256i blueTerm =
                _mm256_add_epi16(_mm256_mulhrs_epi16(cbScaled, blueFromCb), blueOffset);
            const __m256i lumaBytes =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + x));
            // Pixels 0-15 and 16-31 as words.
            const __m256i lumaLow = _mm256_add_epi16(
                _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(lumaBytes)), 6),
                lumaRounding);
            const __m256i lumaHigh = _mm256_add_epi16(
                _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(lumaBytes, 1)), 6),
                lumaRounding);
            const __m256i red =
                PackColourAvx2(lumaLow, lumaHigh, _mm256_permute4x64_epi64(redTerm, 0xD8));
            const __m256i green =
                PackColourAvx2(lumaLow, lumaHigh, _mm256_permute4x64_epi64(greenTerm, 0xD8));
            const __m256i blue =
                PackColourAvx2(lumaLow, lumaHigh, _mm256_permute4x64_epi64(blueTerm, 0xD8));
            StorePixelsAvx2(blue, green, red, opaque, out + size_t(x) * 4);
        }
        PackRowBgrPlain(luma, cb, cr, x, width, out);
    }
}

#endif  // HEXAR_PACKING_X86

}  // namespace

Rgb ConvertStudioYCbCr(uint8_t y, uint8_t cb, uint8_t cr) {
    const int luma = y * 64 + 32;
    const int cbCentred = cb - 128;
    const int crCentred = cr - 128;
    return Rgb{
        ClampToByte(luma + ScaledTerm(crCentred, kRedFromCr) + kRedOffset),
        ClampToByte(luma + ScaledTerm(cbCentred, kGreenFromCb) +
                    ScaledTerm(crCentred, kGreenFromCr) + kGreenOffset),
        ClampToByte(luma + ScaledTerm(cbCentred, kBlueFromCb) + kBlueOffset),
    };
}

namespace {

void PackRowsYCbCrPlain(const PictureView& picture, int width, int rowBegin, int rowEnd,
                        uint8_t* output) {
    PackRowsPlain(picture, width, rowBegin, rowEnd, output, PackedLayout::YCbCr);
}

void PackRowsBgrPlain(const PictureView& picture, int width, int rowBegin, int rowEnd,
                      uint8_t* output) {
    PackRowsPlain(picture, width, rowBegin, rowEnd, output, PackedLayout::Bgr);
}

}  // namespace

const PackingKernels& PlainPackingKernels() {
    static const PackingKernels kernels{"plain", PackRowsYCbCrPlain, PackRowsBgrPlain};
    return kernels;
}

const PackingKernels* Sse42PackingKernels() {
#ifdef HEXAR_PACKING_X86
    if (CpuHas(kCpuSse42)) {
        static const PackingKernels kernels{"SSE4.2", PackRowsSse42, PackRowsBgrSse42};
        return &kernels;
    }
#endif
    return nullptr;
}

const PackingKernels* Avx2PackingKernels() {
#ifdef HEXAR_PACKING_X86
    if (CpuHas(kCpuAvx2)) {
        static const PackingKernels kernels{"AVX2", PackRowsAvx2, PackRowsBgrAvx2};
        return &kernels;
    }
#endif
    return nullptr;
}

std::vector<const PackingKernels*> PackingKernelVersions() {
    return AvailableVersions(PlainPackingKernels(), {Sse42PackingKernels(), Avx2PackingKernels()});
}

const PackingKernels& ActivePackingKernels() {
    static const PackingKernels& active =
        WidestVersion(PlainPackingKernels(), {Sse42PackingKernels(), Avx2PackingKernels()});
    return active;
}

void PackPicture(const PictureView& picture, int width, int height, int rowBegin, int rowEnd,
                 uint8_t* output, const PackingKernels& kernels, PackedLayout layout) {
    CheckArea(picture, width, height);
    rowBegin = std::max(rowBegin, 0);
    rowEnd = std::min(rowEnd, height);
    if (rowBegin >= rowEnd || width == 0) {
        return;
    }
    const auto packRows = layout == PackedLayout::Bgr ? kernels.packRowsBgr : kernels.packRows;
    packRows(picture, width, rowBegin, rowEnd, output);
}

void PackPicture(const PictureView& picture, int width, int height, uint8_t* output,
                 PackedLayout layout) {
    PackPicture(picture, width, height, 0, height, output, ActivePackingKernels(), layout);
}

}  // namespace hexar::h264
