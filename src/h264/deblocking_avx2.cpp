// The AVX2 version of the edge filtering, used only when the processor has
// AVX2. A luma edge's 16 lines fit one 256-bit vector of 16-bit lanes, so
// the decisions and the arithmetic run on all of them at once, and the
// results are packed to bytes only on the way out. Vertical edges are
// transposed with rows r and r + 8 in the two 128-bit halves, which is the
// order the halves of a 16-bit vector take. Chroma edges (8 lines, or 16
// for both planes at once) keep the SSE2 code.
//
// Every function that touches a 256-bit vector has internal linkage and
// carries the target attribute; Avx2DeblockingFilters, the one function
// other files see, is baseline code, and the header brings no inline
// functions, so no symbol this file shares with others holds AVX2 code.

#include "h264/cpu_features.h"
#include "h264/deblocking_filters.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace hexar::h264 {
namespace {

#define DEBLOCK_AVX2 __attribute__((target("avx2")))

// Samples p3..q3 of the 16 lines of a luma edge, one line per 16-bit lane.
struct Lines {
    __m256i p3, p2, p1, p0, q0, q1, q2, q3;
};

// The four segment bytes of `segments`, each over four 16-bit lanes.
DEBLOCK_AVX2 inline __m256i SpreadSegments(uint32_t segments) {
    const __m256i all = _mm256_set1_epi32(static_cast<int>(segments));
    // Lane half 0 takes bytes 0 and 1, half 1 bytes 2 and 3; -1 gives 0.
    const __m256i pick =
        _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 1, -1, 1, -1, 1, -1, 1, -1,  //
                         2, -1, 2, -1, 2, -1, 2, -1, 3, -1, 3, -1, 3, -1, 3, -1);
    return _mm256_shuffle_epi8(all, pick);
}

DEBLOCK_AVX2 inline __m256i AbsDiff(__m256i a, __m256i b) {
    return _mm256_abs_epi16(_mm256_sub_epi16(a, b));
}

DEBLOCK_AVX2 inline __m256i Clamp(__m256i v, __m256i limit) {
    const __m256i negative = _mm256_sub_epi16(_mm256_setzero_si256(), limit);
    return _mm256_min_epi16(_mm256_max_epi16(v, negative), limit);
}

DEBLOCK_AVX2 inline __m256i Select(__m256i mask, __m256i ifSet, __m256i ifClear) {
    return _mm256_blendv_epi8(ifClear, ifSet, mask);
}

