#include "h264/deblocking.h"

// The walk over a macroblock's edges: each edge's thresholds and strengths
// are worked out here (EdgeParameters), and the version of the filter chosen
// for this processor filters its lines.

#include <algorithm>
#include <cstring>

#include "h264/deblocking_filters.h"
#include "h264/deblocking_tables.h"
#include "h264/kernel_versions.h"

namespace hexar::h264 {
namespace {

// ---------------------------------------------------------------------------
// Per-edge parameters

// tC0 by indexA for bS 0..4, byte b of each word for bS b (0 where the bS
// < 4 filter does not apply): one load serves all four segments of an edge.
struct Tc0Table {
    uint64_t rows[52] = {};
    constexpr Tc0Table() {
        for (int index = 0; index < 52; ++index) {
            for (int strength = 1; strength <= 3; ++strength) {
                rows[index] |= uint64_t{kDeblockingTc0[index][strength - 1]} << (8 * strength);
            }
        }
    }
};
constexpr Tc0Table kTc0ByStrength;

// Fills `edge` for the segment strengths `bs` at average QP `qpAverage`;
// false when the edge leaves every sample as it is.
inline bool PrepareEdge(const uint8_t (&bs)[4], int qpAverage, EdgeParameters& edge) {
    uint32_t packed = 0;
    std::memcpy(&packed, bs, sizeof(packed));
    if (packed == 0) {
        return false;
    }
    const int indexA = std::clamp(qpAverage, 0, 51);
    edge.alpha = kDeblockingAlpha[indexA];
    edge.beta = kDeblockingBeta[indexA];
    // With a threshold of 0 no line passes |p0 - q0| < alpha.
    if (edge.alpha == 0 || edge.beta == 0) {
        return false;
    }
    // Bit 7 of a byte ends up set exactly where that strength is above 4
    // (adding 123 to its low seven bits carries into bit 7 from 5 on).
    if (((((packed & 0x7f7f7f7fu) + 0x7b7b7b7bu) | packed) & 0x80808080u) != 0) {
        // Strengths above 4 count as 4; ComputeBoundaryStrengths makes none.
        uint32_t clamped = 0;
        for (int s = 0; s < 4; ++s) {
            clamped |= std::min<uint32_t>((packed >> (8 * s)) & 0xff, 4) << (8 * s);
        }
        packed = clamped;
    }
    // Branch-free, and assembled in registers (byte stores read back as one
    // word would stall): real streams mix strengths along an edge at random.
    // Byte s of the words is segment s (x86 is little-endian).
    const uint64_t row = kTc0ByStrength.rows[indexA];
    uint32_t tc0 = 0;
    for (int s = 0; s < 4; ++s) {
        const uint32_t strength = (packed >> (8 * s)) & 7;
        tc0 |= static_cast<uint32_t>((row >> (8 * strength)) & 0xff) << (8 * s);
    }
    edge.strengths = packed;
    edge.tc0 = tc0;
    // Strengths 1 to 3 have one of the low two bits set, 4 only the third.
    edge.anyNormal = (packed & 0x03030303u) != 0;
    edge.anyStrong = (packed & 0x04040404u) != 0;
    return true;
}

int ChromaQpOf(int lumaQp) {
    return kDeblockingChromaQp[std::clamp(lumaQp, 0, 51)];
}

}  // namespace

std::vector<const DeblockingFilters*> DeblockingFilterVersions() {
    return AvailableVersions(PlainDeblockingFilters(),
                             {Sse2DeblockingFilters(), Avx2DeblockingFilters()});
}

const DeblockingFilters& ActiveDeblockingFilters() {
    static const DeblockingFilters& active =
        WidestVersion(PlainDeblockingFilters(), {Sse2DeblockingFilters(), Avx2DeblockingFilters()});
    return active;
}

void DeblockMacroblockLuma(const DeblockingFilters& filters, const PlaneView& luma, int mbX,
                           int mbY, const BoundaryStrengths& bs, int qp, int leftQp, int topQp) {
    const ptrdiff_t stride = luma.stride;
    uint8_t* const origin = luma.data + static_cast<ptrdiff_t>(mbY) * 16 * stride + mbX * 16;
    EdgeParameters edge;
    // Edges on the picture's border are never filtered, whatever `bs` says.
    for (int e = mbX > 0 ? 0 : 1; e < 4; ++e) {
        const int qpAverage = e == 0 ? (leftQp + qp + 1) >> 1 : qp;
        if (PrepareEdge(bs.vertical[e], qpAverage, edge)) {
            filters.lumaVertical(origin + 4 * e, stride, edge);
        }
    }
    for (int e = mbY > 0 ? 0 : 1; e < 4; ++e) {
        const int qpAverage = e == 0 ? (topQp + qp + 1) >> 1 : qp;
        if (PrepareEdge(bs.horizontal[e], qpAverage, edge)) {
            filters.lumaHorizontal(origin + 4 * e * stride, stride, edge);
        }
    }
}

void DeblockMacroblockChroma(const DeblockingFilters& filters, const PlaneView& chroma, int mbX,
                             int mbY, const BoundaryStrengths& bs, int qp, int leftQp, int topQp) {
    DeblockMacroblockChromaPlanes(filters, chroma, nullptr, mbX, mbY, bs, qp, leftQp, topQp);
}

void DeblockMacroblockChromaPlanes(const DeblockingFilters& filters, const PlaneView& cb,
                                   const PlaneView* cr, int mbX, int mbY,
                                   const BoundaryStrengths& bs, int qp, int leftQp, int topQp) {
    // Both planes share the strengths and QPs, so each edge is set up once
    // for the two.
    const ptrdiff_t stride = cb.stride;
    const ptrdiff_t crStride = cr != nullptr ? cr->stride : 0;
    uint8_t* const cbOrigin = cb.data + static_cast<ptrdiff_t>(mbY) * 8 * stride + mbX * 8;
    uint8_t* const crOrigin =
        cr != nullptr ? cr->data + static_cast<ptrdiff_t>(mbY) * 8 * crStride + mbX * 8 : nullptr;
    const int chromaQp = ChromaQpOf(qp);
    EdgeParameters edge;
    // Chroma edge e (at 4e) takes the strengths of luma edge 2e, segment by
    // segment: chroma line k lies in luma segment k / 2.
    for (int e = mbX > 0 ? 0 : 1; e < 2; ++e) {
        const int qpAverage = e == 0 ? (ChromaQpOf(leftQp) + chromaQp + 1) >> 1 : chromaQp;
        if (PrepareEdge(bs.vertical[2 * e], qpAverage, edge)) {
            if (crOrigin != nullptr) {
                filters.chromaPairVertical(cbOrigin + 4 * e, stride, crOrigin + 4 * e, crStride,
                                           edge);
            } else {
                filters.chromaVertical(cbOrigin + 4 * e, stride, edge);
            }
        }
    }
    for (int e = mbY > 0 ? 0 : 1; e < 2; ++e) {
        const int qpAverage = e == 0 ? (ChromaQpOf(topQp) + chromaQp + 1) >> 1 : chromaQp;
        if (PrepareEdge(bs.horizontal[2 * e], qpAverage, edge)) {
            if (crOrigin != nullptr) {
                filters.chromaPairHorizontal(cbOrigin + 4 * e * stride, stride,
                                             crOrigin + 4 * e * crStride, crStride, edge);
            } else {
                filters.chromaHorizontal(cbOrigin + 4 * e * stride, stride, edge);
            }
        }
    }
}

void DeblockMacroblock(const DeblockingFilters& filters, const PictureView& picture, int mbX,
                       int mbY, const BoundaryStrengths& bs, int qp, int leftQp, int topQp) {
    DeblockMacroblockLuma(filters, picture.luma, mbX, mbY, bs, qp, leftQp, topQp);
    DeblockMacroblockChromaPlanes(filters, picture.cb, &picture.cr, mbX, mbY, bs, qp, leftQp,
                                  topQp);
}

void DeblockMacroblockLuma(const PlaneView& luma, int mbX, int mbY, const BoundaryStrengths& bs,
                           int qp, int leftQp, int topQp) {
    DeblockMacroblockLuma(ActiveDeblockingFilters(), luma, mbX, mbY, bs, qp, leftQp, topQp);
}

void DeblockMacroblockChroma(const PlaneView& chroma, int mbX, int mbY, const BoundaryStrengths& bs,
                             int qp, int leftQp, int topQp) {
    DeblockMacroblockChroma(ActiveDeblockingFilters(), chroma, mbX, mbY, bs, qp, leftQp, topQp);
}

void DeblockMacroblockChromaPlanes(const PlaneView& cb, const PlaneView& cr, int mbX, int mbY,
                                   const BoundaryStrengths& bs, int qp, int leftQp, int topQp) {
    DeblockMacroblockChromaPlanes(ActiveDeblockingFilters(), cb, &cr, mbX, mbY, bs, qp, leftQp,
                                  topQp);
}

void DeblockMacroblock(const PictureView& picture, int mbX, int mbY, const BoundaryStrengths& bs,
                       int qp, int leftQp, int topQp) {
    DeblockMacroblock(ActiveDeblockingFilters(), picture, mbX, mbY, bs, qp, leftQp, topQp);
}

}  // namespace hexar::h264
