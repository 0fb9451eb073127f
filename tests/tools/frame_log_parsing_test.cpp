// Reading the host's and the client's frame logs: every column of a good
// line, and lines that must not be half read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_check.h"

namespace hexar::frame_check {
namespace {

// Collects the frame numbers in the iteration order of `log.frames`, whose keys are the numbers.
// Tests compare a whole list, which catches frames that are missing and frames that should not be
// there.
std::vector<uint64_t> HostNumbers(const HostLog& log) {
    std::vector<uint64_t> numbers;
    for (const auto& [number, frame] : log.frames) {
        numbers.push_back(number);
    }
    return numbers;
}

// `pictures` is a vector, so this list keeps the order of the lines in the file. It is not sorted
// by sequence number.
std::vector<uint64_t> ClientNumbers(const ClientLog& log) {
    std::vector<uint64_t> numbers;
    for (const PresentedFrame& picture : log.pictures) {
        numbers.push_back(picture.sequence);
    }
    return numbers;
}

// Keeps only the line numbers of the bad lines, so a test can check where they were and read their
// reasons separately.
std::vector<size_t> LineNumbers(const std::vector<BadLine>& badLines) {
    std::vector<size_t> lines;
    for (const BadLine& bad : badLines) {
        lines.push_back(bad.line);
    }
    return lines;
}

TEST(FrameLogParsingTest, HostLinesOfFourToSixColumnsAreRead) {
    const HostLog log = ParseHostLog(
        "1 100.000001 100.002500 48213 0123456789abcdef\n"
        "2 100.016667 100.018000 9120 -\n"
        "3 100.033333 100.035100 8800\n"  // an older log's line
        "4 100.050000 100.052000 9000 - 17\n"
        "5 100.066667 100.068000 9000 0123456789abcdef -\n");
    // These are ASSERTs because the `at()` calls below would throw if any frame were missing.
    ASSERT_TRUE(log.badLines.empty());
    ASSERT_EQ(HostNumbers(log), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(log.frames.at(1).inputRecords, std::nullopt);
    EXPECT_EQ(log.frames.at(4).inputRecords, 17u);
    EXPECT_EQ(log.frames.at(5).inputRecords, std::nullopt);
    const HostFrame& first = log.frames.at(1);
    EXPECT_DOUBLE_EQ(first.captured, 100.000001);
    EXPECT_DOUBLE_EQ(first.sent, 100.0025);
    EXPECT_EQ(first.bytes, 48213u);
    // The 16 hex digits become one 64-bit digest value.
    EXPECT_EQ(first.digest, Digest(0x0123456789abcdefull));
    EXPECT_EQ(log.frames.at(2).digest, std::nullopt);
    EXPECT_EQ(log.frames.at(3).digest, std::nullopt);
    EXPECT_EQ(log.frames.at(3).bytes, 8800u);
}

// The CRLF ending and the empty line are both accepted. Jumping from number 2 to 4 is not an
// error.
TEST(FrameLogParsingTest, ClientLinesKeepThePresentationOrder) {
    const ClientLog log = ParseClientLog(
        "2 100.020000 100.024000 100.030000 fedcba9876543210\r\n"
        "\n"
        "4 100.052000 100.056000 100.063000 -\n"
        "5 100.070000 100.074000 100.080000\n"  // the client before digests
        "6 100.090000 100.094000 100.100000 - 3\n");
    ASSERT_TRUE(log.badLines.empty());
    ASSERT_EQ(ClientNumbers(log), (std::vector<uint64_t>{2, 4, 5, 6}));
    // Indices follow the readable lines only, because the empty line takes no slot. So
    // `pictures[3]` is the line numbered 6.
    EXPECT_EQ(log.pictures[0].inputRecords, std::nullopt);
    EXPECT_EQ(log.pictures[3].inputRecords, 3u);
    const PresentedFrame& first = log.pictures[0];
    EXPECT_DOUBLE_EQ(first.received, 100.02);
    EXPECT_DOUBLE_EQ(first.decoded, 100.024);
    EXPECT_DOUBLE_EQ(first.presented, 100.03);
    EXPECT_EQ(first.digest, Digest(0xfedcba9876543210ull));
    EXPECT_EQ(log.pictures[1].digest, std::nullopt);
    EXPECT_EQ(log.pictures[2].digest, std::nullopt);
}

// A bad line between two good ones: reported with its number, the good ones
// still read.
struct BadLineCase {
    // Shown by `SCOPED_TRACE`, so a failure names the case.
    const char* name;
    const char* line;
    // Only this substring of the reason is checked, not the whole text.
    const char* reasonMentions;
};

TEST(FrameLogParsingTest, HostLinesThatAreNotFrameRecordsAreReported) {
    const BadLineCase cases[] = {
        {"three columns", "2 100.5 100.6", "found 3"},
        {"seven columns", "2 100.5 100.6 100 0123456789abcdef 3 x", "found 7"},
        {"a word for the input records", "2 100.5 100.6 100 - x", "input records 'x'"},
        {"a word for the number", "two 100.5 100.6 100 -", "'two'"},
        {"a negative number", "-2 100.5 100.6 100 -", "'-2'"},
        {"a word for a time", "2 100.5 later 100 -", "send time 'later'"},
        {"not a number for a time", "2 nan 100.6 100 -", "capture time 'nan'"},
        {"a negative time", "2 -1.0 100.6 100 -", "capture time '-1.0'"},
        {"a fraction of a byte", "2 100.5 100.6 1.5 -", "byte count '1.5'"},
        {"a digest of 15 digits", "2 100.5 100.6 100 0123456789abcde", "digest"},
        {"a digest with a letter past f", "2 100.5 100.6 100 0123456789abcdeg", "digest"},
        {"a digest with a prefix", "2 100.5 100.6 100 0x23456789abcdef", "digest"},
        {"the first frame's number again", "1 100.5 100.6 100 -", "again (first on line 1)"},
    };
    for (const BadLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HostLog log =
            ParseHostLog(std::string("1 100.0 100.1 100 -\n") + c.line + "\n3 100.2 100.3 100 -\n");
        EXPECT_EQ(HostNumbers(log), (std::vector<uint64_t>{1, 3}));
        // This is an ASSERT because `badLines[0]` is read just below.
        ASSERT_EQ(LineNumbers(log.badLines), std::vector<size_t>{2});
        EXPECT_NE(log.badLines[0].reason.find(c.reasonMentions), std::string::npos)
            << log.badLines[0].reason;
        // A bad line that ends with a newline is never counted as cut short.
        EXPECT_FALSE(log.cutShortLine);
    }
}

TEST(FrameLogParsingTest, ClientLinesThatAreNotFrameRecordsAreReported) {
    const BadLineCase cases[] = {
        {"a letter after a time", "2 100.5 100.6 100.7x", "present time '100.7x'"},
        {"two columns", "2 100.5", "found 2"},
        {"a word for the present time", "2 100.5 100.6 soon -", "present time 'soon'"},
        {"a short digest", "2 100.5 100.6 100.7 ffff", "digest 'ffff'"},
        {"the first picture again", "1 100.5 100.6 100.7 -", "again (first on line 1)"},
    };
    for (const BadLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ClientLog log = ParseClientLog(std::string("1 100.0 100.1 100.2 -\n") + c.line +
                                             "\n3 100.2 100.3 100.4 -\n");
        EXPECT_EQ(ClientNumbers(log), (std::vector<uint64_t>{1, 3}));
        ASSERT_EQ(LineNumbers(log.badLines), std::vector<size_t>{2});
        EXPECT_NE(log.badLines[0].reason.find(c.reasonMentions), std::string::npos)
            << log.badLines[0].reason;
    }
}

// A writer stopped in the middle of a line leaves it without a line end: it
// is left out and named, but it is no bad line. Complete, it is read.
TEST(FrameLogParsingTest, OnlyALastLineWithoutLineEndMayBeCutShort) {
    // The last line has no line end and cannot be read. It is counted neither as a frame nor as a
    // bad line. Only its number, 2, is kept in `cutShortLine`.
    const HostLog cut = ParseHostLog("1 100.0 100.1 100 -\n2 100.2 100.");
    EXPECT_EQ(HostNumbers(cut), std::vector<uint64_t>{1});
    EXPECT_TRUE(cut.badLines.empty());
    EXPECT_EQ(cut.cutShortLine, 2u);

    // A digest of only four hex digits on an unfinished last line is also treated as cut short,
    // not as bad.
    const ClientLog cutDigest = ParseClientLog("1 100.0 100.1 100.2 -\n2 100.2 100.3 100.4 0123");
    EXPECT_EQ(ClientNumbers(cutDigest), std::vector<uint64_t>{1});
    EXPECT_EQ(cutDigest.cutShortLine, 2u);

    // A complete last line without a newline is read like any other line.
    const ClientLog whole = ParseClientLog("1 100.0 100.1 100.2 -\n2 100.2 100.3 100.4 -");
    EXPECT_EQ(ClientNumbers(whole), (std::vector<uint64_t>{1, 2}));
    EXPECT_FALSE(whole.cutShortLine);

    // The same broken text followed by a newline is an ordinary bad line.
    const HostLog endedBad = ParseHostLog("1 100.0 100.1 100 -\n2 100.2 100.\n");
    EXPECT_EQ(LineNumbers(endedBad.badLines), std::vector<size_t>{2});
    EXPECT_FALSE(endedBad.cutShortLine);
}

TEST(FrameLogParsingTest, AnEmptyLogHasNoFrames) {
    const HostLog host = ParseHostLog("");
    // A line holding only a space counts as blank, not as a bad line.
    const ClientLog client = ParseClientLog("\n \n");
    EXPECT_TRUE(host.frames.empty());
    EXPECT_TRUE(host.badLines.empty());
    EXPECT_TRUE(client.pictures.empty());
    EXPECT_TRUE(client.badLines.empty());
}

}  // namespace
}  // namespace hexar::frame_check
