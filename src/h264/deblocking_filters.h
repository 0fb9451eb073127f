#pragma once

// The edge filtering behind DeblockMacroblock, one version per instruction
// set. The thresholds and strengths of an edge are worked out once
// (EdgeParameters); a version filters the edge's lines. Every version gives
// the same samples for every input.

#include <cstddef>
#include <cstdint>

#include "h264/deblocking.h"
#include "h264/picture.h"

namespace hexar::h264 {

// What filtering one edge needs, for all lines of the edge.
struct EdgeParameters {
    int alpha = 0;
    int beta = 0;
    // bS (0..4) and tC0 of the four segments, one byte each, segment s in
    // byte s (bits 8s..8s+7).
    uint32_t strengths = 0;
    uint32_t tc0 = 0;
    bool anyNormal = false;  // some segment has bS 1..3
    bool anyStrong = false;  // some segment has bS 4
};

// Filters the lines of one edge in place. `edge` points at q0 of the first
// line: of the leftmost column for a horizontal edge, of the top row for a
// vertical one.
using EdgeFilter = void (*)(uint8_t* edge, ptrdiff_t stride, const EdgeParameters& parameters);
// The same edge of both chroma planes at once (they share its parameters):
// `cbEdge` and `crEdge` point at q0 of the first line in each plane.
using ChromaPairFilter = void (*)(uint8_t* cbEdge, ptrdiff_t cbStride, uint8_t* crEdge,
                                  ptrdiff_t crStride, const EdgeParameters& parameters);

struct DeblockingFilters {
    const char* name = "";
    EdgeFilter lumaVertical = nullptr;  // 16 lines
    EdgeFilter lumaHorizontal = nullptr;
    EdgeFilter chromaVertical = nullptr;  // 8 lines
    EdgeFilter chromaHorizontal = nullptr;
    ChromaPairFilter chromaPairVertical = nullptr;  // 8 lines of each plane
    ChromaPairFilter chromaPairHorizontal = nullptr;
};

// SSE2, which every x86-64 processor runs.
const DeblockingFilters& Sse2DeblockingFilters();
// AVX2; nullptr when not built for x86-64 or when this processor lacks it.
const DeblockingFilters* Avx2DeblockingFilters();
// The fastest version this processor runs, chosen once; DeblockMacroblock,
// DeblockMacroblockLuma and DeblockMacroblockChroma use it.
const DeblockingFilters& ActiveDeblockingFilters();

// DeblockMacroblock and its per-plane forms with a given version.
void DeblockMacroblock(const DeblockingFilters& filters, const PictureView& picture, int mbX,
                       int mbY, const BoundaryStrengths& bs, int qp, int leftQp, int topQp);
void DeblockMacroblockLuma(const DeblockingFilters& filters, const PlaneView& luma, int mbX,
                           int mbY, const BoundaryStrengths& bs, int qp, int leftQp, int topQp);
void DeblockMacroblockChroma(const DeblockingFilters& filters, const PlaneView& chroma, int mbX,
                             int mbY, const BoundaryStrengths& bs, int qp, int leftQp, int topQp);
// Cb, and Cr too unless it is nullptr.
void DeblockMacroblockChromaPlanes(const DeblockingFilters& filters, const PlaneView& cb,
                                   const PlaneView* cr, int mbX, int mbY,
                                   const BoundaryStrengths& bs, int qp, int leftQp, int topQp);

}  // namespace hexar::h264
