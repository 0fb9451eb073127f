// The plain version of the edge filtering: one line of samples at a time,
// as the filter's equations are written. It is the version the vector ones
// are tested against, and the one a processor without SSE2 runs.

#include <cstdlib>

#include "h264/deblocking_filters.h"

namespace hexar::h264 {
namespace {

// Assumes low <= high; for example, Clip3(-2, 2, 5) gives 2 and Clip3(-2, 2, -7) gives -2.
int Clip3(int low, int high, int value) {
    return value < low ? low : (value > high ? high : value);
}

// Keeps the low 8 bits of `value`; FilterNormalP0Q0 clamps to 0..255 before calling it.
uint8_t Sample(int value) {
    return static_cast<uint8_t>(value);
}

// Sample i on either side of a line whose q0 is at `q0`, `step` apart.
struct Line {
    uint8_t* q0;
    ptrdiff_t step;

    uint8_t& q(int i) const { return q0[i * step]; }
    // p(i) lies i + 1 steps before q0, so p(0) is at q0 - step and p(3) is at q0 - 4 * step; luma
    // reads p3..q3 and chroma reads p1..q1.
    uint8_t& p(int i) const { return q0[-(i + 1) * step]; }
};

// Whether the edge's strength and thresholds let `line` be filtered.
bool PassesThresholds(const Line& line, int bS, int alpha, int beta) {
    const int p0 = line.p(0), p1 = line.p(1), q0 = line.q(0), q1 = line.q(1);
    // All comparisons are strict, so bS 0 or alpha 0 leaves every line unchanged.
    return bS != 0 && std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta &&
           std::abs(q1 - q0) < beta;
}

// The bS < 4 change of p0 and q0, by delta clipped to +-tc.
uint32_t FilterNormalP0Q0(const Line& line, int tc) {
    const int p0 = line.p(0), p1 = line.p(1), q0 = line.q(0), q1 = line.q(1);
    // Example with p1 = p0 = 60, q0 = q1 = 70 and tc 2: ((10 << 2) + (60 - 70) + 4) >> 3 = 34 >> 3
    // = 4, clipped to 2, so p0 becomes 62 and q0 becomes 68.
    const int delta = Clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
    uint32_t path = kLineNormal;
    // kLineClipped is judged on the sums before the 0..255 clamp below, so it only records that
    // the clamp acted.
    if (p0 + delta < 0 || p0 + delta > 255 || q0 - delta < 0 || q0 - delta > 255) {
        path |= kLineClipped;
    }
    line.p(0) = Sample(Clip3(0, 255, p0 + delta));
    line.q(0) = Sample(Clip3(0, 255, q0 - delta));
    return path;
}

// The segment's byte of a word of EdgeParameters.
int SegmentByte(uint32_t word, int segment) {
    // For example, SegmentByte(0x04030201, 2) gives 3.
    return static_cast<int>((word >> (8 * segment)) & 0xff);
}

// Filters `lines` lines from `first`, `along` apart, with the segment of
// each line's strength and tC0; `chroma` selects the chroma filter.
void FilterLines(uint8_t* first, ptrdiff_t along, ptrdiff_t across, int lines, bool chroma,
                 const EdgeParameters& parameters) {
    const int linesPerSegment = lines / 4;
    for (int k = 0; k < lines; ++k) {
        const int segment = k / linesPerSegment;
        const int bS = SegmentByte(parameters.strengths, segment);
        const int tc0 = SegmentByte(parameters.tc0, segment);
        // `along` steps from line to line and `across` steps from sample to sample within a line.
        uint8_t* q0 = first + k * along;
        if (chroma) {
            FilterChromaLine(q0, across, bS, parameters.alpha, parameters.beta, tc0);
        } else {
            FilterLumaLine(q0, across, bS, parameters.alpha, parameters.beta, tc0);
        }
    }
}

void LumaVertical(uint8_t* edge, ptrdiff_t stride, const EdgeParameters& parameters) {
    // Across a vertical edge the lines are rows, a stride apart, and the samples of a line are
    // adjacent; the horizontal forms swap the two.
    FilterLines(edge, stride, 1, 16, false, parameters);
}

void LumaHorizontal(uint8_t* edge, ptrdiff_t stride, const EdgeParameters& parameters) {
    FilterLines(edge, 1, stride, 16, false, parameters);
}

void ChromaVertical(uint8_t* edge, ptrdiff_t stride, const EdgeParameters& parameters) {
    FilterLines(edge, stride, 1, 8, true, parameters);
}

void ChromaHorizontal(uint8_t* edge, ptrdiff_t stride, const EdgeParameters& parameters) {
    FilterLines(edge, 1, stride, 8, true, parameters);
}

void ChromaPairVertical(uint8_t* cbEdge, ptrdiff_t cbStride, uint8_t* crEdge, ptrdiff_t crStride,
                        const EdgeParameters& parameters) {
    // Cb and Cr are filtered separately with the same parameters.
    ChromaVertical(cbEdge, cbStride, parameters);
    ChromaVertical(crEdge, crStride, parameters);
}

void ChromaPairHorizontal(uint8_t* cbEdge, ptrdiff_t cbStride, uint8_t* crEdge, ptrdiff_t crStride,
                          const EdgeParameters& parameters) {
    ChromaHorizontal(cbEdge, cbStride, parameters);
    ChromaHorizontal(crEdge, crStride, parameters);
}

}  // namespace

uint32_t FilterLumaLine(uint8_t* q0Sample, ptrdiff_t step, int bS, int alpha, int beta, int tc0) {
    const Line line{q0Sample, step};
    if (!PassesThresholds(line, bS, alpha, beta)) {
        return kLineUnchanged;
    }
    // All eight samples are read before any write, so every equation below uses unfiltered values
    // even after p0 and q0 change.
    const int p0 = line.p(0), p1 = line.p(1), q0 = line.q(0), q1 = line.q(1);
    const int p2 = line.p(2), p3 = line.p(3), q2 = line.q(2), q3 = line.q(3);
    const int ap = std::abs(p2 - p0);
    const int aq = std::abs(q2 - q0);
    if (bS < 4) {
        // tC grows by one for each side whose ap or aq is below beta; tc0 2 with only ap < beta
        // gives tC 3.
        uint32_t path = FilterNormalP0Q0(line, tc0 + (ap < beta ? 1 : 0) + (aq < beta ? 1 : 0));
        if (ap < beta) {
            // The p1 change is clipped to tc0, not to the enlarged tC.
            line.p(1) = Sample(p1 + Clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1));
            path |= kLineNormalP1;
        }
        if (aq < beta) {
            line.q(1) = Sample(q1 + Clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1));
            path |= kLineNormalQ1;
        }
        return path;
    }
    uint32_t path = 0;
    // With alpha 40, the limit is (40 >> 2) + 2 = 12, so the strong filter needs |p0 - q0| < 12.
    const bool smallGap = std::abs(p0 - q0) < ((alpha >> 2) + 2);
    if (ap < beta && smallGap) {
        line.p(0) = Sample((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        line.p(1) = Sample((p2 + p1 + p0 + q0 + 2) >> 2);
        line.p(2) = Sample((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
        path |= kLineStrongP;
    } else {
        line.p(0) = Sample((2 * p1 + p0 + q1 + 2) >> 2);
        path |= kLineWeakP;
    }
    // Each side is decided on its own, so one side can take the strong filter while the other
    // takes the weak one.
    if (aq < beta && smallGap) {
        line.q(0) = Sample((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        line.q(1) = Sample((p0 + q0 + q1 + q2 + 2) >> 2);
        line.q(2) = Sample((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
        path |= kLineStrongQ;
    } else {
        line.q(0) = Sample((2 * q1 + q0 + p1 + 2) >> 2);
        path |= kLineWeakQ;
    }
    return path;
}

uint32_t FilterChromaLine(uint8_t* q0Sample, ptrdiff_t step, int bS, int alpha, int beta, int tc0) {
    const Line line{q0Sample, step};
    if (!PassesThresholds(line, bS, alpha, beta)) {
        return kLineUnchanged;
    }
    if (bS < 4) {
        // For chroma, tC is always tc0 + 1, and p1 and q1 never change.
        return FilterNormalP0Q0(line, tc0 + 1);
    }
    const int p0 = line.p(0), p1 = line.p(1), q0 = line.q(0), q1 = line.q(1);
    // With bS 4, chroma always uses the weak formulas for both sides.
    line.p(0) = Sample((2 * p1 + p0 + q1 + 2) >> 2);
    line.q(0) = Sample((2 * q1 + q0 + p1 + 2) >> 2);
    return kLineWeakP | kLineWeakQ;
}

const DeblockingFilters& PlainDeblockingFilters() {
    // The initializer follows the field order of DeblockingFilters: the name, then luma vertical
    // and horizontal, chroma vertical and horizontal, and the two pair forms.
    static const DeblockingFilters filters{
        "plain",          LumaVertical,       LumaHorizontal,      ChromaVertical,
        ChromaHorizontal, ChromaPairVertical, ChromaPairHorizontal};
    return filters;
}

}  // namespace hexar::h264
