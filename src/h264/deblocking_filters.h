#pragma once

// The edge filtering behind DeblockMacroblock, one version per instruction
// set. The thresholds and strengths of an edge are worked out once
// (EdgeParameters); a version filters the edge's lines. Every version gives
// the same samples for every input.

#include <cstddef>
#include <cstdint>
#include <vector>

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

// One line of samples at a time; the result every other version must match.
const DeblockingFilters& PlainDeblockingFilters();
// SSE2 and AVX2 versions; nullptr when not built for x86-64 or when this
// processor lacks the instruction set.
const DeblockingFilters* Sse2DeblockingFilters();
const DeblockingFilters* Avx2DeblockingFilters();
// The versions this processor runs, plain first (kernel_versions.h).
std::vector<const DeblockingFilters*> DeblockingFilterVersions();
// The widest of them, chosen once; DeblockMacroblock, DeblockMacroblockLuma
// and DeblockMacroblockChroma use it.
const DeblockingFilters& ActiveDeblockingFilters();

// What filtering one line did, a LinePath bit per branch taken, so that
// tests can show their pictures reach every branch of the filter.
enum LinePath : uint32_t {
    kLineUnchanged = 0,
    kLineNormal = 1u << 0,    // bS below 4
    kLineNormalP1 = 1u << 1,  // ... with p1 changed as well (luma)
    kLineNormalQ1 = 1u << 2,
    kLineStrongP = 1u << 3,  // bS 4, three p samples changed (luma)
    kLineStrongQ = 1u << 4,
    kLineWeakP = 1u << 5,  // bS 4, only p0 changed
    kLineWeakQ = 1u << 6,
    kLineClipped = 1u << 7,  // p0 + delta or q0 - delta left 0..255
};

// The plain filter of one line across an edge, q0 at `q0` and the samples
// `step` apart (1 across a vertical edge, the stride across a horizontal
// one), with the edge's thresholds and the line's strength and tC0 (tC0 is
// not used for bS 4). Returns the LinePath bits of what it did.
uint32_t FilterLumaLine(uint8_t* q0, ptrdiff_t step, int bS, int alpha, int beta, int tc0);
uint32_t FilterChromaLine(uint8_t* q0, ptrdiff_t step, int bS, int alpha, int beta, int tc0);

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
