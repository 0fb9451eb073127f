/*
 * Tests the binary BMFont reader with files assembled in memory. FontFile writes the magic and
 * version 3, then little-endian fields and blocks made of one type byte plus a 32-bit size. Read
 * runs ReadBMFont while capturing standard error, so each test can check both the font and the
 * exact message printed. Well-formed files must yield their metrics and glyphs, and each malformed
 * file must yield nullptr with its own message.
 */
#include "render/bmfont_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hexar {
namespace {

// Builds font files block by block.
struct FontFile {
    std::vector<uint8_t> bytes{'B', 'M', 'F', 3};

    FontFile& U8(uint32_t v) {
        bytes.push_back(uint8_t(v));
        return *this;
    }
    FontFile& U16(uint32_t v) { return U8(v).U8(v >> 8); }
    FontFile& U32(uint32_t v) { return U16(v).U16(v >> 16); }
    // A block header is 5 bytes: the type, then the size.
    FontFile& Block(uint8_t type, uint32_t size) { return U8(type).U32(size); }
    FontFile& Zeros(size_t n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
    // Writes 15 bytes: line height, base (line height minus 4), scaleW, scaleH and 7 zero bytes.
    // The declared size may differ from what is written.
    FontFile& Common(uint32_t declared, uint16_t lineHeight, uint16_t scaleW, uint16_t scaleH) {
        return Block(2, declared)
            .U16(lineHeight)
            .U16(lineHeight - 4)
            .U16(scaleW)
            .U16(scaleH)
            .Zeros(7);
    }
    // Writes one 20-byte record with y 2, height 12, xoffset 1, yoffset -3, page 0 and channel 15.
    FontFile& Char(uint32_t id, uint16_t x, uint16_t width, int16_t xadvance) {
        return U32(id)
            .U16(x)
            .U16(2)
            .U16(width)
            .U16(12)
            .U16(1)
            .U16(uint16_t(-3))
            .U16(uint16_t(xadvance))
            .U8(0)
            .U8(15);
    }
};

// Standard error is captured around the call so messages can be compared exactly. An empty capture
// means nothing was printed.
std::unique_ptr<OverlayFont> Read(const FontFile& file, std::string* output) {
    ::testing::internal::CaptureStderr();
    auto font = ReadBMFont(file.bytes.data(), file.bytes.size());
    *output = ::testing::internal::GetCapturedStderr();
    return font;
}

TEST(ReadBMFont, HeaderOnlyGivesAnEmptyFont) {
    std::string output;
    auto font = Read(FontFile{}, &output);
    ASSERT_NE(font, nullptr);
    EXPECT_TRUE(font->glyphs.empty());
    EXPECT_EQ(font->scaleW, 0);
    EXPECT_EQ(output, "");
}

TEST(ReadBMFont, ReadsMetricsAndGlyphs) {
    FontFile file;
    file.Block(1, 3).Zeros(3);
    // A common block declaring 20 bytes is still read as 15: the next block
    // follows right after them.
    file.Common(20, 32, 256, 128);
    file.Block(3, 6).Zeros(6);
    // 45 bytes: two records, then the remaining 5 bytes are a block header
    // (an empty kerning block).
    file.Block(4, 45).Char('A', 10, 9, 11).Char(uint32_t(-61), 30, 5, 6);
    file.Block(5, 0);
    // A 10-byte kerning block holds one pair: two 32-bit ids and a 16-bit amount, here -1.
    file.Block(5, 10).U32('A').U32('V').U16(uint16_t(-1));
    std::string output;
    auto font = Read(file, &output);
    ASSERT_NE(font, nullptr) << output;
    EXPECT_EQ(font->lineHeight, 32);
    EXPECT_EQ(font->base, 28);
    EXPECT_EQ(font->scaleW, 256);
    EXPECT_EQ(font->scaleH, 128);
    ASSERT_EQ(font->glyphs.size(), 2u);
    const FontGlyph& a = font->glyphs.at('A');
    EXPECT_EQ(a.x, 10);
    EXPECT_EQ(a.y, 2);
    EXPECT_EQ(a.width, 9);
    EXPECT_EQ(a.height, 12);
    EXPECT_EQ(a.xoffset, 1);
    EXPECT_EQ(a.yoffset, -3);
    EXPECT_EQ(a.xadvance, 11);
    // The id uint32_t(-61) is stored under its full 32-bit value.
    EXPECT_EQ(font->glyphs.count(uint32_t(-61)), 1u);
}

struct MalformedCase {
    const char* name;
    FontFile file;
    const char* message;
};

class MalformedFont : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedFont, IsRefusedWithItsMessage) {
    std::string output;
    EXPECT_EQ(Read(GetParam().file, &output), nullptr);
    EXPECT_EQ(output, std::string(GetParam().message) + "\n");
}

// Each case's name becomes its test name. CommonTooSmall declares 14 of the 15 bytes needed, and
// CommonCut declares 15 but has only 10. PagesTooLarge declares 9 with 8 present, and CharCut has
// one 20-byte record then 19 of the 40 declared bytes. KerningCut declares three 10-byte pairs in
// 30 bytes with 25 present, so the cut third pair is reported as #2. In TrailingBytes and
// InfoPastTheEnd, the number in parentheses is the count of bytes left after the last header read:
// 3 and 4.
INSTANTIATE_TEST_SUITE_P(
    Files, MalformedFont,
    ::testing::Values(
        MalformedCase{"Short", FontFile{{'B', 'M', 'F'}}, "Could not read magic number."},
        MalformedCase{"Version", FontFile{{'B', 'M', 'F', 2}}, "Not a valid BMFont stream."},
        MalformedCase{"Magic", FontFile{{'B', 'M', 'X', 3}}, "Not a valid BMFont stream."},
        MalformedCase{"CommonTooSmall", FontFile{}.Block(2, 14).Zeros(14),
                      "Error reading COMMON info."},
        MalformedCase{"CommonCut", FontFile{}.Block(2, 15).Zeros(10), "Error reading COMMON info."},
        MalformedCase{"PagesTooLarge", FontFile{}.Block(3, 9).Zeros(8),
                      "Error reading PAGES info."},
        MalformedCase{"CharCut", FontFile{}.Block(4, 40).Char('A', 0, 1, 1).Zeros(19),
                      "Error reading CHAR info."},
        MalformedCase{"KerningCut", FontFile{}.Block(5, 30).Zeros(25),
                      "Error reading kerning pairs #2."},
        MalformedCase{"TypeZero", FontFile{}.Block(0, 0), "Invalid block type: 0"},
        MalformedCase{"TypeSix", FontFile{}.Block(6, 0), "Unknown block type: 6"},
        MalformedCase{"TrailingBytes", FontFile{}.Zeros(3), "Cloud not read block info (3)"},
        MalformedCase{"InfoPastTheEnd", FontFile{}.Block(1, 100).Zeros(4),
                      "Cloud not read block info (4)"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace hexar
