/*
 * Checks the intra predictors for 4x4 luma, 16x16 luma and 8x8 chroma blocks against
 * sample-by-sample reference formulas that follow the Recommendation's neighbour rules.
 * NeighbourSamples turns a picture snapshot and an availability mask into p[x, y]. The Reference
 * functions compute each predicted sample from it, and kBlockKinds pairs each predictor with its
 * reference, size and mode count. ExpectPrediction runs a predictor on a live picture, writes the
 * reference into a copy of the untouched picture, and compares the whole pictures, so both wrong
 * samples and stray writes fail. The tests drive this over random, flat, clipping and
 * edge-of-picture inputs, then add hand-worked values for selected modes.
 */
#include "h264/intra_prediction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace hexar::h264 {
namespace {

using PredictFunction = void (*)(uint8_t*, ptrdiff_t, int, unsigned);

// An 8-bit picture; every test block sits well inside it unless a test
// sizes it tightly on purpose.
class Picture {
public:
    // Holds width * height samples in row-major order with a stride equal to the width; every
    // sample starts at zero.
    Picture(int width, int height) : width_(width), samples_(static_cast<size_t>(width * height)) {}

    void Randomize(std::mt19937& rng) {
        for (uint8_t& sample : samples_) {
            sample = static_cast<uint8_t>(rng());
        }
    }

    // Unchecked. The predictor gets this pointer and reads above and left of it, so tests either
    // leave room around the block or size the picture on purpose.
    uint8_t* At(int x, int y) { return samples_.data() + y * width_ + x; }
    int Get(int x, int y) const { return samples_[static_cast<size_t>(y * width_ + x)]; }
    // Checked: a sample outside the picture is a broken test, and GCC 12 at -O3 warns falsely
    // (-Wstringop-overflow) about the unchecked write in the loops that set borders.
    void Set(int x, int y, int value) {
        samples_.at(static_cast<size_t>(y * width_ + x)) = static_cast<uint8_t>(value);
    }
    ptrdiff_t Stride() const { return width_; }
    const std::vector<uint8_t>& Samples() const { return samples_; }

private:
    int width_;
    std::vector<uint8_t> samples_;
};

// The neighbouring samples p[x, y] of the Recommendation for a block at
// (x0, y0): what is not available is 128, and for a 4x4 block the samples
// above-right that are not available repeat p[3, -1] when it is.
struct NeighbourSamples {
    // ExpectPrediction binds this to the copy taken before prediction, so the reference never sees
    // what the predictor wrote.
    const Picture& picture;
    int x0;
    int y0;
    // Mask of kIntraLeft, kIntraTop, kIntraTopRight and kIntraTopLeft bits.
    unsigned available;
    bool isIntra4x4;

