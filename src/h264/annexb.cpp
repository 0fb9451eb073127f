/*
 * Rebuilds an H.264 frame payload as Annex B NAL units. Each length-prefixed unit is unescaped,
 * its fixed slice header is parsed and checked, and it is written out again as a start code, the
 * NAL header byte, an ordinary slice header and the unchanged slice data, with escaping added
 * back. The first slice decides whether the picture is IDR, and SPS and PPS are placed before an
 * IDR picture. All output collects in a local buffer that is appended to `out` only on success.
 * SplitAnnexBNalUnits works the other way, cutting an Annex B stream into units at its start
 * codes.
 */
#include "h264/annexb.h"

#include <optional>

#include "foundation/text_format.h"
#include "h264/bit_reader.h"
#include "h264/bit_writer.h"
#include "h264/slice_header.h"
#include "h264/stream_parameters.h"

namespace hexar::h264 {

namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

uint32_t ReadLe16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t ReadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void AppendNalUnit(const std::vector<uint8_t>& nal, std::vector<uint8_t>& out) {
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
    out.insert(out.end(), nal.begin(), nal.end());
}

bool Fail(std::string* error, const std::string& text) {
    if (error) {
        *error = text;
    }
    return false;
}

}  // namespace

bool AppendPayloadAsAnnexB(const uint8_t* payload, size_t size, std::vector<uint8_t>& out,
                           std::string* error) {
    // Width and height are the first two little-endian u16 values; the third u16 of the header is
    // skipped and never read here.
    constexpr size_t kHeaderSize = 6;
    if (size < kHeaderSize) {
        return Fail(error, "payload shorter than its header");
    }
    const uint32_t width = ReadLe16(payload);
    const uint32_t height = ReadLe16(payload + 2);
    if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) {
        return Fail(error, FormatString("payload picture size %ux%u", width, height));
    }
    // No slice may start at or past this count of macroblocks.
    const uint32_t mbCount = MacroblocksFor(width) * MacroblocksFor(height);

    std::vector<uint8_t> picture;
    // Stays empty until the first slice is seen, which is also how a payload without slices is
    // detected.
    std::optional<bool> idr;
    std::vector<uint8_t> rbsp;
    size_t offset = kHeaderSize;
    while (offset < size) {
        if (size - offset < 4) {
            return Fail(error, "truncated unit length");
        }
        const uint32_t unitSize = ReadLe32(payload + offset);
        offset += 4;
        // Compares against the bytes remaining rather than adding to offset, so a huge unitSize
        // cannot wrap the sum.
        if (unitSize > size - offset) {
            return Fail(error, "unit longer than the payload");
        }
        const uint8_t* unit = payload + offset;
        offset += unitSize;

        // Unescaping never makes a unit longer, so `size` bytes are enough; the vector is then cut
        // down to the count actually written.
        rbsp.resize(unitSize);
        rbsp.resize(RemoveEmulationPrevention(unit, unitSize, rbsp.data()));
        size_t dataOffset = 0;
        const std::optional<FixedSliceHeader> header =
            ParseFixedSliceHeader(rbsp.data(), rbsp.size(), &dataOffset, error);
        if (!header) {
            return false;
        }
        if (header->firstMbInSlice >= mbCount) {
            return Fail(error, FormatString("slice starts at macroblock %u of %u",
                                            header->firstMbInSlice, mbCount));
        }
        if (!idr) {
            idr = header->IsIntra();
            if (*idr) {
                AppendNalUnit(WriteSequenceParameterSet(width, height), picture);
                AppendNalUnit(WritePictureParameterSet(), picture);
            }
        } else if (*idr && !header->IsIntra()) {
            return Fail(error, "predicted slice in an intra picture");
        }
        BitWriter writer;
        WriteOrdinarySliceHeader(*header, *idr, writer);
        // WriteBytes requires a byte-aligned writer, so the ordinary slice header must end on a
        // byte boundary.
        writer.WriteBytes(rbsp.data() + dataOffset, rbsp.size() - dataOffset);
        picture.insert(picture.end(), std::begin(kStartCode), std::end(kStartCode));
        // The NAL header byte goes out as it is; the rest is escaped.
        const std::vector<uint8_t>& bytes = writer.Bytes();
        picture.push_back(bytes[0]);
        // The escape state starts fresh after the header byte, which is never zero, as
        // AppendWithEmulationPrevention assumes.
        AppendWithEmulationPrevention(bytes.data() + 1, bytes.size() - 1, picture);
    }
    if (!idr) {
        return Fail(error, "payload without slices");
    }
    // `out` is touched only here, so any failure above leaves it as it was.
    out.insert(out.end(), picture.begin(), picture.end());
    return true;
}

std::vector<std::span<const uint8_t>> SplitAnnexBNalUnits(const uint8_t* data, size_t size) {
    std::vector<std::span<const uint8_t>> units;
    // Offsets just past each 00 00 01.
    std::vector<size_t> starts;
    // Searching for 00 00 01 also catches four-byte start codes, since 00 00 00 01 ends in the
    // same three bytes.
    for (size_t i = 2; i < size; ++i) {
        if (data[i] == 1 && data[i - 1] == 0 && data[i - 2] == 0) {
            starts.push_back(i + 1);
        }
    }
    for (size_t k = 0; k < starts.size(); ++k) {
        // A unit ends three bytes before the next unit's start, at the 00 00 01. For 00 00 00 01
        // 67 AA 00 00 01 68 the starts are 4 and 9, so the first unit is bytes 4..5 (67 AA) and
        // the second is 68.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : size;
        while (end > starts[k] && data[end - 1] == 0) {
            --end;
        }
        // A start code followed straight away by another start code, or by zeros alone, gives no
        // unit.
        if (end > starts[k]) {
            units.emplace_back(data + starts[k], end - starts[k]);
        }
    }
    return units;
}

}  // namespace hexar::h264
