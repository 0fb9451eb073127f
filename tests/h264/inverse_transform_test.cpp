/*
 * Checks the inverse scaling and transform routines against fixed known values and against 64-bit
 * reference formulas written in this file, for every QP from 0 to 51, using seeded random inputs
 * so that failures reproduce. BlockBuffer places each 4x4 block inside a larger buffer of random
 * bytes, so the sample tests also catch writes outside the block. The second namespace block
 * checks the kernel tables. The active table must be the last one listed, and each table must have
 * all three entries. Each table's add4x4, addDcOnly and add4x4Pair must give the same bytes as the
 * plain table's.
 */
#include "h264/inverse_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "h264/inverse_transform_kernels.h"
#include "kernel_versions_test_support.h"

namespace hexar::h264 {
namespace {

// Kept as int so they can serve directly as clamp bounds, as expected values and as bounds of int
// distributions.
constexpr int kInt16Min = std::numeric_limits<int16_t>::min();
constexpr int kInt16Max = std::numeric_limits<int16_t>::max();

// The reference formulas below follow the Recommendation's equations
// literally (64-bit, matrices indexed [row][column]) so that the decoder's
// shortcuts are checked against them.

int16_t Saturate(int64_t value) {
    // Clamps to the int16_t range before narrowing, e.g. 40000 becomes 32767 and -524288 becomes
    // -32768.
    return static_cast<int16_t>(std::clamp<int64_t>(value, kInt16Min, kInt16Max));
}

int64_t ShiftLeft(int64_t value, int shift) {
    // Multiplies by 2^shift instead of using <<, because left-shifting a negative signed value is
    // undefined before C++20; e.g. (-3, 2) gives -12.
    return value * (int64_t{1} << shift);
}

// LevelScale4x4(m, i, j) with the flat weight 16: weightScale * normAdjust4x4.
int64_t ReferenceLevelScale(int m, int i, int j) {
    // Rows are indexed by m = qP % 6; the columns hold the factor for positions with both indices
    // even, both odd, and mixed.
    static constexpr int v[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                    {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
    int normAdjust;
    // Example: m 0 at (0, 1) is mixed parity, so it picks 13 and returns 208.
    if (i % 2 == 0 && j % 2 == 0) {
        normAdjust = v[m][0];
    } else if (i % 2 == 1 && j % 2 == 1) {
        normAdjust = v[m][1];
    } else {
        normAdjust = v[m][2];
    }
    return 16 * normAdjust;
}

// Scaling of a 4x4 residual coefficient (not a DC of Intra_16x16 or chroma).
int16_t ReferenceScale(int64_t c, int qp, int i, int j) {
    // The product is 64-bit, so even INT_MIN times the largest factor, 29 * 16, cannot overflow
    // before saturating.
    const int64_t scaled = c * ReferenceLevelScale(qp % 6, i, j);
    // From qP 24 on, the shift qP/6 - 4 is non-negative and no rounding is needed; e.g. level -3
    // at qP 28 position (1,1) gives -3 * 25 * 16 << 0 = -1200.
    if (qp >= 24) {
        return Saturate(ShiftLeft(scaled, qp / 6 - 4));
    }
    // Below qP 24 it rounds and shifts right by 4 - qP/6; e.g. level 1 at qP 0 gives (160 + 8) >>
    // 4 = 10, and level 7 at qP 23 position (0,1) gives (2576 + 1) >> 1 = 1288.
    return Saturate((scaled + (int64_t{1} << (3 - qp / 6))) >> (4 - qp / 6));
}

using Matrix4 = std::array<std::array<int64_t, 4>, 4>;

// Plain 4x4 product in 64 bits; product starts at zero because it is value-initialized.
Matrix4 Multiply(const Matrix4& a, const Matrix4& b) {
    Matrix4 product{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            for (int k = 0; k < 4; ++k) {
                product[i][j] += a[i][k] * b[k][j];
            }
        }
    }
    return product;
}

// Builds c from the levels in raster order (row = k / 4) and forms f = H * c * H; each output is
// saturated separately.
std::array<int16_t, 16> ReferenceLumaDc(const std::array<int16_t, 16>& levels, int qp) {
    const Matrix4 hadamard = {{{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}}};
    Matrix4 c{};
    for (int k = 0; k < 16; ++k) {
        c[k / 4][k % 4] = levels[k];
    }
    const Matrix4 f = Multiply(Multiply(hadamard, c), hadamard);
    std::array<int16_t, 16> dcY{};
    // Every DC uses the factor of position (0,0), i.e. 16 * v[m][0].
    const int64_t levelScale = ReferenceLevelScale(qp % 6, 0, 0);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // From qP 36 the shift qP/6 - 6 is non-negative, otherwise it rounds and shifts right;
            // e.g. one level 1 at qP 28 gives f = 1 everywhere and (256 + 2) >> 2 = 64.
            const int64_t value =
                qp >= 36 ? ShiftLeft(f[i][j] * levelScale, qp / 6 - 6)
                         : (f[i][j] * levelScale + (int64_t{1} << (5 - qp / 6))) >> (6 - qp / 6);
            dcY[4 * i + j] = Saturate(value);
        }
    }
    return dcY;
}

// Computes f = T * c * T for the 2x2 chroma DC, then (f * levelScale << qP/6) >> 5; e.g. levels 1,
// 2, 3, 4 give f = 10, -2, -4, 0.
std::array<int16_t, 4> ReferenceChromaDc(const std::array<int16_t, 4>& levels, int qp) {
    const int64_t c[2][2] = {{levels[0], levels[1]}, {levels[2], levels[3]}};
    const int64_t t[2][2] = {{1, 1}, {1, -1}};
    std::array<int16_t, 4> dcC{};
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            int64_t f = 0;
            for (int k = 0; k < 2; ++k) {
                for (int l = 0; l < 2; ++l) {
                    // Element (i, j) of T * c * T summed directly over k and l instead of using
                    // two matrix products.
                    f += t[i][k] * c[k][l] * t[l][j];
                }
            }
            dcC[2 * i + j] =
                Saturate(ShiftLeft(f * ReferenceLevelScale(qp % 6, 0, 0), qp / 6) >> 5);
        }
    }
    return dcC;
}

