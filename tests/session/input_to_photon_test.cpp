// The client's input-to-photon figure: key presses matched with the first
// presented picture that shows the game received them.

#include "session/input_to_photon.h"

#include <gtest/gtest.h>

#include "protocol/picture_code.h"

namespace hexar {
namespace {

TEST(InputToPhotonTest, APressIsAnsweredByTheFirstPictureShowingItsRecord) {
    InputToPhoton clock;
    EXPECT_EQ(clock.RecordSent(false, 9.0), 1u);  // a mouse move: numbered, not timed
    EXPECT_EQ(clock.RecordSent(true, 10.0), 2u);
    EXPECT_EQ(clock.RecordSent(false, 10.05), 3u);  // its key release

    clock.PicturePresented(1, 10.02);  // the game had not got the press yet
    EXPECT_FALSE(clock.Last());
    clock.PicturePresented(3, 10.04);
    ASSERT_TRUE(clock.Last());
    EXPECT_NEAR(*clock.Last(), 0.04, 1e-9);
    clock.PicturePresented(3, 10.06);  // later pictures of the same press change nothing
    EXPECT_NEAR(*clock.Last(), 0.04, 1e-9);
}

TEST(InputToPhotonTest, OnePictureAnsweringSeveralPressesTimesTheNewest) {
    InputToPhoton clock;
    clock.RecordSent(true, 1.0);
    clock.RecordSent(true, 1.01);
    clock.RecordSent(true, 1.02);
    clock.PicturePresented(2, 1.05);
    EXPECT_NEAR(*clock.Last(), 1.05 - 1.01, 1e-9);
    clock.PicturePresented(3, 1.07);
    EXPECT_NEAR(*clock.Last(), 1.07 - 1.02, 1e-9);
}

TEST(InputToPhotonTest, PicturesCarryTheLowBitsOfTheNumber) {
    InputToPhoton clock;
    for (uint64_t i = 0; i < kPictureCodeMask; ++i) {
        clock.RecordSent(false, 0.0);
    }
    clock.RecordSent(false, 0.0);                            // record 2^24
    EXPECT_EQ(clock.RecordSent(true, 5.0), (1u << 24) + 1);  // shown as 1
    clock.PicturePresented(0, 5.01);
    EXPECT_FALSE(clock.Last());
    clock.PicturePresented(1, 5.03);
    ASSERT_TRUE(clock.Last());
    EXPECT_NEAR(*clock.Last(), 0.03, 1e-9);
}

TEST(InputToPhotonTest, ANewConnectionStartsAgain) {
    InputToPhoton clock;
    clock.RecordSent(true, 1.0);
    clock.PicturePresented(1, 1.02);
    ASSERT_TRUE(clock.Last());
    clock.Reset();
    EXPECT_FALSE(clock.Last());
    // A picture of the old connection showing more than was sent since.
    clock.RecordSent(true, 2.0);
    clock.PicturePresented(7, 2.01);
    EXPECT_FALSE(clock.Last());
    clock.PicturePresented(1, 2.03);
    EXPECT_NEAR(*clock.Last(), 0.03, 1e-9);
}

}  // namespace
}  // namespace hexar
