/*
 * Checks luma and chroma motion-compensated prediction against a per-sample restatement of the
 * interpolation rules, with the reference clamped to the plane. TestPlane supplies random
 * reference samples in a tight allocation, Destination surrounds the predicted block with a guard
 * band, and ExpectedLuma/ExpectedChroma derive the wanted block from the vector. CheckLuma and
 * CheckChroma join these around PredictLumaBlock and PredictChromaBlock for random, edge-touching,
 * extreme and far-outside vectors. The kernel tests then run every table from MotionKernelVersions
 * on a source exactly as large as each kernel's support, comparing with the plain table and with
 * the restatement.
 */
#include "h264/motion_compensation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "h264/motion_compensation_kernels.h"
#include "kernel_versions_test_support.h"

namespace hexar::h264 {
namespace {

// A reference plane of its own allocation, rows exactly `width` apart, so
// a read before its first or after its last sample is a heap overflow that
// AddressSanitizer reports.
struct TestPlane {
    // Exactly width * height samples with no padding, so the plane's allocation ends at its last
    // sample.
    std::vector<uint8_t> samples;
    PlaneView view;

    // Draws from the caller's engine, so the caller's next draws continue the same sequence; the
    // stride and the width of the view are both `width`.
    TestPlane(int width, int height, std::mt19937& random) : samples(size_t(width) * height) {
        std::uniform_int_distribution<int> sample(0, 255);
        for (uint8_t& s : samples) {
            s = static_cast<uint8_t>(sample(random));
        }
        view = {samples.data(), width, width, height};
    }
};

// The reference sample at (x, y), clamped to the plane.
int Sample(const PlaneView& plane, int64_t x, int64_t y) {
    // Each coordinate is clamped on its own, so x = -7 on a 48-wide plane reads column 0 and x =
    // 60 reads column 47; int64_t keeps positions derived from INT_MIN or INT_MAX vectors from
    // overflowing.
    const int64_t cx = std::clamp<int64_t>(x, 0, plane.width - 1);
    const int64_t cy = std::clamp<int64_t>(y, 0, plane.height - 1);
    return plane.data[cy * plane.stride + cx];
}

// Clips to the 8-bit sample range.
int Clip1(int value) {
    return std::clamp(value, 0, 255);
}

// The tap weights 1, -5, 20, 20, -5, 1 add up to 32, so a flat area of value v sums to 32 * v;
// every single-pass use therefore rounds with + 16 and shifts by 5.
int SixTap(int e, int f, int g, int h, int i, int j) {
    return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}

// One predicted luma sample, restated sample by sample from the
// Recommendation: G is the full sample at (xInt, yInt); the half samples
// are b (right of G), h (below G), m (below G's right neighbour), s (right
// of G's lower neighbour) and j (centre), with j taken from the unrounded
// vertical sums of the six columns around it.
int ReferenceLuma(const PlaneView& plane, int64_t xInt, int64_t yInt, int xFrac, int yFrac) {
    // Offsets are relative to G at (xInt, yInt), read through Sample and so clamped to the plane.
    auto at = [&](int dx, int dy) { return Sample(plane, xInt + dx, yInt + dy); };
    // Taps columns -2 to 3 of row dy, which centres the filter between column 0 and column 1.
    auto rowSum = [&](int dy) {
        return SixTap(at(-2, dy), at(-1, dy), at(0, dy), at(1, dy), at(2, dy), at(3, dy));
    };
    auto columnSum = [&](int dx) {
        return SixTap(at(dx, -2), at(dx, -1), at(dx, 0), at(dx, 1), at(dx, 2), at(dx, 3));
    };
    const int G = at(0, 0);
    const int H = at(1, 0);
    const int M = at(0, 1);
    // On a flat area of 100: rowSum is 3200, and (3200 + 16) >> 5 = 100.
    const int b = Clip1((rowSum(0) + 16) >> 5);
    const int s = Clip1((rowSum(1) + 16) >> 5);
    const int h = Clip1((columnSum(0) + 16) >> 5);
    const int m = Clip1((columnSum(1) + 16) >> 5);
    // Filtering six unrounded column sums scales by 32 * 32 = 1024, hence + 512 and >> 10; on a
    // flat 100 each columnSum is 3200, j1 is 102400 and (102400 + 512) >> 10 = 100.
    const int j1 = SixTap(columnSum(-2), columnSum(-1), columnSum(0), columnSum(1), columnSum(2),
                          columnSum(3));
    const int j = Clip1((j1 + 512) >> 10);
    // Rounds halves upward: avg(10, 11) = 11.
    auto avg = [](int p, int q) { return (p + q + 1) >> 1; };
    // Every half sample is computed whatever the fraction, and clamping keeps those reads in the
    // plane; the index is yFrac * 4 + xFrac, so xFrac = 1, yFrac = 2 gives 9, which is i = avg(h,
    // j).
    switch (yFrac * 4 + xFrac) {
        case 0:
            return G;
        case 1:
            return avg(G, b);  // a
        case 2:
            return b;  // b
        case 3:
            return avg(H, b);  // c
        case 4:
            return avg(G, h);  // d
        case 5:
            return avg(b, h);  // e
        case 6:
            return avg(b, j);  // f
        case 7:
            return avg(b, m);  // g
        case 8:
            return h;  // h
        case 9:
            return avg(h, j);  // i
        case 10:
            return j;  // j
        case 11:
            return avg(j, m);  // k
        case 12:
            return avg(M, h);  // n
        case 13:
            return avg(h, s);  // p
        case 14:
            return avg(j, s);  // q
        // With both fractions in 0 to 3, only 15 (r) reaches here.
        default:
            return avg(m, s);  // r
    }
}

// The four bilinear weights add up to 64, hence + 32 and >> 6; at xFrac = yFrac = 4 each weight is
// 16, so A = C = 0 and B = D = 64 give (2 * 16 * 64 + 32) >> 6 = 32.
int ReferenceChroma(const PlaneView& plane, int64_t xInt, int64_t yInt, int xFrac, int yFrac) {
    const int A = Sample(plane, xInt, yInt);
    const int B = Sample(plane, xInt + 1, yInt);
    const int C = Sample(plane, xInt, yInt + 1);
    const int D = Sample(plane, xInt + 1, yInt + 1);
    return ((8 - xFrac) * (8 - yFrac) * A + xFrac * (8 - yFrac) * B + (8 - xFrac) * yFrac * C +
            xFrac * yFrac * D + 32) >>
           6;
}

// The expected block of PredictLumaBlock / PredictChromaBlock, derived from
// the motion vector as the Recommendation does (floor division of the
// vector, its low bits as the fraction).
std::vector<uint8_t> ExpectedLuma(const PlaneView& plane, int x, int y, int mvx, int mvy, int w,
                                  int h) {
    // Rows are w samples apart, matching what Destination::BlockSamples returns.
    std::vector<uint8_t> block(size_t(w) * h);
    // The shift floors negative vectors: mvx = -5 gives -5 >> 2 = -2 and -5 & 3 = 3, a position of
    // -2 + 3/4 quarter samples from x; the widening to int64_t makes INT_MIN vectors safe to add.
    const int64_t xInt = int64_t{x} + (int64_t{mvx} >> 2);
    const int64_t yInt = int64_t{y} + (int64_t{mvy} >> 2);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            block[r * w + c] =
                static_cast<uint8_t>(ReferenceLuma(plane, xInt + c, yInt + r, mvx & 3, mvy & 3));
        }
    }
    return block;
}

