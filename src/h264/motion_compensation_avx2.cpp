// AVX2 motion compensation kernels: sixteen 16-bit lanes per vector, used
// only when the processor has AVX2. Every function that touches a 256-bit
// vector carries the target attribute; nothing here is compiled for AVX2
// outside them.

#include "h264/cpu_features.h"
#include "h264/motion_compensation_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>
#include <utility>

namespace hexar::h264 {
namespace {

#define MC_SIMD_TARGET __attribute__((target("avx2")))

MC_SIMD_TARGET inline __m128i LoadFour(const uint8_t* p) {
    int32_t value;
    std::memcpy(&value, p, sizeof(value));
    return _mm_cvtsi32_si128(value);
}

MC_SIMD_TARGET inline void StoreFour(uint8_t* p, __m128i v) {
    const int32_t value = _mm_cvtsi128_si32(v);
    std::memcpy(p, &value, sizeof(value));
}

MC_SIMD_TARGET inline __m128i LoadEight(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

MC_SIMD_TARGET inline void StoreEight(uint8_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

struct Avx2Ops {
    using Vec = __m256i;
    static constexpr int kLanes = 16;

    template <int W>
    MC_SIMD_TARGET static Vec Load(const uint8_t* p, ptrdiff_t stride) {
        static_assert(W == 4 || W == 8 || W == 16);
        __m128i bytes;
        if constexpr (W == 4) {
            const __m128i top = _mm_unpacklo_epi32(LoadFour(p), LoadFour(p + stride));
            const __m128i bottom =
                _mm_unpacklo_epi32(LoadFour(p + 2 * stride), LoadFour(p + 3 * stride));
            bytes = _mm_unpacklo_epi64(top, bottom);
        } else if constexpr (W == 8) {
            bytes = _mm_unpacklo_epi64(LoadEight(p), LoadEight(p + stride));
        } else {
            bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        }
        return _mm256_cvtepu8_epi16(bytes);
    }

    template <int W>
    MC_SIMD_TARGET static void Store(uint8_t* p, ptrdiff_t stride, Vec v) {
        const __m128i bytes =
            _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        if constexpr (W == 4) {
            StoreFour(p, bytes);
            StoreFour(p + stride, _mm_srli_si128(bytes, 4));
            StoreFour(p + 2 * stride, _mm_srli_si128(bytes, 8));
            StoreFour(p + 3 * stride, _mm_srli_si128(bytes, 12));
        } else if constexpr (W == 8) {
            StoreEight(p, bytes);
            StoreEight(p + stride, _mm_unpackhi_epi64(bytes, bytes));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bytes);
        }
    }

    MC_SIMD_TARGET static Vec LoadWide(const int16_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    MC_SIMD_TARGET static void StoreWide(int16_t* p, Vec v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }

    MC_SIMD_TARGET static Vec Add(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
    MC_SIMD_TARGET static Vec Sub(Vec a, Vec b) { return _mm256_sub_epi16(a, b); }
    MC_SIMD_TARGET static Vec Mul(Vec a, Vec b) { return _mm256_mullo_epi16(a, b); }
    template <int N>
    MC_SIMD_TARGET static Vec ShiftLeft(Vec v) {
        return _mm256_slli_epi16(v, N);
    }
    template <int N>
    MC_SIMD_TARGET static Vec ShiftRight(Vec v) {
        return _mm256_srai_epi16(v, N);
    }
    MC_SIMD_TARGET static Vec Splat(int value) {
        return _mm256_set1_epi16(static_cast<int16_t>(value));
    }
    MC_SIMD_TARGET static Vec Clip8(Vec v) {
        return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()),
                                _mm256_set1_epi16(255));
    }
    MC_SIMD_TARGET static Vec Average(Vec a, Vec b) { return _mm256_avg_epu16(a, b); }

    // As the SSE2 version. The unpacks and the pack both work within each
    // 128-bit half, so the lanes come back in order.
    MC_SIMD_TARGET static Vec Center(Vec a, Vec b, Vec c, Vec d, Vec e, Vec f) {
        const __m256i outer = _mm256_set1_epi32(static_cast<int32_t>(0xFFFB0001u));  // (1, -5)
        const __m256i inner = _mm256_set1_epi16(20);
        const __m256i last = _mm256_set1_epi32(static_cast<int32_t>(0x0001FFFBu));  // (-5, 1)
        const __m256i rounding = _mm256_set1_epi32(512);
        __m256i low = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), outer),
                                       _mm256_madd_epi16(_mm256_unpacklo_epi16(c, d), inner));
        low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(e, f), last));
        __m256i high = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), outer),
                                        _mm256_madd_epi16(_mm256_unpackhi_epi16(c, d), inner));
        high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(e, f), last));
        low = _mm256_srai_epi32(_mm256_add_epi32(low, rounding), 10);
        high = _mm256_srai_epi32(_mm256_add_epi32(high, rounding), 10);
        return Clip8(_mm256_packs_epi32(low, high));
    }
};

#include "h264/motion_compensation_simd.inc"

#undef MC_SIMD_TARGET

MotionKernels BuildAvx2(const MotionKernels& narrower) {
    MotionKernels kernels;
    kernels.name = "avx2";
    FillLumaKernels<Avx2Ops, 4>(kernels.luma[0], std::make_integer_sequence<int, 16>());
    FillLumaKernels<Avx2Ops, 8>(kernels.luma[1], std::make_integer_sequence<int, 16>());
    FillLumaKernels<Avx2Ops, 16>(kernels.luma[2], std::make_integer_sequence<int, 16>());
    // Chroma blocks of four columns can be two rows high, less than the
    // four rows a 256-bit vector holds: they keep the SSE2 kernels.
    kernels.chroma[0] = narrower.chroma[0];
    kernels.chroma[1] = narrower.chroma[1];
    kernels.chroma[2] = &ChromaBlock<Avx2Ops, 8>;
    return kernels;
}

}  // namespace

const MotionKernels* Avx2MotionKernels() {
    if (!CpuHas(kCpuSse2 | kCpuAvx2)) {  // it keeps some SSE2 kernels
        return nullptr;
    }
    static const MotionKernels table = BuildAvx2(*Sse2MotionKernels());
    return &table;
}

}  // namespace hexar::h264

#else

namespace hexar::h264 {

const MotionKernels* Avx2MotionKernels() {
    return nullptr;
}

}  // namespace hexar::h264

#endif