// The residual r of the 4x4 transform: rows (e, f), then columns (g, h).
std::array<int64_t, 16> ReferenceResidual(const std::array<int16_t, 16>& coefficients) {
    int64_t d[4][4];
    for (int k = 0; k < 16; ++k) {
        d[k / 4][k % 4] = coefficients[k];
    }
    int64_t f[4][4];
    for (int i = 0; i < 4; ++i) {
        // Row pass: the odd-index inputs are halved with an arithmetic shift before they are
        // combined, as in the decoder.
        const int64_t e0 = d[i][0] + d[i][2];
        const int64_t e1 = d[i][0] - d[i][2];
        const int64_t e2 = (d[i][1] >> 1) - d[i][3];
        const int64_t e3 = d[i][1] + (d[i][3] >> 1);
        f[i][0] = e0 + e3;
        f[i][1] = e1 + e2;
        f[i][2] = e1 - e2;
        f[i][3] = e0 - e3;
    }
    std::array<int64_t, 16> r{};
    // Column pass on f, then the final rounding; r[4 * i + j] keeps row i and column j.
    for (int j = 0; j < 4; ++j) {
        const int64_t g0 = f[0][j] + f[2][j];
        const int64_t g1 = f[0][j] - f[2][j];
        const int64_t g2 = (f[1][j] >> 1) - f[3][j];
        const int64_t g3 = f[1][j] + (f[3][j] >> 1);
        const int64_t h[4] = {g0 + g3, g1 + g2, g1 - g2, g0 - g3};
        for (int i = 0; i < 4; ++i) {
            r[4 * i + j] = (h[i] + 32) >> 6;
        }
    }
    return r;
}

