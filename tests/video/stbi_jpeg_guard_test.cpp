/*
 * Checks JpegSafeForStbImage, which walks a JPEG's marker segments and flags Huffman tables
 * holding more than 256 codes, or scans that need a table not yet defined. HuffmanSegment,
 * FrameHeader and ScanHeader build raw segments byte by byte, Join concatenates them into
 * payloads, and Safe turns the guard's answer into a bool that each case compares with its
 * expected verdict. Encoder-made files must pass. The last test feeds unsafe payloads and an
 * unbuilt format through STBIDecoder to show that each yields an empty frame.
 */
#include "video/stbi_jpeg_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_images.h"
#include "video/stbi_decoder.h"

namespace hexar {
namespace {

using Bytes = std::vector<uint8_t>;

// A DHT segment holding one table (class 0 DC, 1 AC) whose 16 code counts
// add up to `codes`.
Bytes HuffmanSegment(int codes, uint8_t tableClass = 0, uint8_t tableId = 0) {
    // Counts fill from the 16-bit code length downward, at most 255 each because a count is one
    // byte: 300 codes give counts[15] = 255 and counts[14] = 45, all others 0.
    Bytes counts(16, 0);
    for (int i = 15; i >= 0 && codes > 0; --i) {
        counts[size_t(i)] = uint8_t(std::min(codes, 255));
        codes -= counts[size_t(i)];
    }
    // Summed from the stored bytes, so total equals codes unless codes exceeds 16 x 255 and the
    // loop runs out of slots.
    int total = 0;
    for (uint8_t count : counts) {
        total += count;
    }
    // The length field counts its own two bytes, the class/id byte and the 16 counts (2 + 17),
    // plus one symbol byte per code. The buffer adds the two marker bytes, hence 4 + 17.
    const int length = 2 + 17 + total;
    Bytes segment(4 + 17 + size_t(total), 0x01);  // every symbol value 1
    segment[0] = 0xFF;
    segment[1] = 0xC4;
    segment[2] = uint8_t(length >> 8);
    segment[3] = uint8_t(length);
    // High nibble is the table class (0 DC, 1 AC), low nibble the table id.
    segment[4] = uint8_t(tableClass << 4 | tableId);
    std::copy(counts.begin(), counts.end(), segment.begin() + 5);
    return segment;
}

// A one-component frame header: baseline (C0) or progressive (C2).
Bytes FrameHeader(uint8_t marker) {
    // Length 11, 8-bit precision, 16 x 16 pixels, one component with id 1, 1x1 sampling and
    // quantisation table 0.
    return {0xFF, marker, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00};
}

// A one-component scan header using DC table `selectors >> 4` and AC table
// `selectors & 15`.
Bytes ScanHeader(uint8_t selectors, uint8_t spectralStart, uint8_t spectralEnd,
                 uint8_t approximation) {
    // Length 8, one component (id 1), its table selector byte, the spectral range, then the
    // successive-approximation byte with Ah in the high nibble and Al in the low.
    return {0xFF, 0xDA,      0x00,          0x08,        0x01,
            0x01, selectors, spectralStart, spectralEnd, approximation};
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes joined;
    for (const Bytes& part : parts) {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

bool Safe(const Bytes& payload) {
    return JpegSafeForStbImage(payload.data(), uint32_t(payload.size()));
}

TEST(StbiJpegGuardTest, FindsOversizedHuffmanTablesWhereStbImageReadsThem) {
    const Bytes start = {0xFF, 0xD8};
    const Bytes end = {0xFF, 0xD9};
    const Bytes comment = {0xFF, 0xFE, 0x00, 0x04, 0xAB, 0xCD};
    const Bytes tables = Join({HuffmanSegment(12, 0, 0), HuffmanSegment(162, 1, 0)});
    const Bytes baseline = Join({start, FrameHeader(0xC0), tables, ScanHeader(0x00, 0, 63, 0)});
    // 0xFF 0x00 is a stuffed byte and 0xFF 0xD0 a restart marker; inside entropy data both must be
    // stepped over, not taken as segment starts.
    const Bytes entropyData = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56};
    const Bytes bad = HuffmanSegment(300);
    // An APP1 segment whose body happens to look like a bad table.
    Bytes app = {0xFF, 0xE1, uint8_t((2 + bad.size()) >> 8), uint8_t(2 + bad.size())};
    app.insert(app.end(), bad.begin(), bad.end());
    Bytes badClass = HuffmanSegment(300);
    badClass[4] = 0x20;  // table class 2: stb_image stops before counting

    // 256 codes is the largest count accepted and 257 the smallest refused. Nothing after the end
    // marker is read. A DHT cut short counts only the bytes present: 0x10 + 0x10 = 32 codes
    // passes, while 0xFF + 0xFF = 510 fails.
    const struct Case {
        const char* name;
        Bytes payload;
        bool safe;
    } cases[] = {
        {"not a JPEG", Bytes(40, 0x11), true},
        {"empty", {}, true},
        {"valid tables", Join({start, HuffmanSegment(12), HuffmanSegment(256), end}), true},
        {"257 codes", Join({start, HuffmanSegment(257), end}), false},
        {"fill bytes before the start", Join({{0xFF, 0xFF}, start, bad, end}), false},
        {"bad table after stray bytes", Join({start, {0x00, 0x13}, bad}), false},
        {"bad table after a scan", Join({baseline, entropyData, bad, end}), false},
        {"bad table after the end", Join({start, end, bad}), true},
        {"bad table inside an APP segment", Join({start, app, comment, end}), true},
        {"table class stb_image refuses", Join({start, badClass, bad}), true},
        {"counts past the end read as zero",
         Join({start, {0xFF, 0xC4, 0x00, 0x40, 0x00, 0x10, 0x10}}), true},
        {"too many codes before the end", Join({start, {0xFF, 0xC4, 0x00, 0x40, 0x00, 0xFF, 0xFF}}),
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Safe(c.payload), c.safe) << c.name;
    }
}

TEST(StbiJpegGuardTest, ScansMayOnlyUseDefinedTables) {
    const Bytes start = {0xFF, 0xD8};
    const Bytes end = {0xFF, 0xD9};
    const Bytes dc0 = HuffmanSegment(12, 0, 0);
    const Bytes ac0 = HuffmanSegment(162, 1, 0);
    // No 0xFF among these bytes, so the walk goes straight from the scan to the next marker.
    const Bytes data = {0x12, 0x34, 0x56};
    // Baseline scans need both the DC and the AC table they select, defined before the scan.
    // Progressive first DC scans (Ss = Se = 0, Ah = 0) need only their DC table, DC refinements
    // (Ah = 1) need none, and AC scans (Ss > 0) need only their AC table.
    const struct Case {
        const char* name;
        Bytes payload;
        bool safe;
    } cases[] = {
        {"baseline with both tables",
         Join({start, FrameHeader(0xC0), dc0, ac0, ScanHeader(0x00, 0, 63, 0), data, end}), true},
        {"baseline without its AC table",
         Join({start, FrameHeader(0xC0), dc0, ScanHeader(0x00, 0, 63, 0), data, end}), false},
        {"baseline with a table defined after the scan",
         Join({start, FrameHeader(0xC0), dc0, ScanHeader(0x00, 0, 63, 0), data, ac0, end}), false},
        {"baseline using table 1, defined as 0",
         Join({start, FrameHeader(0xC0), dc0, ac0, ScanHeader(0x11, 0, 63, 0), data, end}), false},
        {"progressive first DC scan with its DC table",
         Join({start, FrameHeader(0xC2), dc0, ScanHeader(0x00, 0, 0, 0x01), data, end}), true},
        {"progressive first DC scan without a table",
         Join({start, FrameHeader(0xC2), ScanHeader(0x00, 0, 0, 0x01), data, end}), false},
        {"progressive DC refinement decodes no table",
         Join({start, FrameHeader(0xC2), ScanHeader(0x00, 0, 0, 0x10), data, end}), true},
        {"progressive AC scan without its AC table",
         Join({start, FrameHeader(0xC2), dc0, ScanHeader(0x00, 1, 5, 0x00), data, end}), false},
        {"progressive AC scan with its AC table",
         Join({start, FrameHeader(0xC2), ac0, ScanHeader(0x00, 1, 5, 0x00), data, end}), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Safe(c.payload), c.safe) << c.name;
    }
}

TEST(StbiJpegGuardTest, RealJpegsPass) {
    // The encoder's own files, baseline and then progressive, must pass, so the guard does not
    // reject ordinary JPEGs.
    const hexar::test::TestImage image = hexar::test::MakeGradient(48, 40, 3);
    hexar::test::JpegOptions options;
    EXPECT_TRUE(Safe(hexar::test::EncodeJpeg(image, options)));
    options.progressive = true;
    EXPECT_TRUE(Safe(hexar::test::EncodeJpeg(image, options)));
}

// The decoder refuses what the guard flags (stb_image would write past a
// table, or read far outside one) and formats it does not build, including a Radiance HDR file that
// would keep stb_image looping.
TEST(StbiJpegGuardTest, DecoderRefusesUnsafeAndUnbuiltFormats) {
    Bytes jpeg = hexar::test::EncodeJpeg(hexar::test::MakeGradient(16, 16, 3));
    const uint8_t marker[] = {0xFF, 0xC4};
    const auto table = std::search(jpeg.begin(), jpeg.end(), std::begin(marker), std::end(marker));
    ASSERT_NE(table, jpeg.end());
    // table + 5 is the first of the 16 counts, after the two marker bytes, the two length bytes
    // and the class/id byte.
    std::fill(table + 5, table + 21, 0x11);  // 16 x 17 = 272 codes

    // The scan's components switched to tables 2 and 3, which no DHT defines.
    Bytes undefinedTables = hexar::test::EncodeJpeg(hexar::test::MakeGradient(16, 16, 3));
    const uint8_t scan[] = {0xFF, 0xDA};
    const auto scanHeader = std::search(undefinedTables.begin(), undefinedTables.end(),
                                        std::begin(scan), std::end(scan));
    ASSERT_NE(scanHeader, undefinedTables.end());
    for (int component = 0; component < 3; ++component) {
        // Offset 6 is the first component's selector byte, after marker, length and component
        // count; each component then takes an id byte and a selector byte. 0x23 selects DC table 2
        // and AC table 3.
        scanHeader[6 + 2 * component] = 0x23;
    }

    const std::string hdrText = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 8\n";
    Bytes hdr(hdrText.begin(), hdrText.end());
    hdr.insert(hdr.end(), {0x02, 0x02, 0x00, 0x08});

    // Each payload is decoded into a fresh frame. Width 0 and pixelSize 0 are how a refusal shows.
    for (const Bytes& payload : {jpeg, undefinedTables, hdr}) {
        hexar::FrameRecord frame;
        hexar::test::LoadPayload(frame, payload);
        STBIDecoder().Decode(frame);
        EXPECT_EQ(frame.width, 0);
        EXPECT_EQ(frame.pixelSize, 0u);
    }
}

}  // namespace
}  // namespace hexar
