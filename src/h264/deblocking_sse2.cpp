// The SSE2 version of the edge filtering, which every x86-64 processor runs.
// The filter works on all lines of an edge at once: 16 lines of a luma edge,
// 8 of a chroma edge or 16 of the same edge in both chroma planes, one line
// per byte lane of an SSE2 register. Lines
// across a horizontal edge are columns, so their samples are loaded row by
// row as they lie; lines across a vertical edge are rows, which are
// transposed into lanes first and back afterwards. The decisions are made on
// the 8-bit samples, the arithmetic in 16 bits, so every result is that of
// the integer equations.

#include "h264/cpu_features.h"
#include "h264/deblocking_filters.h"

#if defined(__x86_64__)

#include <emmintrin.h>

#include <cstring>

namespace hexar::h264 {
namespace {

// ---------------------------------------------------------------------------
// Vector helpers

// The four segment bytes over 16 lanes, four lanes each (luma).
__m128i SpreadOverSixteen(uint32_t segments) {
    __m128i v = _mm_cvtsi32_si128(static_cast<int>(segments));
    v = _mm_unpacklo_epi8(v, v);
    return _mm_unpacklo_epi16(v, v);
}

// The four segment bytes over the low 8 lanes, two lanes each (chroma); the
// high lanes are 0.
__m128i SpreadOverEight(uint32_t segments) {
    const __m128i v = _mm_cvtsi32_si128(static_cast<int>(segments));
    return _mm_unpacklo_epi8(v, v);
}

__m128i AbsDiff(__m128i a, __m128i b) {
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// All ones in the lanes where the unsigned byte x < limit (limit 1..255).
__m128i LessThan(__m128i x, int limit) {
    const __m128i highest = _mm_set1_epi8(static_cast<char>(limit - 1));
    return _mm_cmpeq_epi8(_mm_subs_epu8(x, highest), _mm_setzero_si128());
}

__m128i Select(__m128i mask, __m128i ifSet, __m128i ifClear) {
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

__m128i Clamp16(__m128i v, __m128i limit) {
    const __m128i negative = _mm_sub_epi16(_mm_setzero_si128(), limit);
    return _mm_min_epi16(_mm_max_epi16(v, negative), limit);
}

// Samples p3..q3 of the lines of one edge, one line per byte lane.
struct EdgeLines {
    __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

// The same lines widened to 16 bits (eight lanes).
struct WideLines {
    __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

template <bool High>
__m128i Widen(__m128i v) {
    const __m128i zero = _mm_setzero_si128();
    if constexpr (High) {
        return _mm_unpackhi_epi8(v, zero);
    } else {
        return _mm_unpacklo_epi8(v, zero);
    }
}

template <bool High>
WideLines Widen(const EdgeLines& s) {
    return {Widen<High>(s.p3), Widen<High>(s.p2), Widen<High>(s.p1), Widen<High>(s.p0),
            Widen<High>(s.q0), Widen<High>(s.q1), Widen<High>(s.q2), Widen<High>(s.q3)};
}

// delta of the bS < 4 filter before clipping to +-tC:
// ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3.
__m128i NormalDelta(const WideLines& w) {
    const __m128i sum =
        _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(w.q0, w.p0), 2), _mm_sub_epi16(w.p1, w.q1));
    return _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(4)), 3);
}

// ---------------------------------------------------------------------------
// Luma lines

struct LumaResult {
    __m128i p2, p1, p0, q0, q1, q2;
};

// bS < 4 on 8 lanes: tc0 and the ap/aq masks (all ones where ap < beta)
// are 16-bit. p2 and q2 stay.
void NormalLumaHalf(const WideLines& w, __m128i tc0, __m128i apMask, __m128i aqMask,
                    __m128i out[4]) {
    const __m128i tc = _mm_sub_epi16(_mm_sub_epi16(tc0, apMask), aqMask);
    const __m128i delta = Clamp16(NormalDelta(w), tc);
    const __m128i average =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(w.p0, w.q0), _mm_set1_epi16(1)), 1);
    // p1 + Clip3(-tC0, tC0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1), q1 alike.
    const __m128i p1Delta = Clamp16(
        _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(w.p2, average), _mm_slli_epi16(w.p1, 1)), 1),
        tc0);
    const __m128i q1Delta = Clamp16(
        _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(w.q2, average), _mm_slli_epi16(w.q1, 1)), 1),
        tc0);
    out[0] = _mm_add_epi16(w.p1, _mm_and_si128(p1Delta, apMask));
    out[1] = _mm_add_epi16(w.p0, delta);  // Clip1 by the unsigned saturating pack
    out[2] = _mm_sub_epi16(w.q0, delta);
    out[3] = _mm_add_epi16(w.q1, _mm_and_si128(q1Delta, aqMask));
}