std::vector<uint8_t> ExpectedChroma(const PlaneView& plane, int x, int y, int mvx, int mvy, int w,
                                    int h) {
    std::vector<uint8_t> block(size_t(w) * h);
    // Chroma vectors are in eighths: mvy = -9 gives -9 >> 3 = -2 and -9 & 7 = 7.
    const int64_t xInt = int64_t{x} + (int64_t{mvx} >> 3);
    const int64_t yInt = int64_t{y} + (int64_t{mvy} >> 3);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            block[r * w + c] =
                static_cast<uint8_t>(ReferenceChroma(plane, xInt + c, yInt + r, mvx & 7, mvy & 7));
        }
    }
    return block;
}

// A destination with a guard band around the block: the prediction must
// fill the block and touch nothing else.
class Destination {
public:
    // Guard of 8 samples on every side of the block.
    static constexpr int kGuard = 8;
    // Sentinel that marks a sample as not written.
    static constexpr uint8_t kUntouched = 0xA5;

    // Rows are w + 16 apart and there are h + 16 of them, the block sitting at (8, 8).
    Destination(int w, int h)
        : w_(w), h_(h), stride_(w + 2 * kGuard), samples_(size_t(stride_) * (h + 2 * kGuard)) {}

    // Refills the whole buffer with the sentinel, so it must be called once, just before the
    // prediction; a second call would erase what was predicted. Returns the block's top-left
    // sample.
    uint8_t* Block() {
        std::fill(samples_.begin(), samples_.end(), kUntouched);
        return samples_.data() + kGuard * stride_ + kGuard;
    }
    ptrdiff_t Stride() const { return stride_; }