// A 4x4 block inside a larger buffer, so that writes outside it show.
class BlockBuffer {
public:
    // The stride is wider than the block, so every block row has samples on both sides; kOffset
    // puts the block at row 2, column 3, leaving 2 rows above and below, 3 columns to the left and
    // 5 to the right within 8 * 12 samples.
    static constexpr int kStride = 12;
    static constexpr int kOffset = 2 * kStride + 3;

    // Every sample is random, so a stray write is unlikely to leave a byte unchanged by chance.
    explicit BlockBuffer(std::mt19937& rng) : samples_(8 * kStride) {
        for (uint8_t& sample : samples_) {
            sample = static_cast<uint8_t>(rng());
        }
    }

    uint8_t* Block() { return samples_.data() + kOffset; }
    // x is the column and y the row, both relative to the block's top-left sample.
    uint8_t At(int x, int y) const { return samples_[kOffset + y * kStride + x]; }
    const std::vector<uint8_t>& Samples() const { return samples_; }

    // Whether every sample outside the block equals the one in `before`.
    bool OutsideEquals(const BlockBuffer& before) const {
        for (size_t k = 0; k < samples_.size(); ++k) {
            // The offset is negative for samples before the block; the >= 0 test short-circuits
            // before the division and remainder.
            const int offset = static_cast<int>(k) - kOffset;
            // A sample is inside when its row is within 4 of the block and its column is within 4,
            // e.g. offset 14 is row 1, column 2.
            const bool inBlock = offset >= 0 && offset / kStride < 4 && offset % kStride < 4;
            if (!inBlock && samples_[k] != before.samples_[k]) {
                return false;
            }
        }
        return true;
    }

private:
    std::vector<uint8_t> samples_;
};

TEST(LevelScale, MatchesNormAdjustByPosition) {
    for (int m = 0; m < 6; ++m) {
        for (int k = 0; k < 16; ++k) {
            // LevelScale4x4 takes a raster position and omits the flat factor 16, so it is
            // multiplied back before comparing.
            EXPECT_EQ(LevelScale4x4(m, k) * 16, ReferenceLevelScale(m, k / 4, k % 4))
                << "m " << m << " position " << k;
        }
    }
    EXPECT_EQ(LevelScale4x4(0, 0), 10);
    // Position 5 is (1,1), both odd; position 4 is (1,0), mixed; positions 15 and 14 are (3,3) and
    // (3,2).
    EXPECT_EQ(LevelScale4x4(0, 5), 16);
    EXPECT_EQ(LevelScale4x4(0, 4), 13);
    EXPECT_EQ(LevelScale4x4(5, 15), 29);
    EXPECT_EQ(LevelScale4x4(5, 14), 23);
}

TEST(ScaleCoefficient, KnownValuesAndSaturation) {
    constexpr int kIntMax = std::numeric_limits<int>::max();
    constexpr int kIntMin = std::numeric_limits<int>::min();
    struct Case {
        int level;
        int qp;
        int position;
        int expected;
    };
    // Example: level 1 at qP 6 gives (160 + 4) >> 3 = 20; level 1000 at qP 51 position 5 gives
    // 1000 * 368 << 4, far above int16.
    const Case cases[] = {
        {1, 0, 0, 10},
        {1, 6, 0, 20},
        {-3, 28, 5, -3 * 25 * 16},
        {7, 23, 1, 7 * 23 * 8},
        {1000, 51, 5, kInt16Max},
        {-1000, 51, 5, kInt16Min},
        {kIntMax, 51, 0, kInt16Max},
        {kIntMin, 51, 0, kInt16Min},
        {kIntMin, 0, 0, kInt16Min},
        {kIntMax, 0, 6, kInt16Max},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScaleCoefficient(c.level, c.qp, c.position), c.expected)
            << c.level << " at qp " << c.qp << " position " << c.position;
    }
    // A QP outside 0..51 from a corrupt stream is taken as the nearest end.
    EXPECT_EQ(ScaleCoefficient(5, -7, 0), ScaleCoefficient(5, 0, 0));
    // A QP of 300 must give the same result as a QP of 51.
    EXPECT_EQ(ScaleCoefficient(5, 300, 0), ScaleCoefficient(5, 51, 0));
}

