// The render server's frame clock: one picture per slot, slots that pass
// while a picture is made are skipped and counted, never made up for.

#include "host/frame_pacer.h"

#include <gtest/gtest.h>

namespace qorvan::host {
namespace {

using namespace std::chrono_literals;
using Clock = FramePacer::Clock;

const Clock::time_point kStart{1s};
constexpr Clock::duration kPeriod = 10ms;

TEST(FramePacerTest, OnePicturePerSlotOnTime) {
    FramePacer pacer(kStart, kPeriod);
    EXPECT_FALSE(pacer.Due(kStart - 1ms));
    EXPECT_TRUE(pacer.Due(kStart));
    EXPECT_FALSE(pacer.Due(kStart + 9ms));
    EXPECT_EQ(pacer.NextSlot(), kStart + 10ms);
    EXPECT_TRUE(pacer.Due(kStart + 10ms));
    EXPECT_TRUE(pacer.Due(kStart + 25ms));  // late within its slot: still this slot's
    EXPECT_EQ(pacer.NextSlot(), kStart + 30ms);
    EXPECT_EQ(pacer.Skipped(), 0u);
}

// Pictures that take one and a half frames: every other slot gets none, and
// the next picture starts at once rather than after a queue of late ones.
TEST(FramePacerTest, SlowPicturesSkipTheSlotsTheyOverrun) {
    FramePacer pacer(kStart, kPeriod);
    Clock::time_point now = kStart;
    int pictures = 0;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(pacer.Due(now)) << i;
        ++pictures;
        now += 15ms;  // making the picture
    }
    // 150 ms: slots 0 to 14, ten with a picture.
    EXPECT_EQ(pacer.Skipped(), 4u);
    EXPECT_EQ(pictures, 10);
}

TEST(FramePacerTest, ALongStallCountsEverySlotItCovered) {
    FramePacer pacer(kStart, kPeriod);
    ASSERT_TRUE(pacer.Due(kStart));
    ASSERT_TRUE(pacer.Due(kStart + 1s + 5ms));
    EXPECT_EQ(pacer.Skipped(), 99u);
    EXPECT_EQ(pacer.NextSlot(), kStart + 1s + 10ms);
}

}  // namespace
}  // namespace qorvan::host