    // Only (x, -1), (-1, y) and (-1, -1) are meaningful; any other pair falls through to the left
    // column and ignores x.
    int operator()(int x, int y) const {
        if (x == -1 && y == -1) {
            return available & kIntraTopLeft ? picture.Get(x0 - 1, y0 - 1) : 128;
        }
        if (y == -1) {
            // For example, a 4x4 block with the top available but not the top-right gets p[3, -1]
            // for x = 4..7; with neither available it gets 128.
            if (isIntra4x4 && x >= 4 && !(available & kIntraTopRight)) {
                return available & kIntraTop ? (*this)(3, -1) : 128;
            }
            // Only 4x4 blocks consult kIntraTopRight; 16x16 and chroma blocks treat their whole
            // top row, x >= 4 included, as covered by kIntraTop.
            const unsigned flag = isIntra4x4 && x >= 4 ? kIntraTopRight : kIntraTop;
            return available & flag ? picture.Get(x0 + x, y0 - 1) : 128;
        }
        return available & kIntraLeft ? picture.Get(x0 - 1, y0 + y) : 128;
    }
};

// Clips to the 8-bit sample range.
int Clip1(int value) {
    return std::clamp(value, 0, 255);
}

// DC of the Recommendation: the mean of the available edges, else 128.
int ReferenceDc(const NeighbourSamples& p, int xStart, int yStart, int count, bool useTop,
                bool useLeft) {
    int sumTop = 0;
    int sumLeft = 0;
    // Both edges are always summed, even when one is unused; a missing edge just contributes
    // values of 128 that are then ignored.
    for (int k = 0; k < count; ++k) {
        sumTop += p(xStart + k, -1);
        sumLeft += p(-1, yStart + k);
    }
    // The division with rounding is a shift: log2Count is 2 for 4 samples and 4 for any other
    // count, which the callers only ever make 16.
    const int log2Count = count == 4 ? 2 : 4;
    if (useTop && useLeft) {
        // With top 10, 20, 30, 40 and left 20, 40, 60, 100 this gives (100 + 220 + 4) >> 3 = 40.
        return (sumTop + sumLeft + count) >> (log2Count + 1);
    }
    if (useLeft) {
        return (sumLeft + count / 2) >> log2Count;
    }
    if (useTop) {
        return (sumTop + count / 2) >> log2Count;
    }
    return 128;
}

// Intra_4x4 sample prediction, mode by mode as the Recommendation states it.
int ReferenceIntra4x4(const NeighbourSamples& p, int mode, int x, int y) {
    // Modes 0 to 7 are vertical, horizontal, DC, diagonal down-left, diagonal down-right,
    // vertical-right, horizontal-down and vertical-left. The default covers mode 8, horizontal-up,
    // and receives only 8 because the tests loop mode below modeCount.
    switch (mode) {
        case 0:
            return p(x, -1);
        case 1:
            return p(-1, y);
        case 2:
            return ReferenceDc(p, 0, 0, 4, p.available & kIntraTop, p.available & kIntraLeft);
        case 3:
            // The corner sample has no p[8, -1], so it weights p[7, -1] three times. With no
            // above-right, p[4..7, -1] all equal p[3, -1] = 40, giving (40 + 120 + 2) >> 2 = 40 in
            // the known-values test.
            if (x == 3 && y == 3) {
                return (p(6, -1) + 3 * p(7, -1) + 2) >> 2;
            }
            return (p(x + y, -1) + 2 * p(x + y + 1, -1) + p(x + y + 2, -1) + 2) >> 2;
        case 4:
            // For x > y only the top row is read, for x < y only the left column, and on the
            // diagonal the filter is centred on the corner p[-1, -1].
            if (x > y) {
                return (p(x - y - 2, -1) + 2 * p(x - y - 1, -1) + p(x - y, -1) + 2) >> 2;
            }
            if (x < y) {
                return (p(-1, y - x - 2) + 2 * p(-1, y - x - 1) + p(-1, y - x) + 2) >> 2;
            }
            return (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
        case 5: {
            // For x, y in 0..3, zVR runs from -3 to 6. Even non-negative values take a 2-tap
            // average of the top row, odd non-negative values a 3-tap filter, -1 the corner
            // filter, and -2 or -3 a 3-tap filter down the left column.
            const int zVR = 2 * x - y;
            if (zVR >= 0 && zVR % 2 == 0) {
                return (p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 1) >> 1;
            }
            if (zVR >= 0) {
                return (p(x - (y >> 1) - 2, -1) + 2 * p(x - (y >> 1) - 1, -1) +
                        p(x - (y >> 1), -1) + 2) >>
                       2;
            }
            if (zVR == -1) {
                return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
            }
            return (p(-1, y - 1) + 2 * p(-1, y - 2) + p(-1, y - 3) + 2) >> 2;
        }
        case 6: {
            // The mirror image of vertical-right: zHD swaps the roles of x and y and of the top
            // row and left column.
            const int zHD = 2 * y - x;
            if (zHD >= 0 && zHD % 2 == 0) {
                return (p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 1) >> 1;
            }
            if (zHD >= 0) {
                return (p(-1, y - (x >> 1) - 2) + 2 * p(-1, y - (x >> 1) - 1) +
                        p(-1, y - (x >> 1)) + 2) >>
                       2;
            }
            if (zHD == -1) {
                return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
            }
            return (p(x - 1, -1) + 2 * p(x - 2, -1) + p(x - 3, -1) + 2) >> 2;
        }
        case 7:
            // Even rows average two top samples, odd rows filter three, and each pair of rows
            // shifts one sample right through y >> 1.
            if (y == 0 || y == 2) {
                return (p(x + (y >> 1), -1) + p(x + (y >> 1) + 1, -1) + 1) >> 1;
            }
            return (p(x + (y >> 1), -1) + 2 * p(x + (y >> 1) + 1, -1) + p(x + (y >> 1) + 2, -1) +
                    2) >>
                   2;
        default: {
            // zHU = x + 2y runs from 0 to 9, and every value above 5 copies the last left sample.
            // With left 20, 40, 60, 100, (1, 2) gives zHU 5 and (60 + 3 * 100 + 2) >> 2 = 90.
            const int zHU = x + 2 * y;
            if (zHU == 0 || zHU == 2 || zHU == 4) {
                return (p(-1, y + (x >> 1)) + p(-1, y + (x >> 1) + 1) + 1) >> 1;
            }
            if (zHU == 1 || zHU == 3) {
                return (p(-1, y + (x >> 1)) + 2 * p(-1, y + (x >> 1) + 1) +
                        p(-1, y + (x >> 1) + 2) + 2) >>
                       2;
            }
            if (zHU == 5) {
                return (p(-1, 2) + 3 * p(-1, 3) + 2) >> 2;
            }
            return p(-1, 3);
        }
    }
}

// Modes 0 to 3 are vertical, horizontal, DC over 16 samples per edge, and plane (the default).
int ReferenceIntra16x16(const NeighbourSamples& p, int mode, int x, int y) {
    switch (mode) {
        case 0:
            return p(x, -1);
        case 1:
            return p(-1, y);
        case 2:
            return ReferenceDc(p, 0, 0, 16, p.available & kIntraTop, p.available & kIntraLeft);
        default: {
            int h = 0;
            int v = 0;
            // h and v weight the differences of edge samples mirrored about the edge centre. For
            // the gradient test's top row 99 + 2x, h = 4 * (1 + 4 + ... + 64) = 816, so b = (4080
            // + 32) >> 6 = 64, that is, slope 2 times 32.
            for (int k = 0; k <= 7; ++k) {
                h += (k + 1) * (p(8 + k, -1) - p(6 - k, -1));
                v += (k + 1) * (p(-1, 8 + k) - p(-1, 6 - k));
            }
            const int a = 16 * (p(-1, 15) + p(15, -1));
            const int b = (5 * h + 32) >> 6;
            const int c = (5 * v + 32) >> 6;
            // In the gradient test, a = 16 * (113 + 129) = 3872 and c = 32. At (0, 0) that gives
            // (3872 - 448 - 224 + 16) >> 5 = 100, the plane's base value.
            return Clip1((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
        }
    }
}

// Chroma of 4:2:0 (xCF = yCF = 0); DC follows the rules per 4x4 block.
int ReferenceChroma(const NeighbourSamples& p, int mode, int x, int y) {
    // Chroma modes are numbered differently from luma: 0 is DC, 1 horizontal, 2 vertical and 3
    // plane.
    switch (mode) {
        case 0: {
            // xO and yO give the origin of the 4x4 quarter that holds (x, y).
            const int xO = x & ~3;
            const int yO = y & ~3;
            const bool top = p.available & kIntraTop;
            const bool left = p.available & kIntraLeft;
            // The top-left and bottom-right quarters use both edges. The top-right quarter prefers
            // the top edge and the bottom-left quarter the left edge, each falling back to the
            // other. With top halves 10 and 50 and left halves 30 and 90, the bottom-right quarter
            // is (200 + 360 + 4) >> 3 = 70.
            if ((xO == 0 && yO == 0) || (xO > 0 && yO > 0)) {
                return ReferenceDc(p, xO, yO, 4, top, left);
            }
            if (xO > 0) {  // yO == 0
                return top ? ReferenceDc(p, xO, yO, 4, true, false)
                           : ReferenceDc(p, xO, yO, 4, false, left);
            }
            return left ? ReferenceDc(p, xO, yO, 4, false, true)
                        : ReferenceDc(p, xO, yO, 4, top, false);
        }
        case 1:
            return p(-1, y);
        case 2:
            return p(x, -1);
        default: {
            int h = 0;
            int v = 0;
            for (int k = 0; k <= 3; ++k) {
                h += (k + 1) * (p(4 + k, -1) - p(2 - k, -1));
                v += (k + 1) * (p(-1, 4 + k) - p(-1, 2 - k));
            }
            const int a = 16 * (p(-1, 7) + p(7, -1));
            // With 8-sample edges the factor is 34 instead of 5. For the chroma gradient's top
            // slope 3, h = 180 and b = (6120 + 32) >> 6 = 96, that is, 3 times 32.
            const int b = (34 * h + 32) >> 6;
            const int c = (34 * v + 32) >> 6;
            return Clip1((a + b * (x - 3) + c * (y - 3) + 16) >> 5);
        }
    }
}

// Pairs a predictor with its reference; modeCount bounds the mode loops, and isIntra4x4 selects
// the above-right rule in NeighbourSamples.
struct BlockKind {
    const char* name;
    int size;
    int modeCount;
    bool isIntra4x4;
    PredictFunction predict;
    int (*reference)(const NeighbourSamples&, int mode, int x, int y);
};

const BlockKind kBlockKinds[] = {
    {"Intra4x4", 4, 9, true, PredictIntra4x4, ReferenceIntra4x4},
    {"Intra16x16", 16, 4, false, PredictIntra16x16, ReferenceIntra16x16},
    {"Chroma8x8", 8, 4, false, PredictIntraChroma8x8, ReferenceChroma},
};

// Predicts the block at (x0, y0) and checks it against the reference and
// that nothing outside the block was written.
void ExpectPrediction(const BlockKind& kind, Picture& picture, int x0, int y0, int mode,
                      unsigned available, const char* context) {
    // The copy is taken first. NeighbourSamples reads it, so the reference sees the neighbours as
    // they were, and expected starts from it, so any write outside the block shows up in the
    // whole-picture comparison.
    const Picture before = picture;
    const NeighbourSamples p{before, x0, y0, available, kind.isIntra4x4};
    kind.predict(picture.At(x0, y0), picture.Stride(), mode, available);
    Picture expected = before;
    for (int y = 0; y < kind.size; ++y) {
        for (int x = 0; x < kind.size; ++x) {
            // Set is bounds-checked, so a reference sample outside the picture throws instead of
            // writing out of bounds.
            expected.Set(x0 + x, y0 + y, kind.reference(p, mode, x, y));
        }
    }
    ASSERT_EQ(picture.Samples(), expected.Samples())
        << kind.name << " mode " << mode << " neighbours " << available << " " << context;
}

TEST(IntraPrediction, MatchesTheRecommendationForEveryModeAndNeighbourSet) {
    // The picture is random, so a prediction that read a sample flagged as
    // unavailable (instead of taking 128) would not match the reference.
    std::mt19937 rng(31337);
    // Covers every available value from 0 to 15, every mode, and 12 random pictures each: 16 * 9 *
    // 12 = 1728 blocks for 4x4 and 768 for each other kind.
    for (const BlockKind& kind : kBlockKinds) {
        for (unsigned available = 0; available < 16; ++available) {
            for (int mode = 0; mode < kind.modeCount; ++mode) {
                for (int trial = 0; trial < 12; ++trial) {
                    // A block at (16, 16) in a 48x48 picture leaves at least 16 samples on every
                    // side, enough for any neighbour.
                    Picture picture(48, 48);
                    picture.Randomize(rng);
                    ASSERT_NO_FATAL_FAILURE(
                        ExpectPrediction(kind, picture, 16, 16, mode, available, "random"));
                }
            }
        }
    }
}

TEST(IntraPrediction, FlatAndExtremeNeighbours) {
    // Flat edges and edges that swing between 0 and 255 (the plane mode
    // clips) in every neighbour set.
    std::mt19937 rng(4);
    for (const BlockKind& kind : kBlockKinds) {
        for (unsigned available = 0; available < 16; ++available) {
            for (int mode = 0; mode < kind.modeCount; ++mode) {
                for (int pattern = 0; pattern < 4; ++pattern) {
                    Picture picture(48, 48);
                    for (int y = 0; y < 48; ++y) {
                        for (int x = 0; x < 48; ++x) {
                            // The left/right split at x = 24 falls inside the top edge of blocks
                            // wider than 8 (x 16..31), and the top/bottom split does the same for
                            // the left edge; the last pattern is random 0 or 255 per sample.
                            const int value = pattern == 0   ? 77
                                              : pattern == 1 ? (x < 24 ? 0 : 255)
                                              : pattern == 2 ? (y < 24 ? 255 : 0)
                                                             : (rng() % 2) * 255;
                            picture.Set(x, y, value);
                        }
                    }
                    ASSERT_NO_FATAL_FAILURE(
                        ExpectPrediction(kind, picture, 16, 16, mode, available, "pattern"));
                }
            }
        }
    }
}

// Blocks on the picture's edges of a tightly allocated plane: a read of an
// unavailable neighbour leaves the allocation (AddressSanitizer reports it)
// or, without a sanitizer, makes the result differ from the reference.
TEST(IntraPrediction, BlocksOnThePictureEdgesReadOnlyWhatIsAvailable) {
    std::mt19937 rng(8);
    for (const BlockKind& kind : kBlockKinds) {
        const int size = kind.size;
        struct Placement {
            int width;
            int height;
            int x0;
            int y0;
            unsigned available;
            const char* where;
        };
        // Each picture holds the block, and on a given side holds neighbours only where they are
        // flagged. "alone" is exactly one block with nothing available, so any neighbour read
        // leaves the allocation.
        const Placement placements[] = {
            {size, size, 0, 0, 0, "alone"},
            {2 * size, size, size, 0, kIntraLeft, "top edge"},
            {size, 2 * size, 0, size, kIntraTop, "left edge"},
            {2 * size, 2 * size, 0, size, kIntraTop | kIntraTopRight, "left edge, above-right"},
            {2 * size, 2 * size, size, size, kIntraLeft | kIntraTop | kIntraTopLeft,
             "bottom right corner"},
        };
        for (const Placement& placement : placements) {
            for (int mode = 0; mode < kind.modeCount; ++mode) {
                Picture picture(placement.width, placement.height);
                picture.Randomize(rng);
                ASSERT_NO_FATAL_FAILURE(ExpectPrediction(kind, picture, placement.x0, placement.y0,
                                                         mode, placement.available,
                                                         placement.where));
            }
        }
    }
}

// Sets the row above and the column to the left of the block at (8, 8).
Picture PictureWithEdges(const std::vector<int>& above, const std::vector<int>& left,
                         int aboveLeft) {
    // Every sample not set below stays 0.
    Picture picture(32, 32);
    for (size_t x = 0; x < above.size(); ++x) {
        picture.Set(8 + static_cast<int>(x), 7, above[x]);
    }
    for (size_t y = 0; y < left.size(); ++y) {
        picture.Set(7, 8 + static_cast<int>(y), left[y]);
    }
    picture.Set(7, 7, aboveLeft);
    return picture;
}

TEST(IntraPrediction, Intra4x4KnownValues) {
    // p[0..3, -1] sums to 100 and the left column to 220, the sums behind the DC cases.
    const std::vector<int> above = {10, 20, 30, 40, 200, 200, 200, 200};
    const std::vector<int> left = {20, 40, 60, 100};
    struct Case {
        int mode;
        unsigned available;
        int x;
        int y;
        int expected;
    };
    const Case cases[] = {
        {2, kIntraTop | kIntraLeft, 0, 0, (100 + 220 + 4) >> 3},
        {2, kIntraTop, 3, 3, (100 + 2) >> 2},
        {2, kIntraLeft, 1, 2, (220 + 2) >> 2},
        {2, 0, 2, 2, 128},
        // Without the above-right samples, p[3, -1] = 40 stands in for them.
        {3, kIntraTop, 3, 3, (40 + 3 * 40 + 2) >> 2},
        {3, kIntraTop, 2, 0, (30 + 2 * 40 + 40 + 2) >> 2},
        {3, kIntraTop | kIntraTopRight, 2, 0, (30 + 2 * 40 + 200 + 2) >> 2},
        {8, kIntraLeft, 0, 0, (20 + 40 + 1) >> 1},
        {8, kIntraLeft, 1, 2, (60 + 3 * 100 + 2) >> 2},
        {8, kIntraLeft, 3, 3, 100},
        {9, kIntraTop | kIntraLeft, 1, 1, (100 + 220 + 4) >> 3},  // out of range: DC
    };
    for (const Case& c : cases) {
        // A fresh picture per case, because each prediction overwrites the block at (8, 8).
        Picture picture = PictureWithEdges(above, left, 50);
        PredictIntra4x4(picture.At(8, 8), picture.Stride(), c.mode, c.available);
        EXPECT_EQ(picture.Get(8 + c.x, 8 + c.y), c.expected)
            << "mode " << c.mode << " neighbours " << c.available << " at " << c.x << "," << c.y;
    }
}

TEST(IntraPrediction, PlaneModesContinueALinearGradient) {
    // Neighbours on the plane 100 + 2x + y (16x16) and 60 + 3x + 2y (chroma),
    // with x, y relative to the block: the prediction continues it exactly.
    struct Case {
        const char* name;
        int size;
        int mode;
        PredictFunction predict;
        int base;
        int xSlope;
        int ySlope;
    };
    const Case cases[] = {
        {"Intra16x16", 16, 3, PredictIntra16x16, 100, 2, 1},
        {"Chroma8x8", 8, 3, PredictIntraChroma8x8, 60, 3, 2},
    };
    for (const Case& c : cases) {
        Picture picture(32, 32);
        // k = -1 writes the corner from both formulas, and they agree on base - xSlope - ySlope.
        for (int k = -1; k < c.size; ++k) {
            picture.Set(8 + k, 7, c.base + c.xSlope * k - c.ySlope);
            picture.Set(7, 8 + k, c.base - c.xSlope + c.ySlope * k);
        }
        c.predict(picture.At(8, 8), picture.Stride(), c.mode,
                  kIntraLeft | kIntraTop | kIntraTopLeft);
        for (int y = 0; y < c.size; ++y) {
            for (int x = 0; x < c.size; ++x) {
                // An exact match is expected at every sample because the whole-number slopes make
                // b and c exact multiples of 32.
                ASSERT_EQ(picture.Get(8 + x, 8 + y), c.base + c.xSlope * x + c.ySlope * y)
                    << c.name << " at " << x << "," << y;
            }
        }
    }
}

TEST(IntraPrediction, ChromaDcIsWorkedOutPerQuarter) {
    const std::vector<int> above = {10, 10, 10, 10, 50, 50, 50, 50};
    const std::vector<int> left = {30, 30, 30, 30, 90, 90, 90, 90};
    struct Case {
        unsigned available;
        int quarters[4];  // top-left, top-right, bottom-left, bottom-right
    };
    // Top-only fills the bottom-left quarter from the first half of the top edge (10) and the
    // bottom-right from the second half (50); left-only mirrors that down the left column.
    const Case cases[] = {
        {kIntraTop | kIntraLeft, {20, 50, 90, 70}},
        {kIntraTop, {10, 50, 10, 50}},
        {kIntraLeft, {30, 30, 90, 90}},
        {0, {128, 128, 128, 128}},
    };
    for (const Case& c : cases) {
        Picture picture = PictureWithEdges(above, left, 0);
        PredictIntraChroma8x8(picture.At(8, 8), picture.Stride(), 0, c.available);
        for (int q = 0; q < 4; ++q) {
            for (int k = 0; k < 16; ++k) {
                // k walks the 16 samples of quarter q in raster order; q % 2 picks the column half
                // and q / 2 the row half.
                const int x = 4 * (q % 2) + k % 4;
                const int y = 4 * (q / 2) + k / 4;
                ASSERT_EQ(picture.Get(8 + x, 8 + y), c.quarters[q])
                    << "neighbours " << c.available << " quarter " << q;
            }
        }
    }
}

}  // namespace
}  // namespace hexar::h264