    // Packs the block's rows tightly, w per row, so it compares directly with the
    // ExpectedLuma/ExpectedChroma vectors.
    std::vector<uint8_t> BlockSamples() const {
        std::vector<uint8_t> block;
        for (int r = 0; r < h_; ++r) {
            const uint8_t* row = samples_.data() + (kGuard + r) * stride_ + kGuard;
            block.insert(block.end(), row, row + w_);
        }
        return block;
    }

    // Scans every sample outside the block; any that no longer holds kUntouched was written by the
    // prediction.
    bool GuardIntact() const {
        for (int r = 0; r < h_ + 2 * kGuard; ++r) {
            for (int c = 0; c < stride_; ++c) {
                const bool inBlock =
                    r >= kGuard && r < kGuard + h_ && c >= kGuard && c < kGuard + w_;
                if (!inBlock && samples_[size_t(r) * stride_ + c] != kUntouched) {
                    return false;
                }
            }
        }
        return true;
    }

private:
    int w_;
    int h_;
    int stride_;
    std::vector<uint8_t> samples_;
};

struct BlockSize {
    int w;
    int h;
};

// The luma block sizes; widths 4, 8 and 16 give w >> 3 = 0, 1 and 2, the row index into a table's
// luma kernels.
const BlockSize kLumaSizes[] = {{4, 4},  {4, 8},  {4, 16}, {8, 4},  {8, 8},
                                {8, 16}, {16, 4}, {16, 8}, {16, 16}};
// The chroma block sizes; widths 2, 4 and 8 give w >> 2 = 0, 1 and 2, the index into a table's
// chroma kernels.
const BlockSize kChromaSizes[] = {{2, 2}, {2, 4}, {2, 8}, {4, 2}, {4, 4},
                                  {4, 8}, {8, 2}, {8, 4}, {8, 8}};

// Failure text naming the block's size, position and vector.
std::string Describe(int x, int y, int mvx, int mvy, int w, int h) {
    return "block " + std::to_string(w) + "x" + std::to_string(h) + " at (" + std::to_string(x) +
           ", " + std::to_string(y) + ") mv (" + std::to_string(mvx) + ", " + std::to_string(mvy) +
           ")";
}

// Predicts into a guarded destination, then requires the exact expected samples and an untouched
// guard.
void CheckLuma(const PlaneView& plane, int x, int y, int mvx, int mvy, int w, int h) {
    Destination dst(w, h);
    PredictLumaBlock(plane, x, y, mvx, mvy, w, h, dst.Block(), dst.Stride());
    ASSERT_EQ(dst.BlockSamples(), ExpectedLuma(plane, x, y, mvx, mvy, w, h))
        << Describe(x, y, mvx, mvy, w, h);
    ASSERT_TRUE(dst.GuardIntact()) << Describe(x, y, mvx, mvy, w, h);
}