TEST(ScaleCoefficient, MatchesTheRecommendationForEveryQp) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> small(-3000, 3000);
    std::uniform_int_distribution<int> any(std::numeric_limits<int>::min(),
                                           std::numeric_limits<int>::max());
    for (int qp = 0; qp <= 51; ++qp) {
        for (int position = 0; position < 16; ++position) {
            for (int trial = 0; trial < 20; ++trial) {
                // Every fourth trial draws from the whole int range to reach saturation; the
                // others stay in a realistic range.
                const int level = trial % 4 == 3 ? any(rng) : small(rng);
                // ASSERT stops at the first mismatch instead of reporting every later trial.
                ASSERT_EQ(ScaleCoefficient(level, qp, position),
                          ReferenceScale(level, qp, position / 4, position % 4))
                    << level << " at qp " << qp << " position " << position;
            }
        }
    }
}

TEST(InverseLumaDc, KnownValues) {
    struct Case {
        int rasterIndex;
        int16_t level;
        int qp;
        // dcY of the blocks in the first row; every row is the same here.
        std::array<int16_t, 4> firstRow;
    };
    // Example: rasterIndex 1 is row 0, column 1, so f takes row 1 of H, {1, 1, -1, -1}, in every
    // row; at qP 51 the factor is 16 * 14 = 224 and the shift is 2.
    const Case cases[] = {
        {0, 1, 28, {64, 64, 64, 64}},      // (256 + 2) >> 2
        {1, 1, 28, {64, 64, -64, -64}},    // horizontal frequency goes along the rows
        {0, 1, 0, {3, 3, 3, 3}},           // (160 + 32) >> 6
        {0, -1, 0, {-2, -2, -2, -2}},      // (-160 + 32) >> 6 rounds down
        {0, 1, 36, {160, 160, 160, 160}},  // from qP 36 on, no rounding
        {0, 1, 51, {896, 896, 896, 896}},  // 16 * 14 << 2
        {0, 2000, 51, {kInt16Max, kInt16Max, kInt16Max, kInt16Max}},
    };
    for (const Case& c : cases) {
        int16_t levels[16] = {};
        // Exactly one level is nonzero per case, so the output follows the sign pattern of one
        // Hadamard basis pattern.
        levels[c.rasterIndex] = c.level;
        int16_t dc[16];
        InverseLumaDc(levels, c.qp, dc);
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(dc[k], c.firstRow[k % 4]) << "level " << c.level << " at " << c.rasterIndex
                                                << " qp " << c.qp << " block " << k;
        }
    }
    // A vertical frequency goes down the columns.
    int16_t levels[16] = {};
    // Index 4 is row 1, column 0, so rows 0 and 1 get +64 and rows 2 and 3 get -64.
    levels[4] = 1;
    int16_t dc[16];
    InverseLumaDc(levels, 28, dc);
    EXPECT_EQ(dc[0], 64);
    EXPECT_EQ(dc[3], 64);
    EXPECT_EQ(dc[8], -64);
    EXPECT_EQ(dc[15], -64);
}

