// SSE2 motion compensation kernels: eight 16-bit lanes per vector.

#include "h264/cpu_features.h"
#include "h264/motion_compensation_kernels.h"

#if defined(__x86_64__)

#include <emmintrin.h>

#include <cstring>
#include <utility>

namespace hexar::h264 {
namespace {

#define MC_SIMD_TARGET

inline __m128i LoadFour(const uint8_t* p) {
    int32_t value;
    std::memcpy(&value, p, sizeof(value));
    return _mm_cvtsi32_si128(value);
}

inline void StoreFour(uint8_t* p, __m128i v) {
    const int32_t value = _mm_cvtsi128_si32(v);
    std::memcpy(p, &value, sizeof(value));
}

struct Sse2Ops {
    using Vec = __m128i;
    static constexpr int kLanes = 8;

    template <int W>
    static Vec Load(const uint8_t* p, ptrdiff_t stride) {
        static_assert(W == 4 || W == 8 || W == 16);
        __m128i bytes;
        if constexpr (W == 4) {
            bytes = _mm_unpacklo_epi32(LoadFour(p), LoadFour(p + stride));
        } else {
            bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        }
        return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
    }

    template <int W>
    static void Store(uint8_t* p, ptrdiff_t stride, Vec v) {
        const __m128i bytes = _mm_packus_epi16(v, v);
        if constexpr (W == 4) {
            StoreFour(p, bytes);
            StoreFour(p + stride, _mm_srli_si128(bytes, 4));
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), bytes);
        }
    }

    static Vec LoadWide(const int16_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void StoreWide(int16_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

    static Vec Add(Vec a, Vec b) { return _mm_add_epi16(a, b); }
    static Vec Sub(Vec a, Vec b) { return _mm_sub_epi16(a, b); }
    static Vec Mul(Vec a, Vec b) { return _mm_mullo_epi16(a, b); }
    template <int N>
    static Vec ShiftLeft(Vec v) {
        return _mm_slli_epi16(v, N);
    }
    template <int N>
    static Vec ShiftRight(Vec v) {
        return _mm_srai_epi16(v, N);
    }
    static Vec Splat(int value) { return _mm_set1_epi16(static_cast<int16_t>(value)); }
    static Vec Clip8(Vec v) {
        return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
    }
    static Vec Average(Vec a, Vec b) { return _mm_avg_epu16(a, b); }

    // Pairs of lanes multiplied and summed in 32 bits: (a, b) by (1, -5),
    // (c, d) by (20, 20), (e, f) by (-5, 1).
    static Vec Center(Vec a, Vec b, Vec c, Vec d, Vec e, Vec f) {
        const __m128i outer = _mm_setr_epi16(1, -5, 1, -5, 1, -5, 1, -5);
        const __m128i inner = _mm_set1_epi16(20);
        const __m128i last = _mm_setr_epi16(-5, 1, -5, 1, -5, 1, -5, 1);
        const __m128i rounding = _mm_set1_epi32(512);
        __m128i low = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), outer),
                                    _mm_madd_epi16(_mm_unpacklo_epi16(c, d), inner));
        low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(e, f), last));
        __m128i high = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), outer),
                                     _mm_madd_epi16(_mm_unpackhi_epi16(c, d), inner));
        high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(e, f), last));
        low = _mm_srai_epi32(_mm_add_epi32(low, rounding), 10);
        high = _mm_srai_epi32(_mm_add_epi32(high, rounding), 10);
        return Clip8(_mm_packs_epi32(low, high));
    }
};

#include "h264/motion_compensation_simd.inc"

#undef MC_SIMD_TARGET

MotionKernels BuildSse2() {
    MotionKernels kernels;
    kernels.name = "sse2";
    FillLumaKernels<Sse2Ops, 4>(kernels.luma[0], std::make_integer_sequence<int, 16>());
    FillLumaKernels<Sse2Ops, 8>(kernels.luma[1], std::make_integer_sequence<int, 16>());
    FillLumaKernels<Sse2Ops, 16>(kernels.luma[2], std::make_integer_sequence<int, 16>());
    // Two-wide chroma blocks fill too little of a vector to gain.
    kernels.chroma[0] = PlainMotionKernels().chroma[0];
    kernels.chroma[1] = &ChromaBlock<Sse2Ops, 4>;
    kernels.chroma[2] = &ChromaBlock<Sse2Ops, 8>;
    return kernels;
}

}  // namespace

const MotionKernels* Sse2MotionKernels() {
    // Every x86-64 processor has SSE2; the check lets tests mask it.
    if (!CpuHas(kCpuSse2)) {
        return nullptr;
    }
    static const MotionKernels kernels = BuildSse2();
    return &kernels;
}

}  // namespace hexar::h264

#else

namespace hexar::h264 {

const MotionKernels* Sse2MotionKernels() {
    return nullptr;
}

}  // namespace hexar::h264

#endif