// bS 4 on 8 lanes: the strong results of both sides and the weak p0/q0
// (all non-negative, so logical shifts).
void StrongLumaHalf(const WideLines& w, __m128i out[8]) {
    const __m128i two = _mm_set1_epi16(2);
    const __m128i four = _mm_set1_epi16(4);
    const __m128i p0q0 = _mm_add_epi16(w.p0, w.q0);
    const __m128i p1p0q0 = _mm_add_epi16(w.p1, p0q0);
    const __m128i p0q0q1 = _mm_add_epi16(p0q0, w.q1);
    // p0' = (p2 + 2p1 + 2p0 + 2q0 + q1 + 4) >> 3
    out[0] = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(w.p2, w.q1), _mm_add_epi16(_mm_slli_epi16(p1p0q0, 1), four)),
        3);
    // p1' = (p2 + p1 + p0 + q0 + 2) >> 2
    out[1] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(w.p2, p1p0q0), two), 2);
    // p2' = (2p3 + 3p2 + p1 + p0 + q0 + 4) >> 3
    out[2] = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(w.p3, w.p2), 1), w.p2),
                      _mm_add_epi16(p1p0q0, four)),
        3);
    // q0' = (p1 + 2p0 + 2q0 + 2q1 + q2 + 4) >> 3
    out[3] = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(w.p1, w.q2), _mm_add_epi16(_mm_slli_epi16(p0q0q1, 1), four)),
        3);
    // q1' = (p0 + q0 + q1 + q2 + 2) >> 2
    out[4] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(w.q2, p0q0q1), two), 2);
    // q2' = (2q3 + 3q2 + q1 + q0 + p0 + 4) >> 3
    out[5] = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(w.q3, w.q2), 1), w.q2),
                      _mm_add_epi16(p0q0q1, four)),
        3);
    // p0' = (2p1 + p0 + q1 + 2) >> 2, q0' = (2q1 + q0 + p1 + 2) >> 2
    out[6] = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(w.p1, 1), w.p0), _mm_add_epi16(w.q1, two)), 2);
    out[7] = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(w.q1, 1), w.q0), _mm_add_epi16(w.p1, two)), 2);
}