TEST(InverseLumaDc, MatchesTheRecommendation) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> small(-200, 200);
    std::uniform_int_distribution<int> any(kInt16Min, kInt16Max);
    for (int qp = 0; qp <= 51; ++qp) {
        for (int trial = 0; trial < 30; ++trial) {
            std::array<int16_t, 16> levels;
            for (int16_t& level : levels) {
                // Every third trial uses the whole int16_t range.
                level = static_cast<int16_t>(trial % 3 == 2 ? any(rng) : small(rng));
            }
            std::array<int16_t, 16> dc;
            InverseLumaDc(levels.data(), qp, dc.data());
            ASSERT_EQ(dc, ReferenceLumaDc(levels, qp)) << "qp " << qp << " trial " << trial;
        }
    }
    // The largest magnitudes saturate instead of overflowing.
    std::array<int16_t, 16> extreme;
    // With every level equal, only f[0][0] = 16 * -32768 is nonzero; scaled at qP 51 it is far
    // below int16, so dc[0] saturates and the rest are 0.
    extreme.fill(kInt16Min);
    std::array<int16_t, 16> dc;
    InverseLumaDc(extreme.data(), 51, dc.data());
    EXPECT_EQ(dc[0], kInt16Min);
    EXPECT_EQ(dc, ReferenceLumaDc(extreme, 51));
}

TEST(InverseChromaDc, KnownValues) {
    struct Case {
        std::array<int16_t, 4> levels;
        int qp;
        std::array<int16_t, 4> expected;
    };
    // Example: level -1 at qP 1 gives -176 >> 5 = -6; with four equal extreme levels only f[0][0]
    // = 4 * level is nonzero.
    const Case cases[] = {
        {{1, 0, 0, 0}, 0, {5, 5, 5, 5}},           // (160 << 0) >> 5
        {{1, 0, 0, 0}, 30, {160, 160, 160, 160}},  // (160 << 5) >> 5
        {{0, 1, 0, 0}, 0, {5, -5, 5, -5}},         // horizontal frequency
        {{0, 0, 1, 0}, 0, {5, 5, -5, -5}},         // vertical frequency
        {{-1, 0, 0, 0}, 1, {-6, -6, -6, -6}},      // -176 >> 5 rounds down
        {{1, 2, 3, 4}, 12, {200, -40, -80, 0}},    // f = 10, -2, -4, 0; (f * 160 << 2) >> 5
        {{kInt16Max, kInt16Max, kInt16Max, kInt16Max}, 51, {kInt16Max, 0, 0, 0}},
        {{kInt16Min, kInt16Min, kInt16Min, kInt16Min}, 51, {kInt16Min, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::array<int16_t, 4> dc;
        InverseChromaDc(c.levels.data(), c.qp, dc.data());
        EXPECT_EQ(dc, c.expected) << c.levels[0] << " " << c.levels[1] << " " << c.levels[2] << " "
                                  << c.levels[3] << " at qp " << c.qp;
    }
}

TEST(InverseChromaDc, MatchesTheRecommendation) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> small(-500, 500);
    std::uniform_int_distribution<int> any(kInt16Min, kInt16Max);
    for (int qp = 0; qp <= 51; ++qp) {
        for (int trial = 0; trial < 40; ++trial) {
            std::array<int16_t, 4> levels;
            for (int16_t& level : levels) {
                level = static_cast<int16_t>(trial % 4 == 3 ? any(rng) : small(rng));
            }
            std::array<int16_t, 4> dc;
            InverseChromaDc(levels.data(), qp, dc.data());
            ASSERT_EQ(dc, ReferenceChromaDc(levels, qp)) << "qp " << qp << " trial " << trial;
        }
    }
}

TEST(ChromaQp, FollowsTheTableAndClampsItsInput) {
    // The table equals qP up to 29 and then flattens to 39 at qP 51.
    const int expected[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                              13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                              26, 27, 28, 29, 29, 30, 31, 32, 32, 33, 34, 34, 35,
                              35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
    for (int qp = 0; qp <= 51; ++qp) {
        EXPECT_EQ(ChromaQp(qp), expected[qp]) << qp;
    }
    // Inputs outside 0..51 are clamped: -5 is read as 0 and 60 as 51.
    EXPECT_EQ(ChromaQp(-5), 0);
    EXPECT_EQ(ChromaQp(60), 39);
}

TEST(AddInverseTransform4x4, KnownBlocks) {
    std::mt19937 rng(5);
    struct Case {
        int rasterIndex;
        int16_t coefficient;
        int base;
        std::array<int, 4> rowResidual;  // the residual of every row
    };
    // Example: coefficient 64 at row 0, column 1 gives the row values 64, 32, -32, -64, and (f +
    // 32) >> 6 gives 1, 1, 0, -1 in every row.
    const Case cases[] = {
        {0, 64, 100, {1, 1, 1, 1}},
        {0, 31, 100, {0, 0, 0, 0}},                     // (31 + 32) >> 6
        {0, -33, 100, {-1, -1, -1, -1}},                // (-33 + 32) >> 6 rounds down
        {1, 64, 100, {1, 1, 0, -1}},                    // f = 64, 32, -32, -64
        {0, 64 * 300, 100, {155, 155, 155, 155}},       // clipped at 255
        {0, -64 * 300, 100, {-100, -100, -100, -100}},  // clipped at 0
    };
    for (const Case& c : cases) {
        BlockBuffer buffer(rng);
        for (int y = 0; y < 4; ++y) {
            // Only the block is set to the base value, so each expected sample is base + residual,
            // while the border stays random.
            std::fill_n(buffer.Block() + y * BlockBuffer::kStride, 4, static_cast<uint8_t>(c.base));
        }
        // The snapshot is taken after the fill, so OutsideEquals compares only the untouched
        // border.
        const BlockBuffer before = buffer;
        int16_t coefficients[16] = {};
        coefficients[c.rasterIndex] = c.coefficient;
        AddInverseTransform4x4(coefficients, buffer.Block(), BlockBuffer::kStride);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(buffer.At(x, y), c.base + c.rowResidual[x])
                    << c.coefficient << " at " << c.rasterIndex << ", sample " << x << "," << y;
            }
        }
        EXPECT_TRUE(buffer.OutsideEquals(before));
    }
}

