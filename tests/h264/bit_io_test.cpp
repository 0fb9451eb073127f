/*
 * Tests the H.264 bit writer and reader against each other and against fixed bit patterns.
 * Exp-Golomb codes are checked bit by bit through BitsOf. A long mixed sequence is then written
 * and read back, and separate cases cover reading past the end, finding the RBSP stop bit and
 * aligning over one bits. The emulation-prevention tests check that AddEmulationPrevention and
 * RemoveEmulationPrevention undo each other, on fixed cases and on seeded random data full of
 * zeros.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "h264/bit_reader.h"
#include "h264/bit_writer.h"

namespace hexar::h264 {
namespace {

// The written bits as a string of '0' and '1', padded with ones to a byte.
std::string BitsOf(BitWriter& writer, size_t bitCount) {
    // Padding with ones makes Bytes() include the last partial byte, and substr cuts the padding
    // away again. Because the padding changes the writer, call BitsOf only once writing is done.
    writer.AlignWithOnes();
    std::string bits;
    for (uint8_t byte : writer.Bytes()) {
        // Reads bits most significant first, so the string shows them in the order the writer
        // stored them.
        for (int i = 7; i >= 0; --i) {
            bits += ((byte >> i) & 1) ? '1' : '0';
        }
    }
    return bits.substr(0, bitCount);
}

TEST(BitWriter, ExpGolombCodes) {
    struct Case {
        uint32_t value;
        const char* bits;
    };
    // ue(v) is n zeros followed by v + 1 in n + 1 bits, where n + 1 is the bit length of v + 1.
    // For example, 7 gives 8 = 1000, so the code is 0001000; 254 gives 255 = 11111111, preceded by
    // seven zeros.
    const Case cases[] = {{0, "1"},
                          {1, "010"},
                          {2, "011"},
                          {3, "00100"},
                          {6, "00111"},
                          {7, "0001000"},
                          {254, "000000011111111"}};
    for (const Case& c : cases) {
        BitWriter writer;
        writer.WriteUe(c.value);
        EXPECT_EQ(BitsOf(writer, std::string(c.bits).size()), c.bits) << c.value;
    }
    const struct {
        int32_t value;
        const char* bits;
    } signedCases[] = {{0, "1"}, {1, "010"}, {-1, "011"}, {2, "00100"}, {-2, "00101"}};
    for (const auto& c : signedCases) {
        BitWriter writer;
        writer.WriteSe(c.value);
        EXPECT_EQ(BitsOf(writer, std::string(c.bits).size()), c.bits) << c.value;
    }
}

TEST(BitReader, ReadsBackWhatWasWritten) {
    // The top value is max - 1 because ue writes v + 1, and max - 1 is the largest value whose v +
    // 1 still fits 32 bits, giving a 63-bit code with 31 leading zeros.
    const uint32_t unsignedValues[] = {
        0, 1, 2, 3, 14, 15, 16, 255, 65535, 1u << 30, std::numeric_limits<uint32_t>::max() - 1};
    // Uses -max instead of the minimum for the same reason: se of -2^31 would map to 2^32.
    const int32_t signedValues[] = {0,
                                    1,
                                    -1,
                                    25,
                                    -26,
                                    1000,
                                    -1000,
                                    std::numeric_limits<int32_t>::max(),
                                    -std::numeric_limits<int32_t>::max()};
    BitWriter writer;
    for (uint32_t value : unsignedValues) {
        writer.WriteUe(value);
        // The 5-bit fields and the flags between codes push later codes off byte boundaries, so
        // reading back checks positions that fall inside bytes.
        writer.WriteBits(value & 0x1f, 5);
    }
    for (int32_t value : signedValues) {
        writer.WriteSe(value);
        writer.WriteFlag(value < 0);
    }
    writer.WriteBits(0xdeadbeef, 32);
    // After the trailing bits, no RBSP data may remain and no read may have gone past the end.
    writer.WriteTrailingBits();

    BitReader reader(writer.Bytes().data(), writer.Bytes().size());
    for (uint32_t value : unsignedValues) {
        EXPECT_EQ(reader.ReadUe(), value);
        EXPECT_EQ(reader.ReadBits(5), value & 0x1f);
    }
    for (int32_t value : signedValues) {
        EXPECT_EQ(reader.ReadSe(), value);
        EXPECT_EQ(reader.ReadFlag(), value < 0);
    }
    EXPECT_EQ(reader.ReadBits(32), 0xdeadbeefu);
    EXPECT_FALSE(reader.MoreRbspData());
    EXPECT_FALSE(reader.Overrun());
}

TEST(BitReader, PastTheEndYieldsZerosAndFlagsAnError) {
    // Each block limits the reader's length, so its reads run off the end while staying inside the
    // array.
    const uint8_t data[] = {0xff, 0x00};
    {
        BitReader reader(data, 1);
        EXPECT_EQ(reader.ReadBits(4), 0xfu);
        EXPECT_EQ(reader.ReadBits(8), 0xf0u);  // four real bits, four zeros
        EXPECT_TRUE(reader.Overrun());
        EXPECT_EQ(reader.BitsLeft(), 0u);
    }
    {
        // A code whose prefix runs off the end.
        BitReader reader(data + 1, 1);
        // The single byte 0x00 is eight zeros with no 1 to end the prefix, so ReadUe returns 0 and
        // sets the overrun flag.
        EXPECT_EQ(reader.ReadUe(), 0u);
        EXPECT_TRUE(reader.Overrun());
    }
    {
        // 32 leading zeros: longer than any valid code.
        const uint8_t zeros[] = {0, 0, 0, 0, 0x80, 0, 0, 0, 0};
        BitReader reader(zeros, sizeof zeros);
        // A 1 does follow the 32 zeros, yet ReadUe still returns 0 with the overrun flag set
        // instead of decoding a value.
        EXPECT_EQ(reader.ReadUe(), 0u);
        EXPECT_TRUE(reader.Overrun());
    }
    {
        // A null pointer with zero length is an empty stream: the read returns 0, MoreRbspData is
        // false and the overrun flag is set.
        BitReader reader(nullptr, 0);
        EXPECT_EQ(reader.ReadSe(), 0);
        EXPECT_FALSE(reader.MoreRbspData());
        EXPECT_TRUE(reader.Overrun());
    }
}

TEST(BitReader, MoreRbspDataStopsAtTheStopBit) {
    const uint8_t data[] = {0xa5, 0x80, 0x00};  // 1010 0101 | stop bit | zero byte
    BitReader reader(data, sizeof data);
    // Seven bits in, the next bit is the last 1 of 0xa5, which still counts as data because the
    // stop bit is the 1 in 0x80. After eight bits only the stop bit and zeros remain, so the
    // trailing zero byte is not taken for data.
    EXPECT_TRUE(reader.MoreRbspData());
    reader.ReadBits(7);
    EXPECT_TRUE(reader.MoreRbspData());
    reader.ReadBits(1);
    EXPECT_FALSE(reader.MoreRbspData());
}

TEST(BitReader, AlignmentExpectsOnes) {
    // 0x9f is 100 11111, so after three bits the remaining five are ones; alignment succeeds and
    // moves to byte 1. 0x90 leaves 10000, so alignment fails.
    const uint8_t ones[] = {0x9f, 0x00};
    BitReader good(ones, sizeof ones);
    good.ReadBits(3);
    EXPECT_TRUE(good.AlignExpectingOnes());
    EXPECT_EQ(good.BytePosition(), 1u);
    const uint8_t zeros[] = {0x90, 0x00};
    BitReader bad(zeros, sizeof zeros);
    bad.ReadBits(3);
    EXPECT_FALSE(bad.AlignExpectingOnes());
}

TEST(EmulationPrevention, EscapesAndUnescapes) {
    struct Case {
        std::vector<uint8_t> rbsp;
        std::vector<uint8_t> escaped;
    };
    // A 0x03 is inserted after two zero bytes when the next byte is 0x00 to 0x03, and 0x04 needs
    // none. A unit ending in two zeros gets 0x03 appended, while a single trailing zero is left
    // alone.
    const Case cases[] = {
        {{0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00}},
        {{0x00, 0x00, 0x01}, {0x00, 0x00, 0x03, 0x01}},
        {{0x00, 0x00, 0x02}, {0x00, 0x00, 0x03, 0x02}},
        {{0x00, 0x00, 0x03}, {0x00, 0x00, 0x03, 0x03}},
        {{0x00, 0x00, 0x04}, {0x00, 0x00, 0x04}},
        {{0x00, 0x01, 0x00, 0x00, 0xff}, {0x00, 0x01, 0x00, 0x00, 0xff}},
        // After an inserted byte the zero count starts again.
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x01}},
        // cabac_zero_word at the end of a unit.
        {{0x80, 0x00, 0x00}, {0x80, 0x00, 0x00, 0x03}},
        {{0x80, 0x00}, {0x80, 0x00}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        // Each pair is checked in both directions, so removal must drop exactly the bytes that
        // were inserted.
        EXPECT_EQ(AddEmulationPrevention(c.rbsp.data(), c.rbsp.size()), c.escaped);
        EXPECT_EQ(RemoveEmulationPrevention(c.escaped.data(), c.escaped.size()), c.rbsp);
    }
}

TEST(EmulationPrevention, RoundTripsZeroHeavyData) {
    // The fixed seed 7 makes the 200 rounds the same on every run, with lengths of 0 to 63 bytes.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> rbsp(random() % 64);
        for (uint8_t& byte : rbsp) {
            // Mostly zeros and small values, where escapes happen.
            byte = uint8_t(random() % 3 == 0 ? random() % 5 : 0);
        }
        const std::vector<uint8_t> escaped = AddEmulationPrevention(rbsp.data(), rbsp.size());
        // Escaped output must never contain two zeros followed by 0x00, 0x01 or 0x02; 00 00 03 is
        // allowed because it is the escape itself. ASSERT ends the test at the first failure.
        for (size_t i = 2; i < escaped.size(); ++i) {
            ASSERT_FALSE(escaped[i - 2] == 0 && escaped[i - 1] == 0 && escaped[i] <= 2)
                << "start code emulated at " << i;
        }
        ASSERT_EQ(RemoveEmulationPrevention(escaped.data(), escaped.size()), rbsp);
    }
}

}  // namespace
}  // namespace hexar::h264