// Filters the lines in `s`; false when no line changes. p0 and q0 of the
// bS < 4 filter may leave 0..255; the saturating pack on the way out clips
// them.
DEBLOCK_AVX2 inline bool FilterLumaLines(Lines& s, const EdgeParameters& edge) {
    const __m256i alpha = _mm256_set1_epi16(static_cast<int16_t>(edge.alpha));
    const __m256i beta = _mm256_set1_epi16(static_cast<int16_t>(edge.beta));
    const __m256i strengths = SpreadSegments(edge.strengths);
    const __m256i gap = AbsDiff(s.p0, s.q0);
    __m256i filtered =
        _mm256_and_si256(_mm256_cmpgt_epi16(alpha, gap),
                         _mm256_and_si256(_mm256_cmpgt_epi16(beta, AbsDiff(s.p1, s.p0)),
                                          _mm256_cmpgt_epi16(beta, AbsDiff(s.q1, s.q0))));
    filtered = _mm256_andnot_si256(_mm256_cmpeq_epi16(strengths, _mm256_setzero_si256()), filtered);
    if (_mm256_testz_si256(filtered, filtered)) {
        return false;
    }
    const __m256i apMask = _mm256_cmpgt_epi16(beta, AbsDiff(s.p2, s.p0));
    const __m256i aqMask = _mm256_cmpgt_epi16(beta, AbsDiff(s.q2, s.q0));
    const __m256i strongLanes = _mm256_cmpeq_epi16(strengths, _mm256_set1_epi16(4));
    __m256i p2 = s.p2, p1 = s.p1, p0 = s.p0, q0 = s.q0, q1 = s.q1, q2 = s.q2;

    if (edge.anyNormal) {
        const __m256i tc0 = SpreadSegments(edge.tc0);
        // tC = tC0 + (ap < beta) + (aq < beta); the masks are -1 where true.
        const __m256i tc = _mm256_sub_epi16(_mm256_sub_epi16(tc0, apMask), aqMask);
        // ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3, clipped to +-tC.
        const __m256i sum = _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(s.q0, s.p0), 2),
                                             _mm256_sub_epi16(s.p1, s.q1));
        const __m256i delta =
            Clamp(_mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(4)), 3), tc);
        // (p0 + q0 + 1) >> 1
        const __m256i average = _mm256_avg_epu16(s.p0, s.q0);
        // Clip3(-tC0, tC0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1), q1 alike.
        const __m256i p1Delta = Clamp(
            _mm256_srai_epi16(
                _mm256_sub_epi16(_mm256_add_epi16(s.p2, average), _mm256_slli_epi16(s.p1, 1)), 1),
            tc0);
        const __m256i q1Delta = Clamp(
            _mm256_srai_epi16(
                _mm256_sub_epi16(_mm256_add_epi16(s.q2, average), _mm256_slli_epi16(s.q1, 1)), 1),
            tc0);
        const __m256i lanes = _mm256_andnot_si256(strongLanes, filtered);
        const __m256i laneDelta = _mm256_and_si256(delta, lanes);
        p0 = _mm256_add_epi16(p0, laneDelta);
        q0 = _mm256_sub_epi16(q0, laneDelta);
        p1 = _mm256_add_epi16(p1, _mm256_and_si256(p1Delta, _mm256_and_si256(apMask, lanes)));
        q1 = _mm256_add_epi16(q1, _mm256_and_si256(q1Delta, _mm256_and_si256(aqMask, lanes)));
    }
    if (edge.anyStrong) {
        const __m256i two = _mm256_set1_epi16(2);
        const __m256i four = _mm256_set1_epi16(4);
        const __m256i p0q0 = _mm256_add_epi16(s.p0, s.q0);
        const __m256i p1p0q0 = _mm256_add_epi16(s.p1, p0q0);
        const __m256i p0q0q1 = _mm256_add_epi16(p0q0, s.q1);
        // p0' = (p2 + 2p1 + 2p0 + 2q0 + q1 + 4) >> 3
        const __m256i strongP0 = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(s.p2, s.q1),
                             _mm256_add_epi16(_mm256_slli_epi16(p1p0q0, 1), four)),
            3);
        // p1' = (p2 + p1 + p0 + q0 + 2) >> 2
        const __m256i strongP1 =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(s.p2, p1p0q0), two), 2);
        // p2' = (2p3 + 3p2 + p1 + p0 + q0 + 4) >> 3
        const __m256i strongP2 = _mm256_srli_epi16(
            _mm256_add_epi16(
                _mm256_add_epi16(_mm256_slli_epi16(_mm256_add_epi16(s.p3, s.p2), 1), s.p2),
                _mm256_add_epi16(p1p0q0, four)),
            3);
        // q0' = (p1 + 2p0 + 2q0 + 2q1 + q2 + 4) >> 3
        const __m256i strongQ0 = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(s.p1, s.q2),
                             _mm256_add_epi16(_mm256_slli_epi16(p0q0q1, 1), four)),
            3);
        // q1' = (p0 + q0 + q1 + q2 + 2) >> 2
        const __m256i strongQ1 =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(s.q2, p0q0q1), two), 2);
        // q2' = (2q3 + 3q2 + q1 + q0 + p0 + 4) >> 3
        const __m256i strongQ2 = _mm256_srli_epi16(
            _mm256_add_epi16(
                _mm256_add_epi16(_mm256_slli_epi16(_mm256_add_epi16(s.q3, s.q2), 1), s.q2),
                _mm256_add_epi16(p0q0q1, four)),
            3);
        // p0' = (2p1 + p0 + q1 + 2) >> 2, q0' = (2q1 + q0 + p1 + 2) >> 2
        const __m256i weakP0 =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(s.p1, 1), s.p0),
                                               _mm256_add_epi16(s.q1, two)),
                              2);
        const __m256i weakQ0 =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(s.q1, 1), s.q0),
                                               _mm256_add_epi16(s.p1, two)),
                              2);
        const __m256i lanes = _mm256_and_si256(strongLanes, filtered);
        const __m256i smallGap =
            _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>((edge.alpha >> 2) + 2)), gap);
        const __m256i strongP = _mm256_and_si256(lanes, _mm256_and_si256(apMask, smallGap));
        const __m256i strongQ = _mm256_and_si256(lanes, _mm256_and_si256(aqMask, smallGap));
        p0 = Select(lanes, Select(strongP, strongP0, weakP0), p0);
        p1 = Select(strongP, strongP1, p1);
        p2 = Select(strongP, strongP2, p2);
        q0 = Select(lanes, Select(strongQ, strongQ0, weakQ0), q0);
        q1 = Select(strongQ, strongQ1, q1);
        q2 = Select(strongQ, strongQ2, q2);
    }
    s.p2 = p2;
    s.p1 = p1;
    s.p0 = p0;
    s.q0 = q0;
    s.q1 = q1;
    s.q2 = q2;
    return true;
}

