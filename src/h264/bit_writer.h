#pragma once

// Writing the RBSP of an H.264 NAL unit, and escaping a finished RBSP with
// emulation-prevention bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hexar::h264 {

class BitWriter {
public:
    // `count` from 0 to 32; the low `count` bits of `value`.
    void WriteBits(uint32_t value, int count);
    void WriteFlag(bool flag) { WriteBits(flag ? 1 : 0, 1); }
    void WriteUe(uint32_t value);
    void WriteSe(int32_t value);
    // rbsp_trailing_bits(): a stop bit, then zeros to the byte boundary.
    void WriteTrailingBits();
    // cabac_alignment_one_bit: ones to the byte boundary.
    void AlignWithOnes();
    // Appends whole bytes; the writer must be byte aligned.
    void WriteBytes(const uint8_t* data, size_t size);

    bool ByteAligned() const { return bitCount_ == 0; }
    // The written bytes; a partial last byte is not included.
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    uint32_t pending_ = 0;  // bits of the unfinished byte, right-aligned
    int bitCount_ = 0;
};

// Appends `size` RBSP bytes to `out`, inserting 0x03 after any two zero
// bytes that a byte of 0x00 to 0x03 would follow, and after two final zero
// bytes, so that no start code can appear inside the unit. `out`'s own
// bytes before the call are taken as ending the escaped state (a NAL header
// byte is never zero).
void AppendWithEmulationPrevention(const uint8_t* rbsp, size_t size, std::vector<uint8_t>& out);
std::vector<uint8_t> AddEmulationPrevention(const uint8_t* rbsp, size_t size);

}  // namespace hexar::h264
