#include "h264/deblocking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "h264/deblocking_filters.h"
#include "h264/deblocking_tables.h"
#include "h264/picture.h"

namespace hexar::h264 {
namespace {

// ---------------------------------------------------------------------------
// The oracle for every version of the filter: a walk over a macroblock's
// edges restated here, one line at a time through the plain line filter.

namespace reference {

// Table values from indexA (or indexB) 16 up; below 16 all are 0. The tC0
// rows are laid out by bS as in the Recommendation's table.
constexpr int kAlphaFrom16[36] = {4,  4,  5,   6,   7,   8,   9,   10,  12,  13,  15,  17,
                                  20, 22, 25,  28,  32,  36,  40,  45,  50,  56,  63,  71,
                                  80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
constexpr int kBetaFrom16[36] = {2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  6,  6,
                                 7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12,
                                 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
constexpr int kTc0From16[3][36] = {
    {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1,  1,  2,
     2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 6, 6, 7, 8, 9, 10, 11, 13},
    {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  1,  1,  2,  2,  2,
     2, 3, 3, 3, 4, 4, 5, 5, 6, 7, 8, 8, 10, 11, 12, 13, 15, 17},
    {0, 1, 1, 1, 1, 1, 1, 1, 1, 1,  1,  2,  2,  2,  2,  3,  3,  3,
     4, 4, 4, 5, 6, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18, 20, 23, 25},
};
// QPc for qPI 30..51; below 30 QPc equals qPI.
constexpr int kChromaQpFrom30[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                     36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

int Clip3(int low, int high, int value) {
    return value < low ? low : (value > high ? high : value);
}

int Alpha(int indexA) {
    return indexA < 16 ? 0 : kAlphaFrom16[indexA - 16];
}
int Beta(int indexB) {
    return indexB < 16 ? 0 : kBetaFrom16[indexB - 16];
}
int Tc0(int indexA, int bS) {
    return indexA < 16 ? 0 : kTc0From16[bS - 1][indexA - 16];
}
int ChromaQp(int lumaQp) {
    const int qPI = Clip3(0, 51, lumaQp);
    return qPI < 30 ? qPI : kChromaQpFrom30[qPI - 30];
}

// How often each branch of the filter ran, to show the random pictures
// reach all of them.
struct PathCounts {
    long lumaNormal = 0;    // bS < 4, luma
    long lumaNormalP1 = 0;  // ... with p1 (ap < beta) changed as well
    long lumaNormalQ1 = 0;
    long lumaStrongP = 0;  // bS 4, luma, three p samples
    long lumaStrongQ = 0;
    long lumaBs4Weak = 0;  // bS 4, luma, only p0 (or q0) on some side
    long chromaNormal = 0;
    long chromaStrong = 0;
    long clipped = 0;  // p0 + delta or q0 - delta outside 0..255
};

// One line of samples across an edge: (x, y) is q0, (dx, dy) points into q.
struct Line {
    const PlaneView& plane;
    int x;
    int y;
    int dx;
    int dy;

    uint8_t& q(int i) const { return plane.At(x + i * dx, y + i * dy); }
    uint8_t& p(int i) const { return plane.At(x - (i + 1) * dx, y - (i + 1) * dy); }
};

void FilterLine(const Line& line, bool chroma, int bS, int qPav, PathCounts& counts) {
    if (bS == 0) {
        return;
    }
    const int indexA = Clip3(0, 51, qPav);
    const int indexB = Clip3(0, 51, qPav);
    const int alpha = Alpha(indexA);
    const int beta = Beta(indexB);
    const int tc0 = bS < 4 ? Tc0(indexA, bS) : 0;
    uint8_t* q0 = &line.q(0);
    const ptrdiff_t step = line.dx + line.dy * line.plane.stride;
    const uint32_t path = chroma ? FilterChromaLine(q0, step, bS, alpha, beta, tc0)
                                 : FilterLumaLine(q0, step, bS, alpha, beta, tc0);
    counts.clipped += (path & kLineClipped) != 0;
    if (chroma) {
        counts.chromaNormal += (path & kLineNormal) != 0;
        counts.chromaStrong += (path & kLineWeakP) != 0;
        return;
    }
    counts.lumaNormal += (path & kLineNormal) != 0;
    counts.lumaNormalP1 += (path & kLineNormalP1) != 0;
    counts.lumaNormalQ1 += (path & kLineNormalQ1) != 0;
    counts.lumaStrongP += (path & kLineStrongP) != 0;
    counts.lumaStrongQ += (path & kLineStrongQ) != 0;
    counts.lumaBs4Weak += ((path & kLineWeakP) != 0) + ((path & kLineWeakQ) != 0);
}

void FilterChromaPlane(const PlaneView& plane, int mbX, int mbY, const BoundaryStrengths& bs,
                       int qp, int leftQp, int topQp, PathCounts& counts) {
    for (int edge = 0; edge < 2; ++edge) {
        if (edge == 0 && mbX == 0) {
            continue;
        }
        const int qPav = edge == 0 ? (ChromaQp(leftQp) + ChromaQp(qp) + 1) >> 1 : ChromaQp(qp);
        for (int k = 0; k < 8; ++k) {
            FilterLine({plane, 8 * mbX + 4 * edge, 8 * mbY + k, 1, 0}, true,
                       bs.vertical[2 * edge][k / 2], qPav, counts);
        }
    }
    for (int edge = 0; edge < 2; ++edge) {
        if (edge == 0 && mbY == 0) {
            continue;
        }
        const int qPav = edge == 0 ? (ChromaQp(topQp) + ChromaQp(qp) + 1) >> 1 : ChromaQp(qp);
        for (int k = 0; k < 8; ++k) {
            FilterLine({plane, 8 * mbX + k, 8 * mbY + 4 * edge, 0, 1}, true,
                       bs.horizontal[2 * edge][k / 2], qPav, counts);
        }
    }
}

void DeblockMacroblock(const PictureView& picture, int mbX, int mbY, const BoundaryStrengths& bs,
                       int qp, int leftQp, int topQp, PathCounts& counts) {
    for (int edge = 0; edge < 4; ++edge) {
        if (edge == 0 && mbX == 0) {
            continue;
        }
        const int qPav = edge == 0 ? (leftQp + qp + 1) >> 1 : qp;
        for (int k = 0; k < 16; ++k) {
            FilterLine({picture.luma, 16 * mbX + 4 * edge, 16 * mbY + k, 1, 0}, false,
                       bs.vertical[edge][k / 4], qPav, counts);
        }
    }
    for (int edge = 0; edge < 4; ++edge) {
        if (edge == 0 && mbY == 0) {
            continue;
        }
        const int qPav = edge == 0 ? (topQp + qp + 1) >> 1 : qp;
        for (int k = 0; k < 16; ++k) {
            FilterLine({picture.luma, 16 * mbX + k, 16 * mbY + 4 * edge, 0, 1}, false,
                       bs.horizontal[edge][k / 4], qPav, counts);
        }
    }
    FilterChromaPlane(picture.cb, mbX, mbY, bs, qp, leftQp, topQp, counts);
    FilterChromaPlane(picture.cr, mbX, mbY, bs, qp, leftQp, topQp, counts);
}

}  // namespace reference

// ---------------------------------------------------------------------------
// Test pictures

struct MacroblockFilterInput {
    BoundaryStrengths bs;
    int qp = 0;
};

// Blocks of 4x4 (luma) or 2x2 (chroma) samples around a base that wanders by
// up to `step` from block to block, plus per-sample noise of up to `noise`:
// small steps and noise pass the filter's thresholds, so most lines are
// filtered and the strong filter's conditions are met often.
void FillBlocky(const PlaneView& plane, int blockSize, int start, int step, int noise,
                std::mt19937& rng) {
    const int blocksX = plane.width / blockSize;
    const int blocksY = plane.height / blockSize;
    std::vector<int> base(static_cast<size_t>(blocksX * blocksY));
    std::uniform_int_distribution<int> stepDist(-step, step);
    std::uniform_int_distribution<int> noiseDist(-noise, noise);
    for (int by = 0; by < blocksY; ++by) {
        for (int bx = 0; bx < blocksX; ++bx) {
            int previous = start;
            if (bx > 0 && by > 0) {
                previous = (base[by * blocksX + bx - 1] + base[(by - 1) * blocksX + bx]) / 2;
            } else if (bx > 0) {
                previous = base[by * blocksX + bx - 1];
            } else if (by > 0) {
                previous = base[(by - 1) * blocksX + bx];
            }
            base[by * blocksX + bx] = std::clamp(previous + stepDist(rng), 0, 255);
        }
    }
    for (int y = 0; y < plane.height; ++y) {
        for (int x = 0; x < plane.width; ++x) {
            const int value = base[(y / blockSize) * blocksX + x / blockSize] + noiseDist(rng);
            plane.At(x, y) = static_cast<uint8_t>(std::clamp(value, 0, 255));
        }
    }
}

void FillPicture(const PictureView& picture, int start, int step, int noise, std::mt19937& rng) {
    FillBlocky(picture.luma, 4, start, step, noise, rng);
    FillBlocky(picture.cb, 2, start, step, noise, rng);
    FillBlocky(picture.cr, 2, 255 - start, step, noise, rng);
}

// The first sample where two planes differ, or "" when they are equal.
std::string FirstDifference(const char* name, const PlaneView& actual, const PlaneView& expected) {
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            if (actual.At(x, y) != expected.At(x, y)) {
                return std::string(name) + " (" + std::to_string(x) + ", " + std::to_string(y) +
                       "): " + std::to_string(actual.At(x, y)) + " instead of " +
                       std::to_string(expected.At(x, y));
            }
        }
    }
    return "";
}

std::string FirstDifference(const PictureView& actual, const PictureView& expected) {
    std::string difference = FirstDifference("luma", actual.luma, expected.luma);
    if (difference.empty()) {
        difference = FirstDifference("cb", actual.cb, expected.cb);
    }
    if (difference.empty()) {
        difference = FirstDifference("cr", actual.cr, expected.cr);
    }
    return difference;
}

long CountDifferences(const PlaneView& a, const PlaneView& b) {
    long count = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            count += a.At(x, y) != b.At(x, y);
        }
    }
    return count;
}

BoundaryStrengths UniformStrengths(uint8_t strength) {
    BoundaryStrengths bs;
    for (int e = 0; e < 4; ++e) {
        for (int s = 0; s < 4; ++s) {
            bs.vertical[e][s] = strength;
            bs.horizontal[e][s] = strength;
        }
    }
    return bs;
}

BoundaryStrengths RandomStrengths(std::mt19937& rng) {
    std::uniform_int_distribution<int> strength(0, 4);
    BoundaryStrengths bs;
    for (int e = 0; e < 4; ++e) {
        for (int s = 0; s < 4; ++s) {
            bs.vertical[e][s] = static_cast<uint8_t>(strength(rng));
            bs.horizontal[e][s] = static_cast<uint8_t>(strength(rng));
        }
    }
    return bs;
}

// Coding like a real stream's: intra macroblocks, coded blocks and motion
// that differs by a few quarter samples.
MacroblockEdgeInfo RandomEdgeInfo(std::mt19937& rng) {
    MacroblockEdgeInfo info;
    info.intra = rng() % 4 == 0;
    const uint32_t coded = rng();
    info.nonZeroBlocks = static_cast<uint16_t>(coded & rng());
    std::uniform_int_distribution<int> motion(-6, 6);
    const int baseX = motion(rng), baseY = motion(rng);
    for (auto& vector : info.motion) {
        const bool moved = rng() % 3 == 0;
        vector[0] = static_cast<int16_t>(baseX + (moved ? motion(rng) : 0));
        vector[1] = static_cast<int16_t>(baseY + (moved ? motion(rng) : 0));
    }
    return info;
}

// QPs over the whole range, most in the range where the filter acts.
int RandomQp(std::mt19937& rng) {
    if (rng() % 5 == 0) {
        return static_cast<int>(rng() % 52);
    }
    return 24 + static_cast<int>(rng() % 28);
}

std::vector<MacroblockFilterInput> RandomFilterInputs(int mbWidth, int mbHeight,
                                                      bool realisticStrengths, std::mt19937& rng) {
    std::vector<MacroblockFilterInput> inputs(static_cast<size_t>(mbWidth * mbHeight));
    std::vector<MacroblockEdgeInfo> infos(inputs.size());
    for (auto& info : infos) {
        info = RandomEdgeInfo(rng);
    }
    for (int mbY = 0; mbY < mbHeight; ++mbY) {
        for (int mbX = 0; mbX < mbWidth; ++mbX) {
            const int index = mbY * mbWidth + mbX;
            MacroblockFilterInput& input = inputs[index];
            input.qp = RandomQp(rng);
            if (realisticStrengths) {
                ComputeBoundaryStrengths(infos[index], mbX > 0 ? &infos[index - 1] : nullptr,
                                         mbY > 0 ? &infos[index - mbWidth] : nullptr, input.bs);
            } else {
                // Border edges get strengths too: the filter must leave them.
                input.bs = RandomStrengths(rng);
            }
        }
    }
    return inputs;
}

int QpAt(const std::vector<MacroblockFilterInput>& inputs, int mbWidth, int mbX, int mbY) {
    return inputs[mbY * mbWidth + mbX].qp;
}

// Runs `filter(mbX, mbY, bs, qp, leftQp, topQp)` over the picture in raster
// order or in a wavefront (each macroblock after its left, top and top-right
// neighbours, lower rows first within a step).
template <typename Filter>
void ForEachMacroblock(int mbWidth, int mbHeight, bool wavefront,
                       const std::vector<MacroblockFilterInput>& inputs, Filter filter) {
    auto run = [&](int mbX, int mbY) {
        const int qp = QpAt(inputs, mbWidth, mbX, mbY);
        // Ignored on the border; 51 would filter any edge that is not skipped.
        const int leftQp = mbX > 0 ? QpAt(inputs, mbWidth, mbX - 1, mbY) : 51;
        const int topQp = mbY > 0 ? QpAt(inputs, mbWidth, mbX, mbY - 1) : 51;
        filter(mbX, mbY, inputs[mbY * mbWidth + mbX].bs, qp, leftQp, topQp);
    };
    if (!wavefront) {
        for (int mbY = 0; mbY < mbHeight; ++mbY) {
            for (int mbX = 0; mbX < mbWidth; ++mbX) {
                run(mbX, mbY);
            }
        }
        return;
    }
    for (int step = 0; step < mbWidth + 2 * mbHeight; ++step) {
        for (int mbY = mbHeight - 1; mbY >= 0; --mbY) {
            const int mbX = step - 2 * mbY;
            if (mbX >= 0 && mbX < mbWidth) {
                run(mbX, mbY);
            }
        }
    }
}

void CopyPicture(const PictureBuffer& from, const PictureBuffer& to) {
    std::memcpy(to.View().luma.data, from.View().luma.data, from.Bytes());
}

// ---------------------------------------------------------------------------
// Tables

TEST(DeblockingTables, MatchTheRecommendation) {
    for (int index = 0; index < 52; ++index) {
        SCOPED_TRACE("index " + std::to_string(index));
        EXPECT_EQ(kDeblockingAlpha[index], reference::Alpha(index));
        EXPECT_EQ(kDeblockingBeta[index], reference::Beta(index));
        for (int bS = 1; bS <= 3; ++bS) {
            EXPECT_EQ(kDeblockingTc0[index][bS - 1], reference::Tc0(index, bS)) << "bS " << bS;
        }
        EXPECT_EQ(kDeblockingChromaQp[index], reference::ChromaQp(index));
    }
    // Landmarks of the tables, independent of either transcription.
    EXPECT_EQ(kDeblockingAlpha[15], 0);
    EXPECT_EQ(kDeblockingAlpha[16], 4);
    EXPECT_EQ(kDeblockingAlpha[51], 255);
    EXPECT_EQ(kDeblockingBeta[51], 18);
    EXPECT_EQ(kDeblockingTc0[51][2], 25);
    EXPECT_EQ(kDeblockingChromaQp[30], 29);
    EXPECT_EQ(kDeblockingChromaQp[51], 39);
}

// ---------------------------------------------------------------------------
// Boundary strengths

MacroblockEdgeInfo Inter() {
    return {};
}

MacroblockEdgeInfo Intra() {
    MacroblockEdgeInfo info;
    info.intra = true;
    return info;
}

MacroblockEdgeInfo WithCoefficients(MacroblockEdgeInfo info, std::initializer_list<int> blocks) {
    for (int block : blocks) {
        info.nonZeroBlocks = static_cast<uint16_t>(info.nonZeroBlocks | (1u << block));
    }
    return info;
}

MacroblockEdgeInfo WithMotion(MacroblockEdgeInfo info, int block, int x, int y) {
    info.motion[block][0] = static_cast<int16_t>(x);
    info.motion[block][1] = static_cast<int16_t>(y);
    return info;
}

// Strengths as "e0 e1 e2 e3", each edge its four segments' digits.
std::string StrengthsText(const uint8_t (&edges)[4][4]) {
    std::string text;
    for (int e = 0; e < 4; ++e) {
        if (e > 0) {
            text += ' ';
        }
        for (int s = 0; s < 4; ++s) {
            text += static_cast<char>('0' + edges[e][s]);
        }
    }
    return text;
}

TEST(DeblockingStrengths, FollowTheCodingOfBothSides) {
    // Block b of a macroblock is row b / 4, column b % 4. The left
    // neighbour's column 3 meets column 0, the top neighbour's row 3 row 0.
    struct Case {
        const char* name;
        MacroblockEdgeInfo current;
        bool hasLeft;
        MacroblockEdgeInfo left;
        bool hasTop;
        MacroblockEdgeInfo top;
        const char* vertical;
        const char* horizontal;
    };
    const Case cases[] = {
        {"inter, nothing coded", Inter(), true, Inter(), true, Inter(), "0000 0000 0000 0000",
         "0000 0000 0000 0000"},
        {"intra between inter neighbours", Intra(), true, Inter(), true, Inter(),
         "4444 3333 3333 3333", "4444 3333 3333 3333"},
        {"intra on the picture's top-left corner", Intra(), false, Inter(), false, Inter(),
         "0000 3333 3333 3333", "0000 3333 3333 3333"},
        {"intra left neighbour", Inter(), true, Intra(), true, Inter(), "4444 0000 0000 0000",
         "0000 0000 0000 0000"},
        {"intra top neighbour", Inter(), true, Inter(), true, Intra(), "0000 0000 0000 0000",
         "4444 0000 0000 0000"},
        {"intra top neighbour on the left border", Inter(), false, Intra(), true, Intra(),
         "0000 0000 0000 0000", "4444 0000 0000 0000"},
        {"intra left neighbour on the top border", Inter(), true, Intra(), false, Intra(),
         "4444 0000 0000 0000", "0000 0000 0000 0000"},
        {"intra beats coefficients", WithCoefficients(Inter(), {0}), true,
         WithCoefficients(Intra(), {3}), true, Inter(), "4444 2000 0000 0000",
         "2000 2000 0000 0000"},
        {"coefficients inside", WithCoefficients(Inter(), {6}), true, Inter(), true, Inter(),
         "0000 0000 0200 0200", "0000 0020 0020 0000"},
        {"coefficients in the corner block", WithCoefficients(Inter(), {0}), true, Inter(), true,
         Inter(), "2000 2000 0000 0000", "2000 2000 0000 0000"},
        {"coefficients in the left neighbour", Inter(), true, WithCoefficients(Inter(), {10, 11}),
         true, Inter(), "0020 0000 0000 0000", "0000 0000 0000 0000"},
        {"coefficients in the top neighbour", Inter(), true, Inter(), true,
         WithCoefficients(Inter(), {9, 13}), "0000 0000 0000 0000", "0200 0000 0000 0000"},
        {"motion x differs by 3", WithMotion(Inter(), 6, 3, 0), true, Inter(), true, Inter(),
         "0000 0000 0000 0000", "0000 0000 0000 0000"},
        {"motion x differs by 4", WithMotion(Inter(), 6, 4, 0), true, Inter(), true, Inter(),
         "0000 0000 0100 0100", "0000 0010 0010 0000"},
        {"motion x differs by -4", WithMotion(Inter(), 6, -4, 3), true, Inter(), true, Inter(),
         "0000 0000 0100 0100", "0000 0010 0010 0000"},
        {"motion y differs by 3", WithMotion(Inter(), 6, -3, -3), true, Inter(), true, Inter(),
         "0000 0000 0000 0000", "0000 0000 0000 0000"},
        {"motion y differs by 4", WithMotion(Inter(), 6, 0, 4), true, Inter(), true, Inter(),
         "0000 0000 0100 0100", "0000 0010 0010 0000"},
        {"motion y differs by -4", WithMotion(Inter(), 6, 0, -4), true, Inter(), true, Inter(),
         "0000 0000 0100 0100", "0000 0010 0010 0000"},
        {"same large motion on both sides", WithMotion(WithMotion(Inter(), 6, 40, -40), 7, 40, -40),
         true, Inter(), true, Inter(), "0000 0000 0100 0000", "0000 0011 0011 0000"},
        {"motion against the left neighbour", Inter(), true,
         WithMotion(WithMotion(Inter(), 7, 4, 0), 6, 9, 9), true, Inter(), "0100 0000 0000 0000",
         "0000 0000 0000 0000"},
        {"motion against the top neighbour", Inter(), true, Inter(), true,
         WithMotion(WithMotion(Inter(), 14, 0, -4), 10, 9, 9), "0000 0000 0000 0000",
         "0010 0000 0000 0000"},
        {"coefficients beat motion", WithMotion(WithCoefficients(Inter(), {5}), 6, 5, 0), true,
         Inter(), true, Inter(), "0000 0200 0200 0100", "0000 0210 0210 0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stale values must be overwritten.
        BoundaryStrengths strengths = UniformStrengths(7);
        ComputeBoundaryStrengths(c.current, c.hasLeft ? &c.left : nullptr,
                                 c.hasTop ? &c.top : nullptr, strengths);
        EXPECT_EQ(StrengthsText(strengths.vertical), c.vertical);
        EXPECT_EQ(StrengthsText(strengths.horizontal), c.horizontal);
    }
}

// The strength rule block pair by block pair, as written.
uint8_t PlainStrength(const MacroblockEdgeInfo& p, int pBlock, const MacroblockEdgeInfo& q,
                      int qBlock, bool macroblockEdge) {
    if (p.intra || q.intra) {
        return macroblockEdge ? 4 : 3;
    }
    if (((p.nonZeroBlocks >> pBlock) & 1) != 0 || ((q.nonZeroBlocks >> qBlock) & 1) != 0) {
        return 2;
    }
    const int dx = p.motion[pBlock][0] - q.motion[qBlock][0];
    const int dy = p.motion[pBlock][1] - q.motion[qBlock][1];
    return std::abs(dx) >= 4 || std::abs(dy) >= 4 ? 1 : 0;
}

TEST(DeblockingStrengths, MatchThePlainRuleOnRandomMacroblocks) {
    // Vectors drawn from a few values (so that neighbours often move alike),
    // near the 4-quarter-sample threshold, and at the ends of 16 bits, where
    // a difference overflows 16 bits.
    const int16_t values[] = {0, 3, 4, -4, 7, -32768, 32767, -2, 100};
    std::mt19937 rng(5);
    auto randomInfo = [&] {
        MacroblockEdgeInfo info;
        info.intra = rng() % 8 == 0;
        info.nonZeroBlocks = static_cast<uint16_t>(rng() & rng());
        const bool oneMotion = rng() % 3 == 0;
        for (int block = 0; block < 16; ++block) {
            for (int component = 0; component < 2; ++component) {
                info.motion[block][component] = oneMotion && block > 0
                                                    ? info.motion[0][component]
                                                    : values[rng() % std::size(values)];
            }
        }
        return info;
    };
    for (int round = 0; round < 20000; ++round) {
        const MacroblockEdgeInfo current = randomInfo();
        const MacroblockEdgeInfo left = randomInfo();
        const MacroblockEdgeInfo top = randomInfo();
        const bool hasLeft = rng() % 6 != 0;
        const bool hasTop = rng() % 6 != 0;
        BoundaryStrengths actual = UniformStrengths(7);
        ComputeBoundaryStrengths(current, hasLeft ? &left : nullptr, hasTop ? &top : nullptr,
                                 actual);
        BoundaryStrengths expected;
        for (int e = 0; e < 4; ++e) {
            for (int s = 0; s < 4; ++s) {
                // Vertical edge e, block row s; horizontal edge e, block column s.
                const int vq = 4 * s + e;
                const int hq = 4 * e + s;
                if (e > 0) {
                    expected.vertical[e][s] = PlainStrength(current, vq - 1, current, vq, false);
                    expected.horizontal[e][s] = PlainStrength(current, hq - 4, current, hq, false);
                } else {
                    expected.vertical[e][s] =
                        hasLeft ? PlainStrength(left, vq + 3, current, vq, true) : 0;
                    expected.horizontal[e][s] =
                        hasTop ? PlainStrength(top, hq + 12, current, hq, true) : 0;
                }
            }
        }
        ASSERT_EQ(StrengthsText(actual.vertical), StrengthsText(expected.vertical))
            << "round " << round;
        ASSERT_EQ(StrengthsText(actual.horizontal), StrengthsText(expected.horizontal))
            << "round " << round;
    }
}

// ---------------------------------------------------------------------------
// Filtering

// Every version of the filter this processor runs; each filtering test runs
// them all against the plain filter.
std::vector<const DeblockingFilters*> AvailableFilters() {
    return DeblockingFilterVersions();
}

TEST(DeblockingFilter, ActiveVersionIsTheWidestAvailable) {
    EXPECT_EQ(&ActiveDeblockingFilters(), AvailableFilters().back());
    for (const DeblockingFilters* filters : AvailableFilters()) {
        EXPECT_NE(filters->lumaVertical, nullptr) << filters->name;
        EXPECT_NE(filters->lumaHorizontal, nullptr) << filters->name;
        EXPECT_NE(filters->chromaVertical, nullptr) << filters->name;
        EXPECT_NE(filters->chromaHorizontal, nullptr) << filters->name;
        EXPECT_NE(filters->chromaPairVertical, nullptr) << filters->name;
        EXPECT_NE(filters->chromaPairHorizontal, nullptr) << filters->name;
    }
}

TEST(DeblockingFilter, MatchesThePlainFilterOnRandomPictures) {
    struct Scenario {
        uint32_t seed;
        int mbWidth;
        int mbHeight;
        int start;  // first block's level
        int step;   // block-to-block change
        int noise;  // per-sample noise
        bool realisticStrengths;
        bool wavefront;
    };
    // Seeds 13 and 14 lie near black and near white, where p0 + delta and
    // q0 - delta leave 0..255.
    const Scenario scenarios[] = {
        {1, 5, 4, 128, 6, 1, false, false},     {2, 5, 4, 128, 12, 2, false, false},
        {3, 4, 3, 100, 30, 4, false, false},    {4, 3, 5, 128, 4, 0, false, true},
        {5, 6, 3, 250, 10, 2, false, false},    {6, 6, 3, 4, 10, 2, false, true},
        {7, 5, 4, 128, 8, 1, true, false},      {8, 5, 4, 60, 20, 3, true, true},
        {9, 7, 2, 128, 128, 128, false, false}, {10, 1, 1, 128, 6, 1, false, false},
        {11, 2, 6, 200, 6, 1, true, false},     {12, 8, 2, 128, 3, 1, false, false},
        {13, 10, 6, 0, 3, 8, false, false},     {14, 10, 6, 255, 3, 8, true, false},
    };
    reference::PathCounts counts;
    long changedSamples = 0;
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE("seed " + std::to_string(scenario.seed));
        std::mt19937 rng(scenario.seed);
        PictureBuffer original(scenario.mbWidth, scenario.mbHeight);
        PictureBuffer actual(scenario.mbWidth, scenario.mbHeight);
        PictureBuffer expected(scenario.mbWidth, scenario.mbHeight);
        FillPicture(original.View(), scenario.start, scenario.step, scenario.noise, rng);
        CopyPicture(original, expected);
        const auto inputs = RandomFilterInputs(scenario.mbWidth, scenario.mbHeight,
                                               scenario.realisticStrengths, rng);
        ForEachMacroblock(
            scenario.mbWidth, scenario.mbHeight, false, inputs,
            [&](int mbX, int mbY, const BoundaryStrengths& bs, int qp, int leftQp, int topQp) {
                reference::DeblockMacroblock(expected.View(), mbX, mbY, bs, qp, leftQp, topQp,
                                             counts);
            });

        for (const DeblockingFilters* filters : AvailableFilters()) {
            SCOPED_TRACE(filters->name);
            CopyPicture(original, actual);
            ForEachMacroblock(
                scenario.mbWidth, scenario.mbHeight, scenario.wavefront, inputs,
                [&](int mbX, int mbY, const BoundaryStrengths& bs, int qp, int leftQp, int topQp) {
                    DeblockMacroblock(*filters, actual.View(), mbX, mbY, bs, qp, leftQp, topQp);
                });
            EXPECT_EQ(FirstDifference(actual.View(), expected.View()), "");
        }
        changedSamples += CountDifferences(original.View().luma, expected.View().luma) +
                          CountDifferences(original.View().cb, expected.View().cb) +
                          CountDifferences(original.View().cr, expected.View().cr);
    }
    // The pictures reach every branch of the filter many times.
    EXPECT_GT(changedSamples, 10000);
    EXPECT_GT(counts.lumaNormal, 1000);
    EXPECT_GT(counts.lumaNormalP1, 500);
    EXPECT_GT(counts.lumaNormalQ1, 500);
    EXPECT_GT(counts.lumaStrongP, 500);
    EXPECT_GT(counts.lumaStrongQ, 500);
    EXPECT_GT(counts.lumaBs4Weak, 100);
    EXPECT_GT(counts.chromaNormal, 500);
    EXPECT_GT(counts.chromaStrong, 500);
    EXPECT_GT(counts.clipped, 50);
}

TEST(DeblockingFilter, EveryQpAgreesWithThePlainFilter) {
    // One QP for the whole picture and one strength per segment position, so
    // every indexA meets every bS on luma and chroma.
    for (int qp = 0; qp < 52; ++qp) {
        SCOPED_TRACE("qp " + std::to_string(qp));
        std::mt19937 rng(1000 + qp);
        PictureBuffer original(3, 3);
        PictureBuffer actual(3, 3);
        PictureBuffer expected(3, 3);
        FillPicture(original.View(), 128, 2 + qp / 3, 1 + qp / 20, rng);
        CopyPicture(original, expected);
        std::vector<MacroblockFilterInput> inputs(9);
        for (auto& input : inputs) {
            input.qp = qp;
            input.bs = RandomStrengths(rng);
        }
        reference::PathCounts counts;
        ForEachMacroblock(
            3, 3, false, inputs,
            [&](int mbX, int mbY, const BoundaryStrengths& bs, int q, int leftQp, int topQp) {
                reference::DeblockMacroblock(expected.View(), mbX, mbY, bs, q, leftQp, topQp,
                                             counts);
            });
        for (const DeblockingFilters* filters : AvailableFilters()) {
            SCOPED_TRACE(filters->name);
            CopyPicture(original, actual);
            ForEachMacroblock(
                3, 3, false, inputs,
                [&](int mbX, int mbY, const BoundaryStrengths& bs, int q, int leftQp, int topQp) {
                    DeblockMacroblock(*filters, actual.View(), mbX, mbY, bs, q, leftQp, topQp);
                });
            EXPECT_EQ(FirstDifference(actual.View(), expected.View()), "");
        }
    }
}

// Planes of exactly width x height samples with no padding, so that a read
// or write outside a plane is a heap overflow under AddressSanitizer.
class TightPicture {
public:
    TightPicture(int mbWidth, int mbHeight) {
        view_.luma = Allocate(luma_, mbWidth * 16, mbHeight * 16);
        view_.cb = Allocate(cb_, mbWidth * 8, mbHeight * 8);
        view_.cr = Allocate(cr_, mbWidth * 8, mbHeight * 8);
    }
    const PictureView& View() const { return view_; }

private:
    static PlaneView Allocate(std::unique_ptr<uint8_t[]>& storage, int width, int height) {
        storage = std::make_unique<uint8_t[]>(static_cast<size_t>(width * height));
        return {storage.get(), width, width, height};
    }
    std::unique_ptr<uint8_t[]> luma_, cb_, cr_;
    PictureView view_;
};

void CopyPlane(const PlaneView& from, const PlaneView& to) {
    for (int y = 0; y < from.height; ++y) {
        std::memcpy(to.Row(y), from.Row(y), static_cast<size_t>(from.width));
    }
}

void CopyPicture(const TightPicture& from, const TightPicture& to) {
    CopyPlane(from.View().luma, to.View().luma);
    CopyPlane(from.View().cb, to.View().cb);
    CopyPlane(from.View().cr, to.View().cr);
}

TEST(DeblockingFilter, StaysInsideUnpaddedPlanesAtTheCorners) {
    // Strength 4 on every edge, border edges included, at a QP where the
    // filter acts: a macroblock on the top-left and one on the bottom-right
    // corner must touch only samples of the picture (the border edges not at
    // all).
    const int sizes[][2] = {{1, 1}, {2, 2}, {3, 2}, {1, 3}};
    for (const auto& size : sizes) {
        const int mbWidth = size[0], mbHeight = size[1];
        SCOPED_TRACE(std::to_string(mbWidth) + "x" + std::to_string(mbHeight));
        std::mt19937 rng(77);
        TightPicture original(mbWidth, mbHeight);
        TightPicture actual(mbWidth, mbHeight);
        TightPicture expected(mbWidth, mbHeight);
        FillPicture(original.View(), 128, 8, 1, rng);
        CopyPicture(original, expected);
        std::vector<MacroblockFilterInput> inputs(static_cast<size_t>(mbWidth * mbHeight));
        for (auto& input : inputs) {
            input.bs = UniformStrengths(4);
            input.qp = 45;
        }
        reference::PathCounts counts;
        ForEachMacroblock(
            mbWidth, mbHeight, false, inputs,
            [&](int mbX, int mbY, const BoundaryStrengths& bs, int qp, int leftQp, int topQp) {
                reference::DeblockMacroblock(expected.View(), mbX, mbY, bs, qp, leftQp, topQp,
                                             counts);
            });
        EXPECT_GT(counts.lumaStrongP + counts.lumaStrongQ, 0);

        for (const DeblockingFilters* filters : AvailableFilters()) {
            SCOPED_TRACE(filters->name);
            CopyPicture(original, actual);
            // The planes one after the other, as when they are filtered in parallel.
            ForEachMacroblock(
                mbWidth, mbHeight, false, inputs,
                [&](int mbX, int mbY, const BoundaryStrengths& bs, int qp, int leftQp, int topQp) {
                    DeblockMacroblockLuma(*filters, actual.View().luma, mbX, mbY, bs, qp, leftQp,
                                          topQp);
                });
            for (const PlaneView* chroma : {&actual.View().cb, &actual.View().cr}) {
                ForEachMacroblock(mbWidth, mbHeight, false, inputs,
                                  [&](int mbX, int mbY, const BoundaryStrengths& bs, int qp,
                                      int leftQp, int topQp) {
                                      DeblockMacroblockChroma(*filters, *chroma, mbX, mbY, bs, qp,
                                                              leftQp, topQp);
                                  });
            }
            EXPECT_EQ(FirstDifference(actual.View(), expected.View()), "");
            // Both chroma planes in one pass, as the decoder filters them.
            CopyPicture(original, actual);
            ForEachMacroblock(
                mbWidth, mbHeight, false, inputs,
                [&](int mbX, int mbY, const BoundaryStrengths& bs, int qp, int leftQp, int topQp) {
                    DeblockMacroblock(*filters, actual.View(), mbX, mbY, bs, qp, leftQp, topQp);
                });
            EXPECT_EQ(FirstDifference(actual.View(), expected.View()), "");
        }
    }
}

TEST(DeblockingFilter, StrengthZeroAndLowQpLeaveThePictureAsItIs) {
    struct Case {
        const char* name;
        uint8_t strength;
        int qp;
    };
    // indexA below 16 has alpha 0: no line passes, whatever the strength.
    const Case cases[] = {
        {"bS 0 at QP 51", 0, 51}, {"bS 4 at QP 15", 4, 15}, {"bS 2 at QP 0", 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(5);
        PictureBuffer original(2, 2);
        PictureBuffer actual(2, 2);
        FillPicture(original.View(), 128, 4, 0, rng);
        CopyPicture(original, actual);
        const BoundaryStrengths bs = UniformStrengths(c.strength);
        for (int mbY = 0; mbY < 2; ++mbY) {
            for (int mbX = 0; mbX < 2; ++mbX) {
                DeblockMacroblock(actual.View(), mbX, mbY, bs, c.qp, c.qp, c.qp);
            }
        }
        EXPECT_EQ(FirstDifference(actual.View(), original.View()), "");
    }
}

// The decoder skips the strengths and the filtering of a macroblock whose
// QPs fail QpAllowsFiltering, so it must never fail for a QP at which the
// filter changes a sample: a gentle picture with bS 4 changes from QP 16 on.
TEST(DeblockingFilter, StrengthsAbove4FilterAs4) {
    // The strengths only ever make 0 to 4; larger values, in any segment
    // and beside other strengths, must still filter as 4 and stay in the
    // tables.
    std::mt19937 rng(21);
    PictureBuffer original(3, 3);
    FillPicture(original.View(), 128, 12, 2, rng);
    std::vector<MacroblockFilterInput> withFour(9);
    for (auto& input : withFour) {
        input.bs = RandomStrengths(rng);
        input.qp = 40;
    }
    std::vector<MacroblockFilterInput> aboveFour = withFour;
    const uint8_t large[] = {5, 6, 7, 8, 127, 128, 200, 255};
    for (auto& input : aboveFour) {
        for (auto* edges : {&input.bs.vertical, &input.bs.horizontal}) {
            for (auto& edge : *edges) {
                for (uint8_t& strength : edge) {
                    if (strength == 4) {
                        strength = large[rng() % std::size(large)];
                    }
                }
            }
        }
    }
    for (const DeblockingFilters* filters : AvailableFilters()) {
        SCOPED_TRACE(filters->name);
        PictureBuffer expected(3, 3);
        PictureBuffer actual(3, 3);
        CopyPicture(original, expected);
        CopyPicture(original, actual);
        const auto run = [&](PictureBuffer& picture,
                             const std::vector<MacroblockFilterInput>& inputs) {
            ForEachMacroblock(
                3, 3, false, inputs,
                [&](int mbX, int mbY, const BoundaryStrengths& bs, int qp, int leftQp, int topQp) {
                    DeblockMacroblock(*filters, picture.View(), mbX, mbY, bs, qp, leftQp, topQp);
                });
        };
        run(expected, withFour);
        run(actual, aboveFour);
        EXPECT_GT(CountDifferences(original.View().luma, expected.View().luma), 0);
        EXPECT_EQ(FirstDifference(actual.View(), expected.View()), "");
    }
}

TEST(DeblockingFilter, QpAllowsFilteringExactlyWhereTheFilterActs) {
    for (int qp = 0; qp <= 51; ++qp) {
        std::mt19937 rng(9);
        PictureBuffer original(2, 2);
        PictureBuffer actual(2, 2);
        FillPicture(original.View(), 128, 1, 0, rng);
        CopyPicture(original, actual);
        for (int mbY = 0; mbY < 2; ++mbY) {
            for (int mbX = 0; mbX < 2; ++mbX) {
                DeblockMacroblock(actual.View(), mbX, mbY, UniformStrengths(4), qp, qp, qp);
            }
        }
        const bool changed = !FirstDifference(actual.View(), original.View()).empty();
        EXPECT_EQ(changed, QpAllowsFiltering(qp)) << "QP " << qp;
    }
}

}  // namespace
}  // namespace hexar::h264