TEST(AddInverseTransform4x4, MatchesTheRecommendation) {
    std::mt19937 rng(2024);
    // Typical residuals, residuals that clip, and anything a corrupt stream
    // could give.
    const int ranges[] = {300, 5000, kInt16Max};
    for (int range : ranges) {
        // Only for the full range is the lower bound one lower, so that -32768 can be drawn.
        std::uniform_int_distribution<int> coefficient(-range - (range == kInt16Max), range);
        for (int trial = 0; trial < 500; ++trial) {
            std::array<int16_t, 16> coefficients;
            for (int16_t& value : coefficients) {
                // Leave about half of them zero, as in real blocks.
                value = rng() % 2 ? static_cast<int16_t>(coefficient(rng)) : int16_t{0};
            }
            BlockBuffer buffer(rng);
            const BlockBuffer before = buffer;
            AddInverseTransform4x4(coefficients.data(), buffer.Block(), BlockBuffer::kStride);
            const std::array<int64_t, 16> residual = ReferenceResidual(coefficients);
            for (int k = 0; k < 16; ++k) {
                const int64_t expected =
                    std::clamp<int64_t>(before.At(k % 4, k / 4) + residual[k], 0, 255);
                ASSERT_EQ(buffer.At(k % 4, k / 4), expected)
                    << "range " << range << " trial " << trial << " sample " << k;
            }
            ASSERT_TRUE(buffer.OutsideEquals(before));
        }
    }
}

