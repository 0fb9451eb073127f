#pragma once

// The deblocking filter of the Recommendation for frame pictures with 4x4
// transforms, filter offsets 0 and chroma_qp_index_offset 0: boundary
// strengths from the macroblocks' coding, and the filtering of one
// macroblock's edges in place.

#include <cstdint>
#include <cstring>

#include "h264/picture.h"

namespace hexar::h264 {

// What the boundary strengths of a macroblock depend on.
struct MacroblockEdgeInfo {
    bool intra = false;
    // Bit (4 * row + column) set when that 4x4 luma block has non-zero
    // transform coefficient levels.
    uint16_t nonZeroBlocks = 0;
    // Motion vector of each 4x4 luma block (raster order), quarter samples.
    // All inter blocks use the one reference picture.
    int16_t motion[16][2] = {};
};

// Boundary strengths of one macroblock, bS 0 to 4, for each edge and each
// 4-sample segment along it: vertical[e][s] is the vertical edge at luma
// x = 4e, rows 4s..4s+3; horizontal[e][s] the horizontal edge at y = 4e,
// columns 4s..4s+3. Strengths of edges on the picture border are 0.
struct BoundaryStrengths {
    uint8_t vertical[4][4] = {};
    uint8_t horizontal[4][4] = {};
};

// Whether the filter can change a sample of a macroblock whose QP and whose
// neighbours' QPs are at most `maxQp`: below an indexA of 16, alpha is 0 and
// every edge stays as it is, whatever its strength. Chroma QPs never exceed
// the luma QP, so this holds for all three planes.
bool QpAllowsFiltering(int maxQp);

// False when every strength is 0: filtering the macroblock changes nothing.
inline bool AnyEdgeStrength(const BoundaryStrengths& bs) {
    uint64_t words[sizeof(BoundaryStrengths) / sizeof(uint64_t)];
    static_assert(sizeof(words) == sizeof(bs));
    std::memcpy(words, &bs, sizeof(words));
    return (words[0] | words[1] | words[2] | words[3]) != 0;
}

// `left` and `top` are nullptr where the macroblock lies on the picture's
// left or top border. Macroblocks of other slices count: the stream
// filters across slice boundaries.
void ComputeBoundaryStrengths(const MacroblockEdgeInfo& current, const MacroblockEdgeInfo* left,
                              const MacroblockEdgeInfo* top, BoundaryStrengths& strengths);

// Filters the edges of macroblock (mbX, mbY) of `picture`: luma vertical
// edges left to right, then horizontal edges top to bottom, and the same
// for both chroma planes (chroma edges 0 and 4 use the strengths of luma
// edges 0 and 2). `qp` is the macroblock's QPY (0 for I_PCM), `leftQp` and
// `topQp` those of its neighbours (ignored on the border). Macroblocks must
// be filtered in raster order, or in an order that keeps each one after its
// left and top neighbours and after the top neighbour's right neighbour.
void DeblockMacroblock(const PictureView& picture, int mbX, int mbY, const BoundaryStrengths& bs,
                       int qp, int leftQp, int topQp);

// The same for one plane only (the planes do not depend on each other, so
// they can be filtered in parallel). QPs are luma QPs; the chroma filter
// maps them to chroma QPs itself.
void DeblockMacroblockLuma(const PlaneView& luma, int mbX, int mbY, const BoundaryStrengths& bs,
                           int qp, int leftQp, int topQp);
void DeblockMacroblockChroma(const PlaneView& chroma, int mbX, int mbY, const BoundaryStrengths& bs,
                             int qp, int leftQp, int topQp);
// Both chroma planes at once: each edge's thresholds and
// strengths are worked out once for the two.
void DeblockMacroblockChromaPlanes(const PlaneView& cb, const PlaneView& cr, int mbX, int mbY,
                                   const BoundaryStrengths& bs, int qp, int leftQp, int topQp);

}  // namespace hexar::h264
