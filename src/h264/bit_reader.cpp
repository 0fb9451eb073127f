/*
 * Removes emulation-prevention bytes from escaped NAL data, and reads the RBSP that results, one
 * bit at a time and most significant bit first. Every read goes through ReadBit, which gives zero
 * past the end and sets the overrun flag. ReadUe and ReadSe build Exp-Golomb values on top of
 * ReadBit. MoreRbspData looks for the stop bit from the end of the buffer, without moving the read
 * position.
 */
#include "h264/bit_reader.h"

namespace hexar::h264 {

size_t RemoveEmulationPrevention(const uint8_t* data, size_t size, uint8_t* out) {
    size_t written = 0;
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        // Resetting the zero count lets a sequence like 00 00 03 00 00 03 drop both escapes; 00 00
        // 03 01 comes out as 00 00 01.
        if (zeros >= 2 && byte == 0x03) {
            zeros = 0;
            continue;
        }
        out[written++] = byte;
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return written;
}

std::vector<uint8_t> RemoveEmulationPrevention(const uint8_t* data, size_t size) {
    // The output is never longer than the input, so a vector of `size` bytes is enough before it
    // is trimmed.
    std::vector<uint8_t> out(size);
    out.resize(RemoveEmulationPrevention(data, size, out.data()));
    return out;
}

uint32_t BitReader::ReadBit() {
    if (position_ >= size_ * 8) {
        overrun_ = true;
        return 0;
    }
    // The bit inside the byte is counted from the top: position 0 is the 0x80 bit.
    const uint32_t bit = (data_[position_ >> 3] >> (7 - (position_ & 7))) & 1;
    ++position_;
    return bit;
}

uint32_t BitReader::ReadBits(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = (value << 1) | ReadBit();
    }
    return value;
}

uint32_t BitReader::ReadUe() {
    int leadingZeros = 0;
    while (ReadBit() == 0) {
        // Past the end ReadBit gives zeros forever, so without this check the loop would only stop
        // at the 31-zero limit.
        if (overrun_) {
            return 0;
        }
        if (++leadingZeros > 31) {
            overrun_ = true;
            return 0;
        }
    }
    // For the bits 00111 there are two leading zeros, and ReadBits(2) gives 3, so the value is 4 -
    // 1 + 3 = 6.
    const uint64_t value = (uint64_t(1) << leadingZeros) - 1 + ReadBits(leadingZeros);
    return overrun_ ? 0 : uint32_t(value);
}

int32_t BitReader::ReadSe() {
    const uint32_t code = ReadUe();
    // 1, 2, 3, 4... map to 1, -1, 2, -2...
    const int64_t magnitude = (int64_t(code) + 1) / 2;
    return int32_t((code & 1) ? magnitude : -magnitude);
}

bool BitReader::AlignExpectingOnes() {
    bool allOnes = true;
    while (!ByteAligned()) {
        allOnes &= ReadBit() == 1;
    }
    return allOnes;
}

bool BitReader::MoreRbspData() const {
    if (position_ >= size_ * 8) {
        return false;
    }
    // Find the last 1 bit of the buffer: the stop bit.
    size_t last = size_;
    while (last > 0 && data_[last - 1] == 0) {
        --last;
    }
    // A buffer of zero bytes only has no stop bit, so there is no RBSP data left.
    if (last == 0) {
        return false;
    }
    const uint8_t byte = data_[last - 1];
    int trailingZeros = 0;
    while (((byte >> trailingZeros) & 1) == 0) {
        ++trailingZeros;
    }
    // If the last nonzero byte is 0x80 at index 5, the stop bit is bit 40; if it is 0x01, the stop
    // bit is bit 47.
    const size_t stopBit = (last - 1) * 8 + (7 - trailingZeros);
    return position_ < stopBit;
}

}  // namespace hexar::h264