TEST(AddInverseTransform4x4, ExtremeCoefficientsClip) {
    // Every coefficient at one end of the int16 range, with random signs:
    // the largest intermediate values any block can produce.
    std::mt19937 rng(77);
    for (int trial = 0; trial < 500; ++trial) {
        std::array<int16_t, 16> coefficients;
        for (int16_t& value : coefficients) {
            // Trial 0 sets every coefficient to +32767 and trial 1 every coefficient to -32768;
            // from trial 2 on each sign is random.
            value = static_cast<int16_t>(trial == 0 || (trial > 1 && rng() % 2) ? kInt16Max
                                                                                : kInt16Min);
        }
        BlockBuffer buffer(rng);
        const BlockBuffer before = buffer;
        AddInverseTransform4x4(coefficients.data(), buffer.Block(), BlockBuffer::kStride);
        const std::array<int64_t, 16> residual = ReferenceResidual(coefficients);
        for (int k = 0; k < 16; ++k) {
            const int64_t expected =
                std::clamp<int64_t>(before.At(k % 4, k / 4) + residual[k], 0, 255);
            ASSERT_EQ(buffer.At(k % 4, k / 4), expected) << "trial " << trial << " sample " << k;
        }
        if (trial < 2) {
            // With all-maximum or all-minimum coefficients, the top-left residual is far outside
            // 0..255, so it must clip to 255 or 0.
            EXPECT_EQ(buffer.At(0, 0), trial == 0 ? 255 : 0);
        }
    }
}

TEST(AddInverseTransformDcOnly, EqualsTheFullTransformOfADcBlock) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> dcValue(kInt16Min, kInt16Max);
    for (int trial = 0; trial < 2000; ++trial) {
        // The first half stays within -1999..1999; the second half spans the whole int16_t range.
        const int dc = trial < 1000 ? dcValue(rng) % 2000 : dcValue(rng);
        BlockBuffer viaDcOnly(rng);
        // Both copies start from the same random bytes, so comparing the whole buffers checks the
        // block and its border together.
        BlockBuffer viaFull = viaDcOnly;
        const BlockBuffer before = viaDcOnly;
        // Only coefficient 0 is set; the other fifteen are zero.
        int16_t coefficients[16] = {static_cast<int16_t>(dc)};
        AddInverseTransform4x4(coefficients, viaFull.Block(), BlockBuffer::kStride);
        AddInverseTransformDcOnly(dc, viaDcOnly.Block(), BlockBuffer::kStride);
        ASSERT_EQ(viaDcOnly.Samples(), viaFull.Samples()) << "dc " << dc;
        ASSERT_TRUE(viaDcOnly.OutsideEquals(before));
    }
}

TEST(AddInverseTransformDcOnly, ExtremeValuesClip) {
    std::mt19937 rng(12);
    const struct {
        int dc;
        int expected;
    } cases[] = {{std::numeric_limits<int>::max(), 255},
                 {std::numeric_limits<int>::max() - 20, 255},
                 {std::numeric_limits<int>::min(), 0},
                 {300 * 64, 255},
                 {-300 * 64, 0}};
    for (const auto& c : cases) {
        BlockBuffer buffer(rng);
        const BlockBuffer before = buffer;
        AddInverseTransformDcOnly(c.dc, buffer.Block(), BlockBuffer::kStride);
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(buffer.At(k % 4, k / 4), c.expected) << c.dc;
        }
        EXPECT_TRUE(buffer.OutsideEquals(before));
    }
}

}  // namespace
}  // namespace hexar::h264

namespace hexar::h264 {
namespace {

// Random inputs for the vector versions: coefficients mostly of real sizes,
// every fourth block over the whole int16_t range, and random samples.
class RandomBlocks {
public:
    // A fixed seed makes every run draw the same sequence.
    explicit RandomBlocks(uint32_t seed) : random_(seed) {}