// The chroma counterpart of CheckLuma, with eighth-sample vectors.
void CheckChroma(const PlaneView& plane, int x, int y, int mvx, int mvy, int w, int h) {
    Destination dst(w, h);
    PredictChromaBlock(plane, x, y, mvx, mvy, w, h, dst.Block(), dst.Stride());
    ASSERT_EQ(dst.BlockSamples(), ExpectedChroma(plane, x, y, mvx, mvy, w, h))
        << Describe(x, y, mvx, mvy, w, h);
    ASSERT_TRUE(dst.GuardIntact()) << Describe(x, y, mvx, mvy, w, h);
}

// Random vectors with every fraction: displacements that keep the block
// near the plane (inside, straddling an edge or a little outside) and
// displacements far outside it.
struct VectorSource {
    // Shares the caller's engine, so the draws interleave with the caller's own.
    std::mt19937& random;
    // 2 for quarter-sample luma vectors, 3 for eighth-sample chroma vectors.
    int fractionBits;

    // Picks the integer position the block should land on and builds the vector from it: for luma,
    // x = 10, target -3 and fraction 1 give (-3 - 10) * 4 + 1 = -51, which floors back to xInt =
    // -3 with fraction 1. Near targets run from 24 before the plane to 8 past its size; far ones
    // run from -4000 to 4000.
    int Next(int blockPosition, int planeSize, bool far, int fraction) {
        const int unit = 1 << fractionBits;
        int target;
        if (far) {
            target = std::uniform_int_distribution<int>(-4000, 4000)(random);
        } else {
            target = std::uniform_int_distribution<int>(-24, planeSize + 8)(random);
        }
        return (target - blockPosition) * unit + fraction;
    }
};

// 9 sizes, 16 fraction pairs and 24 trials each, every sixth trial far; fraction & 3 is the
// horizontal fraction and fraction >> 2 the vertical one.
TEST(MotionCompensation, LumaMatchesTheRecommendationNearAndFarOutside) {
    std::mt19937 random(20240611);
    TestPlane plane(48, 32, random);
    VectorSource vectors{random, 2};
    for (const BlockSize& size : kLumaSizes) {
        for (int fraction = 0; fraction < 16; ++fraction) {
            for (int trial = 0; trial < 24; ++trial) {
                // Keeps the block's own position inside the 48 x 32 plane, so only the vector
                // moves it outside.
                const int x = std::uniform_int_distribution<int>(0, 48 - size.w)(random);
                const int y = std::uniform_int_distribution<int>(0, 32 - size.h)(random);
                const bool far = trial % 6 == 5;
                const int mvx = vectors.Next(x, 48, far, fraction & 3);
                const int mvy = vectors.Next(y, 32, far, fraction >> 2);
                CheckLuma(plane.view, x, y, mvx, mvy, size.w, size.h);
            }
        }
    }
}

// 9 sizes, 64 fraction pairs and 8 trials each, every fourth trial far.
TEST(MotionCompensation, ChromaMatchesTheRecommendationNearAndFarOutside) {
    std::mt19937 random(7031);
    TestPlane plane(24, 16, random);
    VectorSource vectors{random, 3};
    for (const BlockSize& size : kChromaSizes) {
        for (int fraction = 0; fraction < 64; ++fraction) {
            for (int trial = 0; trial < 8; ++trial) {
                const int x = std::uniform_int_distribution<int>(0, 24 - size.w)(random);
                const int y = std::uniform_int_distribution<int>(0, 16 - size.h)(random);
                const bool far = trial % 4 == 3;
                const int mvx = vectors.Next(x, 24, far, fraction & 7);
                const int mvy = vectors.Next(y, 16, far, fraction >> 3);
                CheckChroma(plane.view, x, y, mvx, mvy, size.w, size.h);
            }
        }
    }
}

