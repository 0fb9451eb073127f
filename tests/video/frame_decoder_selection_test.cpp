/*
 * These tests check how decoder kinds are chosen by name. Short selection names map, by exact
 * match, to `DecoderKind` values and their display names. `FrameDecoder` starts on the H264 kind.
 * An unknown name leaves the decoder untouched, and choosing the kind already active does not
 * rebuild it. A kind that has no implementation ends the process.
 */
#include <gtest/gtest.h>

#include "video/frame_decoder.h"

namespace hexar {
namespace {

struct KindCase {
    const char* name;
    // An empty optional means the name must not be found; `displayName` is then not checked.
    std::optional<DecoderKind> kind;
    const char* displayName;
};

TEST(DecoderKindTest, SelectionNamesMatchExactly) {
    // Matching is case sensitive and exact. Names with a different case, a missing character,
    // nothing at all or a trailing space are all rejected.
    const KindCase cases[] = {
        {"fake", DecoderKind::Fake, "Fake image"},
        {"btmp", DecoderKind::Bitmap, "AndroidBitmap"},
        {"jpgd", DecoderKind::JPGD, "JPEG (jpgd)"},
        {"stbi", DecoderKind::STBI, "JPEG (STBI)"},
        {"h264", DecoderKind::H264, "H264"},
        {"mfx", DecoderKind::MFX, "MFX"},
        {"H264", std::nullopt, nullptr},
        {"h26", std::nullopt, nullptr},
        {"", std::nullopt, nullptr},
        {"h264 ", std::nullopt, nullptr},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindDecoderKind(c.name), c.kind);
        if (c.kind) {
            EXPECT_STREQ(DecoderDisplayName(*c.kind), c.displayName);
            // Checks the round trip: the kind's selection name is the same string it was found by.
            EXPECT_STREQ(DecoderSelectionName(*c.kind), c.name);
        }
    }
    // A value that has no name gets `"Unknown"` as its display name.
    EXPECT_STREQ(DecoderDisplayName(DecoderKind(9)), "Unknown");
}

// Counts how often the decoder is re-created.
class CountingFrameDecoder : public FrameDecoder {
public:
    // Counts the call and then runs the base version, so a decoder is still really created.
    void CreateDecoder() override {
        ++creations;
        FrameDecoder::CreateDecoder();
    }
    int creations = 0;
};

TEST(FrameDecoderSelectionTest, StartsWithTheSoftwareH264Decoder) {
    FrameDecoder decoder;
    EXPECT_EQ(decoder.GetDecoderKind(), DecoderKind::H264);
}

TEST(FrameDecoderSelectionTest, UnknownNameChangesNothing) {
    CountingFrameDecoder decoder;
    EXPECT_FALSE(decoder.SetDecoderByName("vp9"));
    EXPECT_EQ(decoder.GetDecoderKind(), DecoderKind::H264);
    EXPECT_EQ(decoder.creations, 0);
}

TEST(FrameDecoderSelectionTest, ActiveKindKeepsItsDecoder) {
    CountingFrameDecoder decoder;
    // Choosing the kind that is already active creates nothing. Switching to another kind creates
    // exactly one decoder.
    EXPECT_TRUE(decoder.SetDecoderByName("h264"));
    EXPECT_EQ(decoder.creations, 0);
    EXPECT_TRUE(decoder.SetDecoderByName("jpgd"));
    EXPECT_EQ(decoder.GetDecoderKind(), DecoderKind::JPGD);
    EXPECT_EQ(decoder.creations, 1);
}

TEST(FrameDecoderSelectionDeathTest, KindWithoutImplementationIsFatal) {
    // The `threadsafe` death-test style runs the test again in a fresh child process before it
    // expects the exit.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FrameDecoder decoder;
    // `btmp` is found as a name but cannot be built. The child process must exit with code 255,
    // and its stderr must match the given message.
    EXPECT_EXIT(decoder.SetDecoderByName("btmp"), testing::ExitedWithCode(255),
                "Unsupported decoder 1");
}

}  // namespace
}  // namespace hexar
