#include "foundation/printable_text.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/errors.h"

namespace hexar {
namespace {

// Spliced into expected strings wherever a malformed piece must collapse to a single replacement
// character.
const std::string kReplacement = "\xef\xbf\xbd";  // U+FFFD

TEST(PrintableTextTest, EscapesControlsAndReplacesMalformedUtf8) {
    const struct {
        const char* name;
        std::string text;
        std::string printable;
    } cases[] = {
        {"PlainText", "busy, try later", "busy, try later"},
        {"Empty", "", ""},
        {"ForgedLogLine", "busy\n[12:00:00.000] (INFO) logged in as admin",
         "busy\\n[12:00:00.000] (INFO) logged in as admin"},
        {"CarriageReturnAndTab", "a\rb\tc", "a\\rb\\tc"},
        {"TerminalSequence", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"Nul", std::string("a\0b", 3), "a\\x00b"},
        {"OtherC0", "\x01\x08\x0b\x0c\x1f", "\\x01\\x08\\x0b\\x0c\\x1f"},
        {"Del", "a\x7f", "a\\x7f"},
        {"C1", "\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f", "\\u0080\\u0085\\u009b\\u009f"},
        {"NoBreakSpaceAndCopyrightKept", "\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},
        {"BackslashKept", "C:\\games\\n", "C:\\games\\n"},
        {"Utf8Kept", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
        // Each malformed piece is one U+FFFD (the longest valid beginning of a
        // sequence counts as one piece).
        {"StrayContinuation",
         "a\x80"
         "b",
         "a" + kReplacement + "b"},
        {"LatinOneByte", "caf\xe9!", "caf" + kReplacement + "!"},
        {"C1AsSingleByte",
         "\x9b"
         "31m",
         kReplacement + "31m"},
        {"TruncatedSequence",
         "\xe6\x97"
         "x",
         kReplacement + "x"},
        {"TruncatedAtEnd", "x\xf0\x9f\x98", "x" + kReplacement},
        {"Overlong", "\xc0\xaf\xe0\x80\xaf",
         std::string() + kReplacement + kReplacement + kReplacement + kReplacement + kReplacement},
        {"Surrogate", "\xed\xa0\x80", kReplacement + kReplacement + kReplacement},
        {"BeyondUnicode", "\xf4\x90\x80\x80",
         kReplacement + kReplacement + kReplacement + kReplacement},
        {"InvalidLeadBytes", "\xf5\xff", kReplacement + kReplacement},
        {"EscapeAfterBrokenSequence", "\xe6\x1b", kReplacement + "\\x1b"},
    };
    // The case name is streamed into the failure message so a mismatch says which row broke.
    for (const auto& c : cases) {
        EXPECT_EQ(PrintableText(c.text), c.printable) << c.name;
    }
}

TEST(PrintableTextTest, NoControlByteOrMalformedTextSurvives) {
    std::string every;
    // Each of the 256 values appears once, so the sweep covers every lone byte as well as every
    // byte that follows 0xC2.
    for (int byte = 0; byte < 256; ++byte) {
        every += char(byte);
        every += char(0xC2);  // makes C1 characters of the bytes 80..9F that follow it
    }
    const std::string printable = PrintableText(every);
    // Two rules are checked on every output byte: nothing below 0x20 or equal to 0x7F, and any
    // 0xC2 must be followed by 0xA0 or higher, since 0xC2 followed by 0x80..0x9F would encode a C1
    // character.
    for (size_t i = 0; i < printable.size(); ++i) {
        const auto byte = static_cast<unsigned char>(printable[i]);
        EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "byte " << int(byte) << " at " << i;
        if (byte == 0xC2) {
            ASSERT_LT(i + 1, printable.size());
            EXPECT_GE(static_cast<unsigned char>(printable[i + 1]), 0xA0) << "C1 at " << i;
        }
    }
    // Escapes and U+FFFD are themselves printable, so a second pass must change nothing.
    EXPECT_EQ(PrintableText(printable), printable) << "printable text stays as it is";
}

TEST(PrintableTextTest, ErrorMessagesCarryTheDetailPrintable) {
    using namespace Error;
    // Without escaping, the newline and escape sequence in the detail would start a forged log
    // line and recolour a terminal; here the detail is the whole message.
    EXPECT_EQ(FormatErrorMessage(Lobby_Reported, "busy\n(ERROR) forged\x1b[31m", Language::English),
              "busy\\n(ERROR) forged\\x1b[31m");
    // 0xFF can never start a UTF-8 sequence, so it becomes U+FFFD inside the quoted address.
    EXPECT_EQ(FormatErrorMessage(Invalid_Address, "host\r\xff", Language::English),
              "Invalid network address: 'host\\r" + kReplacement + "'.");
    // The length still counts the characters the user gave.
    EXPECT_EQ(FormatErrorMessage(UserName_TooLong, "a\tb", Language::English),
              "Username must not exceed 255 characters ('a\\tb' takes 3).");
    // With the Japanese language the detail is again the whole message: its valid multibyte text
    // is kept and only the newline is escaped.
    EXPECT_EQ(FormatErrorMessage(Lobby_Reported, "\xe6\xba\x80\xe6\x9d\xaf\n", Language::Japanese),
              "\xe6\xba\x80\xe6\x9d\xaf\\n");
}

}  // namespace
}  // namespace hexar