// ---------------------------------------------------------------------------
// Horizontal edges: the lines are the 16 columns, loaded row by row.

DEBLOCK_AVX2 inline __m256i LoadRow(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The 16 lanes of `low` and of `high` as bytes (saturated to 0..255), in the
// low and the high 128 bits. The pack works within 128-bit halves, so the
// 64-bit quarters are put back in order.
DEBLOCK_AVX2 inline __m256i PackRows(__m256i low, __m256i high) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xd8);
}

DEBLOCK_AVX2 inline void StoreRows(uint8_t* low, uint8_t* high, __m256i rows) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(rows));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(rows, 1));
}

// `edge` points at q0 of the first line.
DEBLOCK_AVX2 void FilterLumaHorizontalEdge(uint8_t* edge, ptrdiff_t stride,
                                           const EdgeParameters& parameters) {
    Lines s{LoadRow(edge - 4 * stride),
            LoadRow(edge - 3 * stride),
            LoadRow(edge - 2 * stride),
            LoadRow(edge - stride),
            LoadRow(edge),
            LoadRow(edge + stride),
            LoadRow(edge + 2 * stride),
            LoadRow(edge + 3 * stride)};
    if (FilterLumaLines(s, parameters)) {
        StoreRows(edge - 3 * stride, edge - 2 * stride, PackRows(s.p2, s.p1));
        StoreRows(edge - stride, edge, PackRows(s.p0, s.q0));
        StoreRows(edge + stride, edge + 2 * stride, PackRows(s.q1, s.q2));
    }
}

// ---------------------------------------------------------------------------
// Vertical edges: the lines are the 16 rows, transposed. Each step below
// works on the two 128-bit halves alike: the low half on rows 0-7, the high
// half on rows 8-15.

// The 8 samples from `p` of row r in the low half, of row r + 8 in the high.
DEBLOCK_AVX2 inline __m256i LoadRowPair(const uint8_t* p, ptrdiff_t stride) {
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * stride));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// The 8 samples from `left` of 16 rows, as 8 columns of 16 lines.
DEBLOCK_AVX2 inline Lines LoadColumns(const uint8_t* left, ptrdiff_t stride) {
    __m256i rows[8];
    for (int i = 0; i < 8; ++i) {
        rows[i] = LoadRowPair(left + i * stride, stride);
    }
    // Two rows interleaved byte by byte: rows 0-1, 2-3, 4-5, 6-7.
    __m256i pairs[4];
    for (int i = 0; i < 4; ++i) {
        pairs[i] = _mm256_unpacklo_epi8(rows[2 * i], rows[2 * i + 1]);
    }
    // Four rows of four columns each.
    const __m256i rows03Left = _mm256_unpacklo_epi16(pairs[0], pairs[1]);
    const __m256i rows03Right = _mm256_unpackhi_epi16(pairs[0], pairs[1]);
    const __m256i rows47Left = _mm256_unpacklo_epi16(pairs[2], pairs[3]);
    const __m256i rows47Right = _mm256_unpackhi_epi16(pairs[2], pairs[3]);
    // Eight rows of two columns each: columns 0-1, 2-3, 4-5, 6-7.
    const __m256i columns01 = _mm256_unpacklo_epi32(rows03Left, rows47Left);
    const __m256i columns23 = _mm256_unpackhi_epi32(rows03Left, rows47Left);
    const __m256i columns45 = _mm256_unpacklo_epi32(rows03Right, rows47Right);
    const __m256i columns67 = _mm256_unpackhi_epi32(rows03Right, rows47Right);
    // Widening a column's eight bytes in each half gives its 16 lines in order.
    const __m256i zero = _mm256_setzero_si256();
    return {_mm256_unpacklo_epi8(columns01, zero), _mm256_unpackhi_epi8(columns01, zero),
            _mm256_unpacklo_epi8(columns23, zero), _mm256_unpackhi_epi8(columns23, zero),
            _mm256_unpacklo_epi8(columns45, zero), _mm256_unpackhi_epi8(columns45, zero),
            _mm256_unpacklo_epi8(columns67, zero), _mm256_unpackhi_epi8(columns67, zero)};
}

