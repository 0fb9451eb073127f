// Matching presented pictures with the host's frames and comparing digests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_check.h"

namespace hexar::frame_check {
namespace {

// Three frames sent, each with the encoder's digest.
constexpr const char* kHostWithDigests =
    "1 100.000000 100.001000 40000 00000000000000a1\n"
    "2 100.016667 100.017500 9000 00000000000000a2\n"
    "3 100.033333 100.034000 9100 00000000000000a3\n";

// One scenario: the expected verdict for each client line in order, and how many presented
// pictures have no host line.
struct ComparisonCase {
    const char* name;
    const char* host;
    const char* client;
    std::vector<Verdict> verdicts;  // per presented picture
    size_t notInHostLog;
};

TEST(FrameLogComparisonTest, EveryPresentedPictureGetsAVerdict) {
    // Covers frames the client skipped, frames the host never sent, missing digests on either
    // side, host lines with fewer columns, and an unreadable host line. An unreadable line leaves
    // its frame out of the host log, so that picture counts toward notInHostLog, as an unnamed
    // frame does.
    const ComparisonCase cases[] = {
        {"matching, with a frame skipped for display",
         kHostWithDigests,
         "1 100.01 100.012 100.014 00000000000000a1\n"
         "3 100.04 100.042 100.046 00000000000000A3\n",  // the case of the digits does not matter
         {Verdict::kMatch, Verdict::kMatch},
         0},
        {"differing",
         kHostWithDigests,
         "1 100.01 100.012 100.014 00000000000000a1\n"
         "2 100.02 100.022 100.030 00000000000000ff\n",
         {Verdict::kMatch, Verdict::kDiffer},
         0},
        {"missing on the host's side",
         kHostWithDigests,
         "3 100.04 100.042 100.046 00000000000000a3\n"
         "4 100.05 100.052 100.056 00000000000000a4\n",
         {Verdict::kMatch, Verdict::kUnknown},
         1},
        {"no digest from the client",
         kHostWithDigests,
         "2 100.02 100.022 100.030 -\n",
         {Verdict::kUnknown},
         0},
        {"the client before digests",
         kHostWithDigests,
         "2 100.02 100.022 100.030\n",
         {Verdict::kUnknown},
         0},
        {"no digest from the host (JPEG video)",
         "1 100.000000 100.001000 40000 -\n2 100.016667 100.017500 9000 -\n",
         "1 100.01 100.012 100.014 00000000000000a1\n"
         "2 100.02 100.022 100.030 00000000000000a2\n",
         {Verdict::kUnknown, Verdict::kUnknown},
         0},
        {"an older host log of four columns",
         "1 100.000000 100.001000 40000\n2 100.016667 100.017500 9000\n",
         "2 100.02 100.022 100.030 00000000000000a2\n",
         {Verdict::kUnknown},
         0},
        {"a host line that could not be read",
         "1 100.000000 100.001000 40000 00000000000000a1\n"
         "2 100.016667 100.017500 9000 00000000000000a2 ?\n",
         "2 100.02 100.022 100.030 00000000000000a2\n",
         {Verdict::kUnknown},
         1},
        {"nothing presented", kHostWithDigests, "", {}, 0},
    };
    // Recounts the verdicts from the pictures themselves, so Comparison's totals are checked
    // against them and not only against the expected list.
    for (const ComparisonCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Comparison comparison = CompareLogs(ParseHostLog(c.host), ParseClientLog(c.client));
        std::vector<Verdict> verdicts;
        size_t match = 0, differ = 0, unknown = 0;
        for (const PictureCheck& picture : comparison.pictures) {
            verdicts.push_back(picture.verdict);
            // Each comparison adds 0 or 1, so a picture adds to at most one counter.
            match += picture.verdict == Verdict::kMatch;
            differ += picture.verdict == Verdict::kDiffer;
            unknown += picture.verdict == Verdict::kUnknown;
        }
        EXPECT_EQ(verdicts, c.verdicts);
        EXPECT_EQ(comparison.match, match);
        EXPECT_EQ(comparison.differ, differ);
        EXPECT_EQ(comparison.unknown, unknown);
        EXPECT_EQ(comparison.notInHostLog, c.notInHostLog);
    }
}

TEST(FrameLogComparisonTest, ADifferenceNamesTheFrameAndBothDigests) {
    // Frame 4 has no host line, so it ends without a digest and with inHostLog false. Frame 2's
    // client digest has its top bit set and still prints as 16 hex digits, so digests are handled
    // as unsigned 64-bit values.
    const Comparison comparison = CompareLogs(
        ParseHostLog(kHostWithDigests), ParseClientLog("1 100.01 100.012 100.014 00000000000000a1\n"
                                                       "2 100.02 100.022 100.030 8000000000000000\n"
                                                       "4 100.05 100.052 100.056 -\n"));
    ASSERT_EQ(comparison.pictures.size(), 3u);
    const PictureCheck& differing = comparison.pictures[1];
    EXPECT_EQ(differing.sequence, 2u);
    // The host's digest text 00000000000000a2 parses to the value 0xa2.
    EXPECT_EQ(differing.encoder, Digest(0xa2));
    EXPECT_EQ(differing.decoded, Digest(0x8000000000000000ull));
    EXPECT_EQ(DifferenceLine(differing),
              "frame 2 differs: encoder 00000000000000a2, client 8000000000000000");
    EXPECT_FALSE(comparison.pictures[2].inHostLog);
    // Frame 4 still counts as presented, so the totals read 3 presented, 1 match, 1 differ and 1
    // without digest.
    EXPECT_EQ(SummaryLine(comparison),
              "3 presented, 1 match the encoder, 1 differ, 1 without digest");
}

}  // namespace
}  // namespace hexar::frame_check
