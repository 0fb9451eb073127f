/*
 * Builds RBSP bytes bit by bit. Bits collect in pending_ and each full byte is pushed to bytes_,
 * so Bytes() never holds a partial byte. The Exp-Golomb and alignment writers are all built on
 * WriteBits. AppendWithEmulationPrevention then escapes a finished RBSP so that it cannot contain
 * a start code.
 */
#include "h264/bit_writer.h"

#include <bit>

#include "foundation/termination.h"

namespace hexar::h264 {

void BitWriter::WriteBits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        // Bit positions 32 and above are written as zeros, which lets WriteUe write its 32 leading
        // zeros in a single call.
        pending_ = (pending_ << 1) | (i < 32 ? (value >> i) & 1 : 0);
        if (++bitCount_ == 8) {
            bytes_.push_back(uint8_t(pending_));
            pending_ = 0;
            bitCount_ = 0;
        }
    }
}

void BitWriter::WriteUe(uint32_t value) {
    const uint64_t coded = uint64_t(value) + 1;
    // The length is the bit width of value + 1: for 5, coded is 110, so the length is 3 and the
    // output is 00110.
    const int length = 64 - std::countl_zero(coded);
    WriteBits(0, length - 1);
    // Up to 33 bits: write the leading 1 apart when the value needs it.
    if (length > 32) {
        WriteBits(1, 1);
        WriteBits(uint32_t(coded), 32);
    } else {
        WriteBits(uint32_t(coded), length);
    }
}

void BitWriter::WriteSe(int32_t value) {
    const int64_t v = value;
    // Working in 64 bits keeps -2 * INT32_MIN from overflowing. For example, 3 becomes 5, -2
    // becomes 4 and 0 stays 0.
    WriteUe(uint32_t(v > 0 ? 2 * v - 1 : -2 * v));
}

void BitWriter::WriteTrailingBits() {
    WriteBits(1, 1);
    while (!ByteAligned()) {
        WriteBits(0, 1);
    }
}

void BitWriter::AlignWithOnes() {
    while (!ByteAligned()) {
        WriteBits(1, 1);
    }
}

void BitWriter::WriteBytes(const uint8_t* data, size_t size) {
    if (!ByteAligned()) {
        // Copying bytes in while a partial byte is pending would put the bits out of order, so it
        // calls CloudTerminate instead.
        CloudTerminate("BitWriter::WriteBytes on an unaligned writer");
    }
    bytes_.insert(bytes_.end(), data, data + size);
}

void AppendWithEmulationPrevention(const uint8_t* rbsp, size_t size, std::vector<uint8_t>& out) {
    // Reserves space for the escapes that are likely, so the pushes below seldom reallocate.
    out.reserve(out.size() + size + size / 64 + 1);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = rbsp[i];
        // 00 00 01 becomes 00 00 03 01; a 03 after two zeros gets escaped too, so that unescaping
        // cannot drop it.
        if (zeros >= 2 && byte <= 0x03) {
            out.push_back(0x03);
            zeros = 0;
        }
        out.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    // A unit ending in two zero bytes (cabac_zero_word) would run into the
    // next start code.
    if (zeros >= 2) {
        out.push_back(0x03);
    }
}

std::vector<uint8_t> AddEmulationPrevention(const uint8_t* rbsp, size_t size) {
    std::vector<uint8_t> out;
    // Starts from an empty vector, so the zero count begins fresh as the contract of the append
    // expects.
    AppendWithEmulationPrevention(rbsp, size, out);
    return out;
}

}  // namespace hexar::h264