DEBLOCK_AVX2 inline void StoreRowPairs(uint8_t* p, ptrdiff_t stride, __m256i rows) {
    // Rows r, r + 1 in the low half; r + 8, r + 9 in the high half.
    const __m128i low = _mm256_castsi256_si128(rows);
    const __m128i high = _mm256_extracti128_si256(rows, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), low);
    _mm_storeh_pi(reinterpret_cast<__m64*>(p + stride), _mm_castsi128_ps(low));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 8 * stride), high);
    _mm_storeh_pi(reinterpret_cast<__m64*>(p + 9 * stride), _mm_castsi128_ps(high));
}

// The inverse of LoadColumns.
DEBLOCK_AVX2 inline void StoreColumns(uint8_t* left, ptrdiff_t stride, const Lines& s) {
    // Columns c and c + 4 as bytes in each half: [c rows 0-7, c + 4 rows 0-7].
    const __m256i columns04 = _mm256_packus_epi16(s.p3, s.q0);
    const __m256i columns15 = _mm256_packus_epi16(s.p2, s.q1);
    const __m256i columns26 = _mm256_packus_epi16(s.p1, s.q2);
    const __m256i columns37 = _mm256_packus_epi16(s.p0, s.q3);
    // Two columns interleaved: columns 0-1 and 4-5, 2-3 and 6-7.
    const __m256i columns01 = _mm256_unpacklo_epi8(columns04, columns15);
    const __m256i columns45 = _mm256_unpackhi_epi8(columns04, columns15);
    const __m256i columns23 = _mm256_unpacklo_epi8(columns26, columns37);
    const __m256i columns67 = _mm256_unpackhi_epi8(columns26, columns37);
    // Four columns of four rows each.
    const __m256i rows03Left = _mm256_unpacklo_epi16(columns01, columns23);
    const __m256i rows47Left = _mm256_unpackhi_epi16(columns01, columns23);
    const __m256i rows03Right = _mm256_unpacklo_epi16(columns45, columns67);
    const __m256i rows47Right = _mm256_unpackhi_epi16(columns45, columns67);
    StoreRowPairs(left, stride, _mm256_unpacklo_epi32(rows03Left, rows03Right));
    StoreRowPairs(left + 2 * stride, stride, _mm256_unpackhi_epi32(rows03Left, rows03Right));
    StoreRowPairs(left + 4 * stride, stride, _mm256_unpacklo_epi32(rows47Left, rows47Right));
    StoreRowPairs(left + 6 * stride, stride, _mm256_unpackhi_epi32(rows47Left, rows47Right));
}

// `edge` points at q0 of the first line.
DEBLOCK_AVX2 void FilterLumaVerticalEdge(uint8_t* edge, ptrdiff_t stride,
                                         const EdgeParameters& parameters) {
    Lines s = LoadColumns(edge - 4, stride);
    if (FilterLumaLines(s, parameters)) {
        StoreColumns(edge - 4, stride, s);
    }
}

}  // namespace

const DeblockingFilters* Avx2DeblockingFilters() {
    if (!CpuHas(kCpuSse2 | kCpuAvx2)) {  // it keeps some SSE2 kernels
        return nullptr;
    }
    const DeblockingFilters& sse2 = *Sse2DeblockingFilters();
    static const DeblockingFilters table{"AVX2",
                                         FilterLumaVerticalEdge,
                                         FilterLumaHorizontalEdge,
                                         sse2.chromaVertical,
                                         sse2.chromaHorizontal,
                                         sse2.chromaPairVertical,
                                         sse2.chromaPairHorizontal};
    return &table;
}

}  // namespace hexar::h264

#else

namespace hexar::h264 {

const DeblockingFilters* Avx2DeblockingFilters() {
    return nullptr;
}

}  // namespace hexar::h264

#endif