// Filters the 16 lines of a luma edge in `s`; false when no line changes.
bool FilterLumaLines(EdgeLines& s, const EdgeParameters& edge) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i strengths = SpreadOverSixteen(edge.strengths);
    const __m128i gap = AbsDiff(s.p0, s.q0);
    __m128i filtered = _mm_and_si128(LessThan(gap, edge.alpha),
                                     _mm_and_si128(LessThan(AbsDiff(s.p1, s.p0), edge.beta),
                                                   LessThan(AbsDiff(s.q1, s.q0), edge.beta)));
    filtered = _mm_andnot_si128(_mm_cmpeq_epi8(strengths, zero), filtered);
    if (_mm_movemask_epi8(filtered) == 0) {
        return false;
    }
    const __m128i apMask = LessThan(AbsDiff(s.p2, s.p0), edge.beta);
    const __m128i aqMask = LessThan(AbsDiff(s.q2, s.q0), edge.beta);
    const __m128i strongLanes = _mm_cmpeq_epi8(strengths, _mm_set1_epi8(4));
    const WideLines low = Widen<false>(s);
    const WideLines high = Widen<true>(s);
    LumaResult result{s.p2, s.p1, s.p0, s.q0, s.q1, s.q2};

    if (edge.anyNormal) {
        const __m128i tc0 = SpreadOverSixteen(edge.tc0);
        __m128i lowOut[4];
        __m128i highOut[4];
        NormalLumaHalf(low, Widen<false>(tc0), _mm_unpacklo_epi8(apMask, apMask),
                       _mm_unpacklo_epi8(aqMask, aqMask), lowOut);
        NormalLumaHalf(high, Widen<true>(tc0), _mm_unpackhi_epi8(apMask, apMask),
                       _mm_unpackhi_epi8(aqMask, aqMask), highOut);
        const __m128i lanes = _mm_andnot_si128(strongLanes, filtered);
        result.p1 = Select(lanes, _mm_packus_epi16(lowOut[0], highOut[0]), result.p1);
        result.p0 = Select(lanes, _mm_packus_epi16(lowOut[1], highOut[1]), result.p0);
        result.q0 = Select(lanes, _mm_packus_epi16(lowOut[2], highOut[2]), result.q0);
        result.q1 = Select(lanes, _mm_packus_epi16(lowOut[3], highOut[3]), result.q1);
    }
    if (edge.anyStrong) {
        __m128i lowOut[8];
        __m128i highOut[8];
        StrongLumaHalf(low, lowOut);
        StrongLumaHalf(high, highOut);
        __m128i packed[8];
        for (int i = 0; i < 8; ++i) {
            packed[i] = _mm_packus_epi16(lowOut[i], highOut[i]);
        }
        const __m128i lanes = _mm_and_si128(strongLanes, filtered);
        const __m128i smallGap = LessThan(gap, (edge.alpha >> 2) + 2);
        const __m128i strongP = _mm_and_si128(lanes, _mm_and_si128(apMask, smallGap));
        const __m128i strongQ = _mm_and_si128(lanes, _mm_and_si128(aqMask, smallGap));
        const __m128i weakP = _mm_andnot_si128(strongP, lanes);
        const __m128i weakQ = _mm_andnot_si128(strongQ, lanes);
        result.p0 = Select(strongP, packed[0], Select(weakP, packed[6], result.p0));
        result.p1 = Select(strongP, packed[1], result.p1);
        result.p2 = Select(strongP, packed[2], result.p2);
        result.q0 = Select(strongQ, packed[3], Select(weakQ, packed[7], result.q0));
        result.q1 = Select(strongQ, packed[4], result.q1);
        result.q2 = Select(strongQ, packed[5], result.q2);
    }
    s.p2 = result.p2;
    s.p1 = result.p1;
    s.p0 = result.p0;
    s.q0 = result.q0;
    s.q1 = result.q1;
    s.q2 = result.q2;
    return true;
}

// ---------------------------------------------------------------------------
// Chroma lines (only p0 and q0 change): the 8 lines of one plane in the low
// lanes, or with `Pair` Cb's in the low and Cr's in the high 8 lanes, which
// share the edge's strengths and thresholds.

// The 4-sample chroma results of the 8 lanes of one half (16 bits).
template <bool High>
[[gnu::always_inline]] inline void ChromaHalf(const EdgeLines& s, const EdgeParameters& edge,
                                              __m128i tc, __m128i& p0, __m128i& q0,
                                              __m128i& strongP0, __m128i& strongQ0) {
    const WideLines w = Widen<High>(s);
    if (edge.anyNormal) {
        const __m128i delta = Clamp16(NormalDelta(w), tc);
        p0 = _mm_add_epi16(w.p0, delta);
        q0 = _mm_sub_epi16(w.q0, delta);
    }
    if (edge.anyStrong) {
        const __m128i two = _mm_set1_epi16(2);
        // p0' = (2p1 + p0 + q1 + 2) >> 2, q0' = (2q1 + q0 + p1 + 2) >> 2
        strongP0 = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(w.p1, 1), w.p0), _mm_add_epi16(w.q1, two)),
            2);
        strongQ0 = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(w.q1, 1), w.q0), _mm_add_epi16(w.p1, two)),
            2);
    }
}

