#pragma once

// Reading the RBSP of an H.264 NAL unit: fixed-width fields and Exp-Golomb
// codes, after the emulation-prevention bytes were taken out.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hexar::h264 {

// Copies `size` bytes of an escaped NAL unit (or payload unit) to `out`,
// dropping every 0x03 that follows two zero bytes. `out` must hold `size`
// bytes; returns the number written.
size_t RemoveEmulationPrevention(const uint8_t* data, size_t size, uint8_t* out);
std::vector<uint8_t> RemoveEmulationPrevention(const uint8_t* data, size_t size);

// Reads bits most significant first. Reading past the end never touches
// memory beyond the buffer: it yields zero bits and sets the overrun flag,
// which callers check once after a group of fields.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // `count` from 0 to 32.
    uint32_t ReadBits(int count);
    bool ReadFlag() { return ReadBits(1) != 0; }
    // ue(v); a code longer than 32 bits is an error and yields 0.
    uint32_t ReadUe();
    // se(v).
    int32_t ReadSe();
    // Skips to the next byte boundary; returns false when a skipped bit was
    // not 1 (the alignment bits of CABAC slices are ones).
    bool AlignExpectingOnes();

    bool ByteAligned() const { return (position_ & 7) == 0; }
    size_t BitPosition() const { return position_; }
    size_t BytePosition() const { return (position_ + 7) / 8; }
    size_t BitsLeft() const { return position_ >= size_ * 8 ? 0 : size_ * 8 - position_; }
    bool Overrun() const { return overrun_; }
    // more_rbsp_data(): whether anything but the stop bit and its zero
    // padding is left.
    bool MoreRbspData() const;

private:
    uint32_t ReadBit();

    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    bool overrun_ = false;
};

}  // namespace hexar::h264