// Blocks whose support just touches each edge of the plane read it in
// place; one sample further and they are predicted from a clamped copy.
// Both must give the Recommendation's samples, and the direct reads stay
// inside the plane's allocation.
TEST(MotionCompensation, SupportTouchingTheEdges) {
    // The luma plane is 64 x 48 and the chroma plane 32 x 24.
    std::mt19937 random(99);
    TestPlane luma(64, 48, random);
    TestPlane chroma(32, 24, random);
    for (const BlockSize& size : kLumaSizes) {
        for (int fraction = 0; fraction < 16; ++fraction) {
            const int xFrac = fraction & 3;
            const int yFrac = fraction >> 2;
            // A fractional direction needs 2 samples before and 3 after the block for the 6-tap
            // filter; an integer direction needs none.
            const int before = xFrac ? 2 : 0;
            const int after = xFrac ? 3 : 0;
            const int above = yFrac ? 2 : 0;
            const int below = yFrac ? 3 : 0;
            // First the support starts exactly at column 0, then one column before it, then it
            // ends exactly at the last column, then one past it: for w = 16 and xFrac = 1 the
            // lefts are 2, 1, 45 and 46, and 45 + 15 + 3 = 63.
            const int lefts[] = {before, before - 1, 64 - size.w - after, 64 - size.w - after + 1};
            const int tops[] = {above, above - 1, 48 - size.h - below, 48 - size.h - below + 1};
            for (int left : lefts) {
                for (int top : tops) {
                    // The block sits at (16, 16); the vector moves it.
                    CheckLuma(luma.view, 16, 16, (left - 16) * 4 + xFrac, (top - 16) * 4 + yFrac,
                              size.w, size.h);
                }
            }
        }
    }
    // Bilinear chroma needs one sample after the block in a fractional direction and nothing
    // before it, so only the right and bottom offsets change with the fraction.
    for (const BlockSize& size : kChromaSizes) {
        // The fractions tried: (0, 0), (3, 0), (0, 3) and (5, 6), as xFrac + (yFrac << 3).
        for (int fraction : {0, 3, 3 << 3, 5 + (6 << 3)}) {
            const int xFrac = fraction & 7;
            const int yFrac = fraction >> 3;
            const int lefts[] = {0, -1, 32 - size.w - (xFrac ? 1 : 0),
                                 32 - size.w - (xFrac ? 1 : 0) + 1};
            const int tops[] = {0, -1, 24 - size.h - (yFrac ? 1 : 0),
                                24 - size.h - (yFrac ? 1 : 0) + 1};
            for (int left : lefts) {
                for (int top : tops) {
                    CheckChroma(chroma.view, 8, 8, (left - 8) * 8 + xFrac, (top - 8) * 8 + yFrac,
                                size.w, size.h);
                }
            }
        }
    }
}

// The extreme vectors a stream can carry (and beyond): every block ends up
// clamped to a corner or an edge, with no overflow on the way.
TEST(MotionCompensation, ExtremeVectors) {
    std::mt19937 random(4242);
    // A 1920 x 1088 luma plane and its 960 x 544 chroma plane.
    TestPlane luma(1920 / 16 * 16, 1088, random);
    TestPlane chroma(960, 544, random);
    // INT_MIN and INT_MAX go past anything a stream carries; ExpectedLuma's int64_t arithmetic
    // keeps the wanted blocks well defined for them.
    const int extremes[] = {-32768, -32767, -32765, -1, 0, 3, 32767, 32768, INT_MIN, INT_MAX};
    // Top-left and bottom-right corners, the middle of the top edge and a point on the left edge;
    // chroma uses half of each.
    const int lumaPositions[][2] = {{0, 0}, {1904, 1072}, {960, 0}, {0, 540}};
    for (int mvx : extremes) {
        for (int mvy : extremes) {
            for (const auto& position : lumaPositions) {
                CheckLuma(luma.view, position[0], position[1], mvx, mvy, 16, 16);
                CheckLuma(luma.view, position[0], position[1], mvx, mvy, 4, 8);
                CheckChroma(chroma.view, position[0] / 2, position[1] / 2, mvx, mvy, 8, 8);
                CheckChroma(chroma.view, position[0] / 2, position[1] / 2, mvx, mvy, 2, 4);
            }
        }
    }
}

