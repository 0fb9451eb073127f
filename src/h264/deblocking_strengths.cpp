// Boundary strengths from the macroblocks' coding, and which QPs let the
// filter change a sample.

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "h264/deblocking.h"
#include "h264/deblocking_tables.h"

namespace hexar::h264 {
namespace {

// ---------------------------------------------------------------------------
// Boundary strengths of inter macroblocks, all 32 segments at once: each
// block row is one vector of 16-bit lanes (x, y of four blocks), compared
// with the row above for the horizontal edges and with itself one block to
// the right for the vertical edges. Real motion splits macroblocks into
// partitions of every shape, so comparing block by block with branches
// mispredicted often.

// The motion of block row `row`: x, y of its four blocks.
__m128i MotionRow(const MacroblockEdgeInfo& mb, int row) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(mb.motion[4 * row]));
}

// All ones in the 32-bit lane of each block whose vectors differ by 4 or
// more quarter samples in x or y. The saturating differences keep that
// test exact for every pair of 16-bit vectors.
__m128i MotionDiffers(__m128i p, __m128i q) {
    const __m128i difference = _mm_subs_epi16(q, p);
    const __m128i magnitude =
        _mm_max_epi16(difference, _mm_subs_epi16(_mm_setzero_si128(), difference));
    const __m128i far = _mm_cmpgt_epi16(magnitude, _mm_set1_epi16(3));
    return _mm_xor_si128(_mm_cmpeq_epi32(far, _mm_setzero_si128()), _mm_set1_epi32(-1));
}

// Four rows of block masks (32-bit lanes) as 16 bytes, row r in bytes 4r..4r+3.
__m128i PackBlockMasks(__m128i row0, __m128i row1, __m128i row2, __m128i row3) {
    return _mm_packs_epi16(_mm_packs_epi32(row0, row1), _mm_packs_epi32(row2, row3));
}

// All ones in byte i where bit i of `bits` (16 bits) is set.
__m128i ExpandBits(uint32_t bits) {
    const __m128i spread = _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(bits & 0xff)),
                                              _mm_set1_epi8(static_cast<char>((bits >> 8) & 0xff)));
    const __m128i select =
        _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    return _mm_cmpeq_epi8(_mm_and_si128(spread, select), select);
}

// bS 2 where either side has coefficients, else 1 where the motion differs.
__m128i InterStrengths(__m128i coefficients, __m128i motion) {
    return _mm_max_epu8(_mm_and_si128(coefficients, _mm_set1_epi8(2)),
                        _mm_and_si128(motion, _mm_set1_epi8(1)));
}

// Bytes [r][c] to [c][r] of a 4x4 matrix.
__m128i Transpose4x4(__m128i v) {
    const __m128i rows01 = _mm_unpacklo_epi8(v, _mm_srli_si128(v, 4));
    const __m128i rows23 = _mm_unpacklo_epi8(_mm_srli_si128(v, 8), _mm_srli_si128(v, 12));
    return _mm_unpacklo_epi16(rows01, rows23);
}

}  // namespace

bool QpAllowsFiltering(int maxQp) {
    return kDeblockingAlpha[std::clamp(maxQp, 0, 51)] != 0;
}

void ComputeBoundaryStrengths(const MacroblockEdgeInfo& current, const MacroblockEdgeInfo* left,
                              const MacroblockEdgeInfo* top, BoundaryStrengths& strengths) {
    // Intra macroblocks have fixed strengths.
    if (current.intra) {
        std::memset(strengths.vertical, 3, sizeof(strengths.vertical));
        std::memset(strengths.horizontal, 3, sizeof(strengths.horizontal));
        std::memset(strengths.vertical[0], left != nullptr ? 4 : 0, 4);
        std::memset(strengths.horizontal[0], top != nullptr ? 4 : 0, 4);
        return;
    }
    // A missing or intra neighbour's motion and coefficients are left out
    // here: its edge takes 0 or 4 at the end.
    const bool leftInter = left != nullptr && !left->intra;
    const bool topInter = top != nullptr && !top->intra;
    const uint32_t nonZero = current.nonZeroBlocks;
    __m128i rows[4];
    for (int r = 0; r < 4; ++r) {
        rows[r] = MotionRow(current, r);
    }

    // Horizontal edges: row r against row r - 1, row 0 against the top
    // neighbour's row 3. Byte 4e + s is edge e, segment s.
    const __m128i above = topInter ? MotionRow(*top, 3) : rows[0];
    const __m128i horizontalMotion =
        PackBlockMasks(MotionDiffers(above, rows[0]), MotionDiffers(rows[0], rows[1]),
                       MotionDiffers(rows[1], rows[2]), MotionDiffers(rows[2], rows[3]));
    const uint32_t aboveNonZero = topInter ? uint32_t{top->nonZeroBlocks} >> 12 : 0;
    const __m128i horizontalCoefficients = ExpandBits(nonZero | (nonZero << 4) | aboveNonZero);

    // Vertical edges: each block against its left neighbour block, column 0
    // against the left macroblock's column 3. Byte 4r + c is row r, edge c.
    __m128i beside[4];
    for (int r = 0; r < 4; ++r) {
        const __m128i leftColumn =
            leftInter ? _mm_srli_si128(MotionRow(*left, r), 12) : _mm_setzero_si128();
        beside[r] = MotionDiffers(_mm_or_si128(_mm_slli_si128(rows[r], 4), leftColumn), rows[r]);
    }
    const __m128i besideMotion = PackBlockMasks(beside[0], beside[1], beside[2], beside[3]);
    const uint32_t leftNonZero = leftInter ? (uint32_t{left->nonZeroBlocks} >> 3) & 0x1111 : 0;
    const __m128i besideCoefficients =
        ExpandBits(nonZero | ((nonZero << 1) & 0xeeee) | leftNonZero);

    _mm_storeu_si128(reinterpret_cast<__m128i*>(strengths.horizontal),
                     InterStrengths(horizontalCoefficients, horizontalMotion));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(strengths.vertical),
                     Transpose4x4(InterStrengths(besideCoefficients, besideMotion)));
    if (!leftInter) {
        std::memset(strengths.vertical[0], left != nullptr ? 4 : 0, 4);
    }
    if (!topInter) {
        std::memset(strengths.horizontal[0], top != nullptr ? 4 : 0, 4);
    }
}

}  // namespace hexar::h264
