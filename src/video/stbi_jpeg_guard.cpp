#include "video/stbi_jpeg_guard.h"

namespace hexar {
namespace {

constexpr uint8_t kMarkerPrefix = 0xFF;
constexpr uint8_t kStartOfImage = 0xD8;
constexpr uint8_t kEndOfImage = 0xD9;
constexpr uint8_t kHuffmanTables = 0xC4;
constexpr uint8_t kStartOfScan = 0xDA;
constexpr int kMaxCodes = 256;
constexpr int kTableIds = 4;

// Reads as stb_image does: a byte past the end reads as 0 and the position
// stays there.
struct Reader {
    const uint8_t* data;
    uint32_t size;
    uint32_t pos;

    int Get8() { return pos < size ? data[pos++] : 0; }
    int Get16() {
        const int high = Get8();
        return (high << 8) | Get8();
    }
};

enum class Verdict { Continue, Unsafe, ReaderStops };

struct StreamState {
    bool frameSeen = false;
    bool progressive = false;
    bool defined[2][kTableIds] = {};  // [0] DC tables, [1] AC tables
};

// One DHT segment, `reader` just past its marker.
Verdict CheckHuffmanSegment(Reader& reader, StreamState& state) {
    int remaining = reader.Get16() - 2;
    while (remaining > 0) {
        const int tableClassAndId = reader.Get8();
        const int tableClass = tableClassAndId >> 4;
        const int tableId = tableClassAndId & 15;
        if (tableClass > 1 || tableId >= kTableIds) {
            return Verdict::ReaderStops;
        }
        int codes = 0;
        for (int length = 0; length < 16; ++length) {
            codes += reader.Get8();
        }
        if (codes > kMaxCodes) {
            return Verdict::Unsafe;
        }
        for (int i = 0; i < codes; ++i) {
            reader.Get8();
        }
        state.defined[tableClass][tableId] = true;
        remaining -= 17 + codes;
    }
    // stb_image gives up on a segment whose tables overrun its length.
    return remaining == 0 ? Verdict::Continue : Verdict::ReaderStops;
}

// One SOS header, `reader` just past its marker: every table the scan decodes
// with must have been defined.
Verdict CheckScanHeader(Reader& reader, const StreamState& state) {
    const uint32_t start = reader.pos;
    reader.Get16();
    const int components = reader.Get8();
    if (components < 1 || components > 4) {
        return Verdict::ReaderStops;
    }
    int selectors[4] = {};
    for (int i = 0; i < components; ++i) {
        reader.Get8();  // component id
        selectors[i] = reader.Get8();
    }
    const int spectralStart = reader.Get8();
    reader.Get8();  // spectral end
    const int approximationHigh = reader.Get8() >> 4;
    // A baseline scan decodes DC and AC; a progressive scan decodes DC only
    // in a first DC pass and AC only in an AC pass.
    const bool usesDc = !state.progressive || (spectralStart == 0 && approximationHigh == 0);
    const bool usesAc = !state.progressive || spectralStart > 0;
    for (int i = 0; i < components; ++i) {
        const int dc = selectors[i] >> 4;
        const int ac = selectors[i] & 15;
        if (dc >= kTableIds || ac >= kTableIds) {
            return Verdict::ReaderStops;
        }
        if ((usesDc && !state.defined[0][dc]) || (usesAc && !state.defined[1][ac])) {
            return Verdict::Unsafe;
        }
    }
    reader.pos = start;  // the caller skips the header by its length
    return Verdict::Continue;
}

bool IsFrameHeader(uint8_t marker) {
    return marker == 0xC0 || marker == 0xC1 || marker == 0xC2;
}

// Markers stb_image reads as a length and a body it consumes in full.
bool HasLengthField(uint8_t marker) {
    return (marker >= 0xC0 && marker <= 0xCF && marker != kHuffmanTables && marker != 0xC8 &&
            marker != 0xCC) ||
           marker == kStartOfScan || marker == 0xDB || marker == 0xDC || marker == 0xDD ||
           (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

}  // namespace

bool JpegSafeForStbImage(const uint8_t* data, uint32_t size) {
    Reader reader{data, size, 0};
    // stb_image takes FF, any number of fill FFs, D8 as the start of a JPEG.
    if (size == 0 || data[0] != kMarkerPrefix) {
        return true;
    }
    while (reader.pos < size && data[reader.pos] == kMarkerPrefix) {
        ++reader.pos;
    }
    if (reader.pos >= size || data[reader.pos] != kStartOfImage) {
        return true;
    }
    ++reader.pos;

    // Every FF xx from here on may be taken for a marker: between segments
    // stb_image skips stray bytes, and in entropy-coded data it stops at the
    // first FF not followed by 00. Bytes in the body of a segment with a
    // length field are skipped, as stb_image skips or consumes them.
    StreamState state;
    while (reader.pos < size) {
        if (data[reader.pos] != kMarkerPrefix) {
            ++reader.pos;
            continue;
        }
        while (reader.pos < size && data[reader.pos] == kMarkerPrefix) {
            ++reader.pos;
        }
        if (reader.pos >= size) {
            break;
        }
        const uint8_t marker = data[reader.pos++];
        if (marker == kEndOfImage) {
            return true;
        }
        Verdict verdict = Verdict::Continue;
        if (marker == kHuffmanTables) {
            verdict = CheckHuffmanSegment(reader, state);
        } else if (IsFrameHeader(marker) && !state.frameSeen) {
            state.frameSeen = true;
            state.progressive = marker == 0xC2;
        } else if (marker == kStartOfScan) {
            verdict = CheckScanHeader(reader, state);
        }
        if (verdict == Verdict::Unsafe) {
            return false;
        }
        if (verdict == Verdict::ReaderStops) {
            return true;
        }
        if (marker != kHuffmanTables && HasLengthField(marker)) {
            const uint32_t start = reader.pos;
            const int length = reader.Get16();
            if (length < 2) {
                return true;  // stb_image stops at a malformed segment
            }
            reader.pos =
                uint64_t(start) + uint32_t(length) < size ? start + uint32_t(length) : size;
        }
    }
    return true;
}

}  // namespace hexar