    template <size_t N>
    void Coefficients(int round, int16_t (&out)[N]) {
        for (int16_t& c : out) {
            c = static_cast<int16_t>(round % 4 == 0 ? any_(random_) : small_(random_));
        }
    }
    template <size_t N>
    void Samples(uint8_t (&out)[N]) {
        for (uint8_t& s : out) {
            s = static_cast<uint8_t>(sample_(random_));
        }
    }
    // Every third round gives a value up to four times the int16_t range, from -131072 to 131068;
    // the others stay in -2000..2000.
    int Dc(int round) { return round % 3 == 0 ? any_(random_) * 4 : small_(random_); }

private:
    std::mt19937 random_;
    std::uniform_int_distribution<int> sample_{0, 255};
    std::uniform_int_distribution<int> small_{-2000, 2000};
    std::uniform_int_distribution<int> any_{-32768, 32767};
};

TEST(InverseTransformKernels, ActiveTableIsTheWidestAvailable) {
    // Compares addresses: the active table must be the very object that ends the version list.
    EXPECT_EQ(&ActiveInverseTransformKernels(), InverseTransformKernelVersions().back());
    // An empty entry in any table would only show up as a crash later, so each one is checked here
    // by name.
    for (const InverseTransformKernels* table : InverseTransformKernelVersions()) {
        EXPECT_NE(table->add4x4, nullptr) << table->name;
        EXPECT_NE(table->add4x4Pair, nullptr) << table->name;
        EXPECT_NE(table->addDcOnly, nullptr) << table->name;
    }
}

// The vector versions against the plain ones.
TEST(InverseTransformKernels, VectorVersionsMatchThePlainOnes) {
    ForEachVersionAgainstPlain(
        InverseTransformKernelVersions(),
        [](const InverseTransformKernels& plainKernels, const InverseTransformKernels& version) {
            // The seed is reset in each call, so every version sees the same inputs.
            RandomBlocks random(20261213);
            for (int round = 0; round < 20000; ++round) {
                int16_t coefficients[16];
                random.Coefficients(round, coefficients);
                // Stride 7 leaves columns 4..6 of each row outside the block, and they are
                // compared as well.
                uint8_t plain[4 * 7];
                random.Samples(plain);
                uint8_t vector[4 * 7];
                std::copy(std::begin(plain), std::end(plain), std::begin(vector));
                // Both tables are given identical copies, so any difference comes from the kernel
                // alone.
                plainKernels.add4x4(coefficients, plain, 7);
                version.add4x4(coefficients, vector, 7);
                ASSERT_TRUE(std::equal(std::begin(plain), std::end(plain), std::begin(vector)))
                    << "round " << round;

                // addDcOnly works on the result of add4x4, so any difference left by either kernel
                // would show.
                const int dc = random.Dc(round);
                plainKernels.addDcOnly(dc, plain, 7);
                version.addDcOnly(dc, vector, 7);
                ASSERT_TRUE(std::equal(std::begin(plain), std::end(plain), std::begin(vector)))
                    << "round " << round << " dc " << dc;
            }
        });
}

// Two blocks side by side against two plain blocks, with samples beside the
// pair that must stay as they are.
TEST(InverseTransformKernels, PairVersionsMatchThePlainOnes) {
    ForEachVersionAgainstPlain(
        InverseTransformKernelVersions(),
        [](const InverseTransformKernels& plainKernels, const InverseTransformKernels& version) {
            // Stride 11 leaves column 0 and columns 9..10 outside the pair.
            constexpr int kStride = 11;
            RandomBlocks random(20261214);
            for (int round = 0; round < 20000; ++round) {
                // Coefficients 0..15 are for the left block and 16..31 for the right block, which
                // starts 4 columns further along.
                int16_t coefficients[32];
                random.Coefficients(round, coefficients);
                uint8_t original[4 * kStride];
                random.Samples(original);
                uint8_t plain[4 * kStride];
                std::copy(std::begin(original), std::end(original), std::begin(plain));
                // The plain result is built from two single blocks at columns 1 and 5, the layout
                // add4x4Pair must reproduce from one call.
                plainKernels.add4x4(coefficients, plain + 1, kStride);
                plainKernels.add4x4(coefficients + 16, plain + 5, kStride);
                uint8_t vector[4 * kStride];
                std::copy(std::begin(original), std::end(original), std::begin(vector));
                version.add4x4Pair(coefficients, vector + 1, kStride);
                // The whole buffer is compared, so any write by the pair version into columns 0, 9
                // or 10 fails the test.
                ASSERT_TRUE(std::equal(std::begin(plain), std::end(plain), std::begin(vector)))
                    << "round " << round;
            }
        });
}

}  // namespace
}  // namespace hexar::h264