// A clamped reference only repeats its edge: a block entirely left of a
// plane whose first column is 10 and the rest 200 predicts 10 at every
// fraction, even with its 6-tap support far out.
TEST(MotionCompensation, FarOutsideRepeatsTheEdgeSample) {
    // A 32 x 32 plane of 200 whose column 0 is all 10.
    std::vector<uint8_t> samples(32 * 32, 200);
    for (int y = 0; y < 32; ++y) {
        samples[y * 32] = 10;
    }
    const PlaneView plane{samples.data(), 32, 32, 32};
    for (int fraction = 0; fraction < 16; ++fraction) {
        Destination dst(16, 16);
        // mvx = -16000 + xFrac puts the block at x = -4000, so each tap clamps to column 0; mvy
        // keeps yInt at 0, and since column 0 is 10 throughout, every filter gives 10 * 32 = 320
        // and (320 + 16) >> 5 = 10.
        PredictLumaBlock(plane, 0, 0, -4000 * 4 + (fraction & 3), (fraction >> 2), 16, 16,
                         dst.Block(), dst.Stride());
        EXPECT_EQ(dst.BlockSamples(), std::vector<uint8_t>(256, 10)) << "fraction " << fraction;
    }
}

// Every kernel table this processor runs against the plain kernels and the
// per-sample restatement, on random samples; each kernel reads a source of
// exactly its support, so an over-read is a heap overflow under ASan.
std::vector<const MotionKernels*> AvailableTables() {
    // The plain table comes first, as ForEachVersionAgainstPlain expects.
    return MotionKernelVersions();
}

TEST(MotionCompensationKernels, ActiveTableIsTheWidestAvailable) {
    // The active table must be the last entry of the list, and every kernel of every table must be
    // set.
    EXPECT_EQ(&ActiveMotionKernels(), AvailableTables().back());
    for (const MotionKernels* table : AvailableTables()) {
        // luma is indexed by width row (w >> 3) and then by fraction, yFrac * 4 + xFrac.
        for (const auto& row : table->luma) {
            for (LumaKernel kernel : row) {
                EXPECT_NE(kernel, nullptr) << table->name;
            }
        }
        for (ChromaKernel kernel : table->chroma) {
            EXPECT_NE(kernel, nullptr) << table->name;
        }
    }
}

