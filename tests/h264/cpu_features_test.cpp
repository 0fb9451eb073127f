#include "h264/cpu_features.h"

#include <gtest/gtest.h>

#include "h264/deblocking_filters.h"
#include "h264/inverse_transform_kernels.h"
#include "h264/motion_compensation_kernels.h"
#include "h264/output_packing.h"
#include "h264/slice_entropy_decoder.h"

namespace hexar::h264 {
namespace {

// Restores the processor's own features when a test ends, passed or not.
class CpuFeatureMaskTest : public ::testing::Test {
protected:
    void TearDown() override { SetCpuFeatureMask(kCpuAllFeatures); }
};

TEST_F(CpuFeatureMaskTest, TheMaskNarrowsWhatEveryFamilyOffers) {
    struct Case {
        const char* name;
        uint32_t mask;
    };
    const Case cases[] = {
        {"nothing", 0},
        {"SSE2 only", kCpuSse2},
        {"no AVX2", kCpuAllFeatures & ~kCpuAvx2},
        {"no LZCNT", kCpuAllFeatures & ~kCpuLzcnt},
        {"everything", kCpuAllFeatures},
    };
    const uint32_t processor = CpuFeatures();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetCpuFeatureMask(c.mask);
        const uint32_t features = processor & c.mask;
        EXPECT_EQ(CpuFeatures(), features);
        const bool sse2 = (features & kCpuSse2) != 0;
        const bool avx2 = sse2 && (features & kCpuAvx2) != 0;
        // The plain version, then SSE2 and AVX2 where they run.
        const size_t versions = 1 + size_t{sse2} + size_t{avx2};
        EXPECT_EQ(MotionKernelVersions().size(), versions);
        EXPECT_EQ(DeblockingFilterVersions().size(), versions);
        EXPECT_EQ(InverseTransformKernelVersions().size(), versions);
        EXPECT_EQ(Avx2MotionKernels() != nullptr, avx2);
        EXPECT_EQ(Avx2DeblockingFilters() != nullptr, avx2);
        EXPECT_EQ(Avx2InverseTransformKernels() != nullptr, avx2);
        const bool sse42 = (features & kCpuSse42) != 0;
        EXPECT_EQ(PackingKernelVersions().size(),
                  1 + size_t{sse42} + size_t{(features & kCpuAvx2) != 0});
        const bool bmi2 = CpuHas(kCpuBmi2 | kCpuLzcnt);
        EXPECT_EQ(bmi2, (features & kCpuBmi2) != 0 && (features & kCpuLzcnt) != 0);
        EXPECT_EQ(Bmi2EntropyDecoderBuild() != nullptr, bmi2);
        EXPECT_EQ(EntropyDecoderBuilds().size(), bmi2 ? 2u : 1u);
    }
}

}  // namespace
}  // namespace hexar::h264