template <bool Pair>
bool FilterChromaLines(EdgeLines& s, const EdgeParameters& edge) {
    const __m128i zero = _mm_setzero_si128();
    __m128i strengths = SpreadOverEight(edge.strengths);
    __m128i tc0 = SpreadOverEight(edge.tc0);
    if constexpr (Pair) {
        strengths = _mm_unpacklo_epi64(strengths, strengths);
        tc0 = _mm_unpacklo_epi64(tc0, tc0);
    }
    __m128i filtered = _mm_and_si128(LessThan(AbsDiff(s.p0, s.q0), edge.alpha),
                                     _mm_and_si128(LessThan(AbsDiff(s.p1, s.p0), edge.beta),
                                                   LessThan(AbsDiff(s.q1, s.q0), edge.beta)));
    // Lanes of strength 0 (the high lanes of one plane) drop out here.
    filtered = _mm_andnot_si128(_mm_cmpeq_epi8(strengths, zero), filtered);
    if (_mm_movemask_epi8(filtered) == 0) {
        return false;
    }
    const __m128i strongLanes = _mm_cmpeq_epi8(strengths, _mm_set1_epi8(4));
    // tC = tC0 + 1
    const __m128i one = _mm_set1_epi16(1);
    __m128i normal[2][2] = {{zero, zero}, {zero, zero}};  // [half][p0, q0]
    __m128i strong[2][2] = {{zero, zero}, {zero, zero}};
    ChromaHalf<false>(s, edge, _mm_add_epi16(Widen<false>(tc0), one), normal[0][0], normal[0][1],
                      strong[0][0], strong[0][1]);
    if constexpr (Pair) {
        ChromaHalf<true>(s, edge, _mm_add_epi16(Widen<true>(tc0), one), normal[1][0], normal[1][1],
                         strong[1][0], strong[1][1]);
    }
    __m128i p0 = s.p0;
    __m128i q0 = s.q0;
    if (edge.anyNormal) {
        const __m128i lanes = _mm_andnot_si128(strongLanes, filtered);
        p0 = Select(lanes, _mm_packus_epi16(normal[0][0], normal[1][0]), p0);
        q0 = Select(lanes, _mm_packus_epi16(normal[0][1], normal[1][1]), q0);
    }
    if (edge.anyStrong) {
        const __m128i lanes = _mm_and_si128(strongLanes, filtered);
        p0 = Select(lanes, _mm_packus_epi16(strong[0][0], strong[1][0]), p0);
        q0 = Select(lanes, _mm_packus_epi16(strong[0][1], strong[1][1]), q0);
    }
    s.p0 = p0;
    s.q0 = q0;
    return true;
}

// ---------------------------------------------------------------------------
// Loading and storing lines