TEST(MotionCompensationKernels, LumaTablesAgreeOnRandomSamples) {
    std::mt19937 random(5150);
    std::uniform_int_distribution<int> sample(0, 255);
    ForEachVersionAgainstPlain(
        MotionKernelVersions(), [&](const MotionKernels& plain, const MotionKernels& version) {
            // Each version is compared with the plain table and with ExpectedLuma; under
            // ForEachVersionAgainstPlain the plain table is also checked against itself.
            const MotionKernels* table = &version;
            for (const BlockSize& size : kLumaSizes) {
                for (int fraction = 0; fraction < 16; ++fraction) {
                    const int xFrac = fraction & 3;
                    const int yFrac = fraction >> 2;
                    const int before = xFrac ? 2 : 0;
                    const int above = yFrac ? 2 : 0;
                    // The source is exactly the support: w + 5 columns and h + 5 rows in a
                    // fractional direction, so an 8 x 4 block at fraction (1, 0) gets 13 x 4
                    // samples.
                    const int columns = size.w + (xFrac ? 5 : 0);
                    const int rows = size.h + (yFrac ? 5 : 0);
                    for (int trial = 0; trial < 4; ++trial) {
                        std::vector<uint8_t> support(size_t(columns) * rows);
                        for (uint8_t& s : support) {
                            // Mostly extremes in some trials, to reach the clipping.
                            s = static_cast<uint8_t>(trial % 2 ? (sample(random) & 1) * 255
                                                               : sample(random));
                        }
                        const PlaneView plane{support.data(), columns, columns, rows};
                        // The block's top-left sample lies 2 columns and 2 rows in where the
                        // direction is fractional, so reads from -2 to +3 stay in the vector.
                        const uint8_t* origin = support.data() + above * columns + before;
                        Destination got(size.w, size.h);
                        Destination want(size.w, size.h);
                        // A luma kernel reads from the origin with the source stride, writes the
                        // block with the destination stride and is told the height; the width
                        // comes from the table row.
                        table->luma[size.w >> 3][fraction](origin, columns, got.Block(),
                                                           got.Stride(), size.h);
                        plain.luma[size.w >> 3][fraction](origin, columns, want.Block(),
                                                          want.Stride(), size.h);
                        const std::string what =
                            std::string(table->name) + " " + std::to_string(size.w) + "x" +
                            std::to_string(size.h) + " fraction (" + std::to_string(xFrac) + ", " +
                            std::to_string(yFrac) + ")";
                        ASSERT_EQ(got.BlockSamples(), want.BlockSamples()) << what;
                        // The restatement places the block at (before, above) with only the
                        // fraction as vector, so its integer position equals the kernel's origin.
                        ASSERT_EQ(got.BlockSamples(),
                                  ExpectedLuma(plane, before, above, xFrac, yFrac, size.w, size.h))
                            << what;
                        ASSERT_TRUE(got.GuardIntact()) << what;
                    }
                }
            }
        });
}

TEST(MotionCompensationKernels, ChromaTablesAgreeOnRandomSamples) {
    std::mt19937 random(6502);
    std::uniform_int_distribution<int> sample(0, 255);
    ForEachVersionAgainstPlain(MotionKernelVersions(), [&](const MotionKernels& plain,
                                                           const MotionKernels& version) {
        const MotionKernels* table = &version;
        for (const BlockSize& size : kChromaSizes) {
            for (int fraction = 0; fraction < 64; ++fraction) {
                const int xFrac = fraction & 7;
                const int yFrac = fraction >> 3;
                // Bilinear support is one extra column or row in a fractional direction, starting
                // at the block's own origin.
                const int columns = size.w + (xFrac ? 1 : 0);
                const int rows = size.h + (yFrac ? 1 : 0);
                std::vector<uint8_t> support(size_t(columns) * rows);
                for (uint8_t& s : support) {
                    // Here odd fractions, rather than odd trials, get the all-extreme samples.
                    s = static_cast<uint8_t>(fraction % 2 ? (sample(random) & 1) * 255
                                                          : sample(random));
                }
                const PlaneView plane{support.data(), columns, columns, rows};
                Destination got(size.w, size.h);
                Destination want(size.w, size.h);
                // Chroma kernels take both fractions as arguments, so one kernel per width covers
                // all 64 pairs.
                table->chroma[size.w >> 2](support.data(), columns, got.Block(), got.Stride(),
                                           size.h, xFrac, yFrac);
                plain.chroma[size.w >> 2](support.data(), columns, want.Block(), want.Stride(),
                                          size.h, xFrac, yFrac);
                const std::string what = std::string(table->name) + " " + std::to_string(size.w) +
                                         "x" + std::to_string(size.h) + " fraction (" +
                                         std::to_string(xFrac) + ", " + std::to_string(yFrac) + ")";
                ASSERT_EQ(got.BlockSamples(), want.BlockSamples()) << what;
                // With the block at (0, 0) and the fraction as vector, the restatement reads the
                // same support as the kernel.
                ASSERT_EQ(got.BlockSamples(),
                          ExpectedChroma(plane, 0, 0, xFrac, yFrac, size.w, size.h))
                    << what;
                ASSERT_TRUE(got.GuardIntact()) << what;
            }
        }
    });
}

}  // namespace
}  // namespace hexar::h264
