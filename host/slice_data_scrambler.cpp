/*
 * Scrambles the slice data of an H.264 frame payload while its framing stays readable. A first
 * pass walks the units after the 6-byte header, each a little-endian u32 byte count followed by
 * that many escaped bytes, and finds where each unit's scrambling starts. Only if every unit
 * parses does a second pass XOR a pseudo-random stream over each unit's tail, with one generator
 * state running through all units.
 */
#include "host/slice_data_scrambler.h"

#include <algorithm>

#include "h264/bit_reader.h"
#include "h264/slice_header.h"

namespace qorvan::host {
namespace {

constexpr size_t kPayloadHeaderBytes = 6;

uint32_t ReadLe32(const uint8_t* bytes) {
    return bytes[0] | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// The offset in the escaped `unit` of the unescaped byte `rbspOffset`.
size_t EscapedOffset(const uint8_t* unit, size_t size, size_t rbspOffset) {
    size_t rbsp = 0;
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        if (zeros >= 2 && unit[i] == 0x03) {
            zeros = 0;
            continue;
        }
        if (rbsp == rbspOffset) {
            return i;
        }
        zeros = unit[i] == 0 ? zeros + 1 : 0;
        ++rbsp;
    }
    return size;
}

struct Unit {
    size_t offset = 0;  // in the payload
    size_t size = 0;
    size_t scrambleFrom = 0;  // within the unit
};

}  // namespace

std::optional<ScrambledUnits> ScrambleSliceData(std::vector<uint8_t>& payload) {
    if (payload.size() < kPayloadHeaderBytes) {
        return std::nullopt;
    }
    // Every unit is checked before any is touched.
    std::vector<Unit> units;
    for (size_t offset = kPayloadHeaderBytes; offset < payload.size();) {
        if (payload.size() - offset < 4) {
            return std::nullopt;
        }
        Unit unit;
        unit.size = ReadLe32(payload.data() + offset);
        unit.offset = offset + 4;
        // Written as a subtraction so that a huge count cannot overflow the bound check.
        if (unit.size > payload.size() - unit.offset) {
            return std::nullopt;
        }
        const uint8_t* bytes = payload.data() + unit.offset;
        const std::vector<uint8_t> rbsp = hexar::h264::RemoveEmulationPrevention(bytes, unit.size);
        size_t dataOffset = 0;
        if (!hexar::h264::ParseFixedSliceHeader(rbsp.data(), rbsp.size(), &dataOffset, nullptr)) {
            return std::nullopt;
        }
        unit.scrambleFrom =
            std::max({unit.size / 2, kUnitBytesKept, EscapedOffset(bytes, unit.size, dataOffset)});
        units.push_back(unit);
        offset = unit.offset + unit.size;
    }

    ScrambledUnits result;
    result.units = units.size();
    // One pattern for every payload, so a damaged frame is the same each run.
    uint32_t state = 0x2545F491u;
    for (const Unit& unit : units) {
        if (unit.scrambleFrom >= unit.size) {
            continue;
        }
        for (size_t i = unit.scrambleFrom; i < unit.size; ++i) {
            state = state * 1664525u + 1013904223u;
            const uint8_t pattern = uint8_t(state >> 24);
            // A zero pattern byte would leave the byte unchanged, so 0xA5 takes its place and
            // every byte from scrambleFrom on differs.
            payload[unit.offset + i] ^= pattern != 0 ? pattern : uint8_t(0xA5);
        }
        ++result.scrambled;
    }
    return result;
}

}  // namespace qorvan::host