__m128i Load8(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

void Store8(uint8_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

__m128i Load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

void Store16(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The 8 samples from `left` of 16 rows, as 8 columns of 16 lanes.
EdgeLines LoadColumns16(const uint8_t* left, ptrdiff_t stride) {
    __m128i pairs[8];  // two rows interleaved byte by byte
    for (int i = 0; i < 8; ++i) {
        pairs[i] =
            _mm_unpacklo_epi8(Load8(left + 2 * i * stride), Load8(left + (2 * i + 1) * stride));
    }
    __m128i quads[8];  // four rows, columns 0-3 or 4-7
    for (int i = 0; i < 4; ++i) {
        quads[2 * i] = _mm_unpacklo_epi16(pairs[2 * i], pairs[2 * i + 1]);
        quads[2 * i + 1] = _mm_unpackhi_epi16(pairs[2 * i], pairs[2 * i + 1]);
    }
    // Eight rows, two columns each: [rows 0-7 | rows 8-15] by column pair.
    __m128i octs[8];
    for (int half = 0; half < 2; ++half) {
        const __m128i* q = quads + 4 * half;
        octs[4 * half + 0] = _mm_unpacklo_epi32(q[0], q[2]);  // columns 0, 1
        octs[4 * half + 1] = _mm_unpackhi_epi32(q[0], q[2]);  // columns 2, 3
        octs[4 * half + 2] = _mm_unpacklo_epi32(q[1], q[3]);  // columns 4, 5
        octs[4 * half + 3] = _mm_unpackhi_epi32(q[1], q[3]);  // columns 6, 7
    }
    return {_mm_unpacklo_epi64(octs[0], octs[4]), _mm_unpackhi_epi64(octs[0], octs[4]),
            _mm_unpacklo_epi64(octs[1], octs[5]), _mm_unpackhi_epi64(octs[1], octs[5]),
            _mm_unpacklo_epi64(octs[2], octs[6]), _mm_unpackhi_epi64(octs[2], octs[6]),
            _mm_unpacklo_epi64(octs[3], octs[7]), _mm_unpackhi_epi64(octs[3], octs[7])};
}

// The inverse of LoadColumns16.
void StoreColumns16(uint8_t* left, ptrdiff_t stride, const EdgeLines& s) {
    const __m128i columns[8] = {s.p3, s.p2, s.p1, s.p0, s.q0, s.q1, s.q2, s.q3};
    __m128i pairs[8];  // columns 2i, 2i+1 interleaved: rows 0-7, rows 8-15
    for (int i = 0; i < 4; ++i) {
        pairs[2 * i] = _mm_unpacklo_epi8(columns[2 * i], columns[2 * i + 1]);
        pairs[2 * i + 1] = _mm_unpackhi_epi8(columns[2 * i], columns[2 * i + 1]);
    }
    for (int half = 0; half < 2; ++half) {
        // Four columns of rows 0-3 and 4-7 (of this half), for columns 0-3 and 4-7.
        const __m128i rows03Left = _mm_unpacklo_epi16(pairs[half], pairs[2 + half]);
        const __m128i rows47Left = _mm_unpackhi_epi16(pairs[half], pairs[2 + half]);
        const __m128i rows03Right = _mm_unpacklo_epi16(pairs[4 + half], pairs[6 + half]);
        const __m128i rows47Right = _mm_unpackhi_epi16(pairs[4 + half], pairs[6 + half]);
        const __m128i rowPairs[4] = {_mm_unpacklo_epi32(rows03Left, rows03Right),
                                     _mm_unpackhi_epi32(rows03Left, rows03Right),
                                     _mm_unpacklo_epi32(rows47Left, rows47Right),
                                     _mm_unpackhi_epi32(rows47Left, rows47Right)};
        uint8_t* base = left + 8 * half * stride;
        for (int i = 0; i < 4; ++i) {
            Store8(base + 2 * i * stride, rowPairs[i]);
            Store8(base + (2 * i + 1) * stride, _mm_srli_si128(rowPairs[i], 8));
        }
    }
}

// The 4 samples from `left` of 8 rows, as the columns p1, p0, q0, q1 in the
// low 8 lanes.
EdgeLines LoadColumns8(const uint8_t* left, ptrdiff_t stride) {
    __m128i rows[8];
    for (int i = 0; i < 8; ++i) {
        int32_t value;
        std::memcpy(&value, left + i * stride, sizeof(value));
        rows[i] = _mm_cvtsi32_si128(value);
    }
    const __m128i pairs01 = _mm_unpacklo_epi8(rows[0], rows[1]);
    const __m128i pairs23 = _mm_unpacklo_epi8(rows[2], rows[3]);
    const __m128i pairs45 = _mm_unpacklo_epi8(rows[4], rows[5]);
    const __m128i pairs67 = _mm_unpacklo_epi8(rows[6], rows[7]);
    const __m128i rows03 = _mm_unpacklo_epi16(pairs01, pairs23);  // 4 rows of each column
    const __m128i rows47 = _mm_unpacklo_epi16(pairs45, pairs67);
    const __m128i columns01 = _mm_unpacklo_epi32(rows03, rows47);
    const __m128i columns23 = _mm_unpackhi_epi32(rows03, rows47);
    const __m128i zero = _mm_setzero_si128();
    return {zero,      zero,
            columns01, _mm_srli_si128(columns01, 8),
            columns23, _mm_srli_si128(columns23, 8),
            zero,      zero};
}

// Writes back p0 and q0 of 8 rows whose edge lies right of `left + 1`.
void StoreChromaEdgeColumns(uint8_t* left, ptrdiff_t stride, const EdgeLines& s) {
    alignas(16) uint8_t pairs[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(pairs), _mm_unpacklo_epi8(s.p0, s.q0));
    for (int i = 0; i < 8; ++i) {
        std::memcpy(left + 1 + i * stride, pairs + 2 * i, 2);
    }
}

// The 4 samples from `cbLeft` and from `crLeft` of 8 rows each, as the
// columns p1, p0, q0, q1: Cb's rows in the low 8 lanes, Cr's in the high.
EdgeLines LoadChromaPairColumns(const uint8_t* cbLeft, ptrdiff_t cbStride, const uint8_t* crLeft,
                                ptrdiff_t crStride) {
    __m128i rows[8];  // Cb's row in bytes 0-3, Cr's in bytes 4-7
    for (int i = 0; i < 8; ++i) {
        int32_t cb;
        int32_t cr;
        std::memcpy(&cb, cbLeft + i * cbStride, sizeof(cb));
        std::memcpy(&cr, crLeft + i * crStride, sizeof(cr));
        rows[i] = _mm_unpacklo_epi32(_mm_cvtsi32_si128(cb), _mm_cvtsi32_si128(cr));
    }
    // Two rows interleaved: Cb's four columns in the low 8 bytes, Cr's in the high.
    const __m128i pairs01 = _mm_unpacklo_epi8(rows[0], rows[1]);
    const __m128i pairs23 = _mm_unpacklo_epi8(rows[2], rows[3]);
    const __m128i pairs45 = _mm_unpacklo_epi8(rows[4], rows[5]);
    const __m128i pairs67 = _mm_unpacklo_epi8(rows[6], rows[7]);
    // Four rows of each column, one plane each.
    const __m128i cbRows03 = _mm_unpacklo_epi16(pairs01, pairs23);
    const __m128i crRows03 = _mm_unpackhi_epi16(pairs01, pairs23);
    const __m128i cbRows47 = _mm_unpacklo_epi16(pairs45, pairs67);
    const __m128i crRows47 = _mm_unpackhi_epi16(pairs45, pairs67);
    // Eight rows of two columns: column 0 or 2 in the low 8 bytes.
    const __m128i cbColumns01 = _mm_unpacklo_epi32(cbRows03, cbRows47);
    const __m128i cbColumns23 = _mm_unpackhi_epi32(cbRows03, cbRows47);
    const __m128i crColumns01 = _mm_unpacklo_epi32(crRows03, crRows47);
    const __m128i crColumns23 = _mm_unpackhi_epi32(crRows03, crRows47);
    const __m128i zero = _mm_setzero_si128();
    return {zero,
            zero,
            _mm_unpacklo_epi64(cbColumns01, crColumns01),
            _mm_unpackhi_epi64(cbColumns01, crColumns01),
            _mm_unpacklo_epi64(cbColumns23, crColumns23),
            _mm_unpackhi_epi64(cbColumns23, crColumns23),
            zero,
            zero};
}

// Writes back p0 and q0 of 8 rows of each plane, whose edge lies right of
// `cbLeft + 1` and `crLeft + 1`.
void StoreChromaPairColumns(uint8_t* cbLeft, ptrdiff_t cbStride, uint8_t* crLeft,
                            ptrdiff_t crStride, const EdgeLines& s) {
    alignas(16) uint8_t pairs[32];
    _mm_store_si128(reinterpret_cast<__m128i*>(pairs), _mm_unpacklo_epi8(s.p0, s.q0));
    _mm_store_si128(reinterpret_cast<__m128i*>(pairs + 16), _mm_unpackhi_epi8(s.p0, s.q0));
    for (int i = 0; i < 8; ++i) {
        std::memcpy(cbLeft + 1 + i * cbStride, pairs + 2 * i, 2);
        std::memcpy(crLeft + 1 + i * crStride, pairs + 16 + 2 * i, 2);
    }
}

// ---------------------------------------------------------------------------
// Edges

// `edge` points at q0 of the first line.
void FilterLumaVerticalEdge(uint8_t* edge, ptrdiff_t stride, const EdgeParameters& parameters) {
    EdgeLines s = LoadColumns16(edge - 4, stride);
    if (FilterLumaLines(s, parameters)) {
        StoreColumns16(edge - 4, stride, s);
    }
}

void FilterLumaHorizontalEdge(uint8_t* edge, ptrdiff_t stride, const EdgeParameters& parameters) {
    EdgeLines s{Load16(edge - 4 * stride),
                Load16(edge - 3 * stride),
                Load16(edge - 2 * stride),
                Load16(edge - stride),
                Load16(edge),
                Load16(edge + stride),
                Load16(edge + 2 * stride),
                Load16(edge + 3 * stride)};
    if (FilterLumaLines(s, parameters)) {
        Store16(edge - 3 * stride, s.p2);
        Store16(edge - 2 * stride, s.p1);
        Store16(edge - stride, s.p0);
        Store16(edge, s.q0);
        Store16(edge + stride, s.q1);
        Store16(edge + 2 * stride, s.q2);
    }
}

void FilterChromaVerticalEdge(uint8_t* edge, ptrdiff_t stride, const EdgeParameters& parameters) {
    EdgeLines s = LoadColumns8(edge - 2, stride);
    if (FilterChromaLines<false>(s, parameters)) {
        StoreChromaEdgeColumns(edge - 2, stride, s);
    }
}

void FilterChromaHorizontalEdge(uint8_t* edge, ptrdiff_t stride, const EdgeParameters& parameters) {
    const __m128i zero = _mm_setzero_si128();
    EdgeLines s{zero,
                zero,
                Load8(edge - 2 * stride),
                Load8(edge - stride),
                Load8(edge),
                Load8(edge + stride),
                zero,
                zero};
    if (FilterChromaLines<false>(s, parameters)) {
        Store8(edge - stride, s.p0);
        Store8(edge, s.q0);
    }
}

void FilterChromaPairVerticalEdge(uint8_t* cbEdge, ptrdiff_t cbStride, uint8_t* crEdge,
                                  ptrdiff_t crStride, const EdgeParameters& parameters) {
    EdgeLines s = LoadChromaPairColumns(cbEdge - 2, cbStride, crEdge - 2, crStride);
    if (FilterChromaLines<true>(s, parameters)) {
        StoreChromaPairColumns(cbEdge - 2, cbStride, crEdge - 2, crStride, s);
    }
}

// Two 8-sample rows as one vector, Cb's in the low lanes.
__m128i LoadChromaPairRow(const uint8_t* cb, const uint8_t* cr) {
    return _mm_unpacklo_epi64(Load8(cb), Load8(cr));
}

void StoreChromaPairRow(uint8_t* cb, uint8_t* cr, __m128i v) {
    Store8(cb, v);
    Store8(cr, _mm_unpackhi_epi64(v, v));
}

void FilterChromaPairHorizontalEdge(uint8_t* cbEdge, ptrdiff_t cbStride, uint8_t* crEdge,
                                    ptrdiff_t crStride, const EdgeParameters& parameters) {
    const __m128i zero = _mm_setzero_si128();
    EdgeLines s{zero,
                zero,
                LoadChromaPairRow(cbEdge - 2 * cbStride, crEdge - 2 * crStride),
                LoadChromaPairRow(cbEdge - cbStride, crEdge - crStride),
                LoadChromaPairRow(cbEdge, crEdge),
                LoadChromaPairRow(cbEdge + cbStride, crEdge + crStride),
                zero,
                zero};
    if (FilterChromaLines<true>(s, parameters)) {
        StoreChromaPairRow(cbEdge - cbStride, crEdge - crStride, s.p0);
        StoreChromaPairRow(cbEdge, crEdge, s.q0);
    }
}
}  // namespace

const DeblockingFilters* Sse2DeblockingFilters() {
    // Every x86-64 processor has SSE2; the check lets tests mask it.
    if (!CpuHas(kCpuSse2)) {
        return nullptr;
    }
    static const DeblockingFilters filters{"SSE2",
                                           FilterLumaVerticalEdge,
                                           FilterLumaHorizontalEdge,
                                           FilterChromaVerticalEdge,
                                           FilterChromaHorizontalEdge,
                                           FilterChromaPairVerticalEdge,
                                           FilterChromaPairHorizontalEdge};
    return &filters;
}

}  // namespace hexar::h264

#else

namespace hexar::h264 {

const DeblockingFilters* Sse2DeblockingFilters() {
    return nullptr;
}

}  // namespace hexar::h264

#endif
