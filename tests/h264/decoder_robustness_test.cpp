// Broken payloads. Whatever a payload holds, the decoder must stay inside
// its buffers (run under ASan) and give its documented result: a payload it
// cannot use changes nothing; a row that no usable unit starts repeats the
// reference picture; a row whose unit breaks off comes out as far as it
// decoded, the rest of it repeating the reference; every other row decodes
// exactly as libavcodec decodes the intact stream.
//
// Rows are slices, so without the deblocking filter a damaged row cannot
// change any other row: those cases are checked row by row against
// libavcodec with its loop filter skipped. With the filter, the edge filter
// of a damaged row reaches into the row above it (3 luma lines, 1 chroma
// line) and, through the filters after it, anywhere below; there only the
// rows above the first damaged row are compared.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cabac_encoder.h"
#include "foundation/text_format.h"
#include "h264/annexb.h"
#include "h264/bit_reader.h"
#include "h264/bit_writer.h"
#include "h264/decoder.h"
#include "h264/stream_parameters.h"
#include "host/h264_stream_writer.h"
#include "host/scene.h"
#include "reference_decoder.h"

namespace hexar::h264 {
namespace {

using Planes = testing::DecodedPicture;
using qorvan::host::H264StreamSettings;
using qorvan::host::H264StreamWriter;

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kMbWidth = kWidth / 16;
constexpr int kMbHeight = kHeight / 16;
constexpr size_t kHeaderBytes = 6;

struct Oracle {
    Planes filtered;
    Planes unfiltered;
};

struct Stream {
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<bool> intra;
    std::vector<Oracle> oracle;
};

// An x264 stream of I and P pictures with motion: I P P I P P I P.
Stream MakeStream() {
    H264StreamSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.keyframeInterval = 3;
    settings.rateControl = H264StreamSettings::RateControl::ConstantQp;
    settings.quantiser = 30;
    settings.preset = "medium";
    std::string error;
    auto writer = H264StreamWriter::Create(settings, &error);
    EXPECT_TRUE(writer) << error;
    Stream stream;
    if (!writer) {
        return stream;
    }
    const qorvan::host::Scene scene(kWidth, kHeight);
    std::vector<std::vector<uint8_t>> accessUnits;
    for (int frame = 0; frame < 8; ++frame) {
        auto picture = writer->EncodeRgb(scene.Render(uint64_t(frame) * 4).data(), &error);
        EXPECT_TRUE(picture) << error;
        if (picture && !picture->payload.empty()) {
            stream.payloads.push_back(std::move(picture->payload));
            stream.intra.push_back(picture->intra);
            accessUnits.push_back(std::move(picture->annexB));
        }
    }
    const auto filtered = testing::DecodeWithLibavcodec(accessUnits, kWidth, kHeight);
    const auto unfiltered =
        testing::DecodeWithLibavcodec(accessUnits, kWidth, kHeight, /*skipLoopFilter=*/true);
    EXPECT_EQ(filtered.size(), stream.payloads.size());
    EXPECT_EQ(unfiltered.size(), stream.payloads.size());
    for (size_t i = 0; i < std::min(filtered.size(), unfiltered.size()); ++i) {
        stream.oracle.push_back({filtered[i], unfiltered[i]});
    }
    return stream;
}

const Stream& TestStream() {
    static const Stream stream = MakeStream();
    return stream;
}

// The picture cropped to `width` x `height`, as libavcodec's pictures are.
Planes Snapshot(const PictureView& picture, int width, int height) {
    Planes planes;
    const PlaneView* views[3] = {&picture.luma, &picture.cb, &picture.cr};
    for (int plane = 0; plane < 3; ++plane) {
        const int planeWidth = plane ? width / 2 : width;
        const int planeHeight = plane ? height / 2 : height;
        for (int y = 0; y < planeHeight; ++y) {
            const uint8_t* line = views[plane]->Row(y);
            planes.planes[plane].insert(planes.planes[plane].end(), line, line + planeWidth);
        }
    }
    return planes;
}

// A window of a picture: luma lines and columns, and the chroma lines and
// columns given separately.
struct Window {
    int lumaTop = 0;
    int lumaBottom = kHeight;
    int chromaTop = 0;
    int chromaBottom = kHeight / 2;
    int lumaLeft = 0;
    int lumaRight = kWidth;
};

Window RowWindow(int row, int lumaMarginTop = 0, int lumaMarginBottom = 0, int chromaMarginTop = 0,
                 int chromaMarginBottom = 0) {
    return {row * 16 + lumaMarginTop,
            row * 16 + 16 - lumaMarginBottom,
            row * 8 + chromaMarginTop,
            row * 8 + 8 - chromaMarginBottom,
            0,
            kWidth};
}

Window MacroblockWindow(int mbX, int mbY) {
    return {mbY * 16, mbY * 16 + 16, mbY * 8, mbY * 8 + 8, mbX * 16, mbX * 16 + 16};
}

// The first differing sample inside `window`, as text; empty when equal.
std::string FirstDifference(const Planes& ours, const Planes& expected, const Window& window,
                            int width = kWidth) {
    for (int plane = 0; plane < 3; ++plane) {
        const int planeWidth = plane ? width / 2 : width;
        const int top = plane ? window.chromaTop : window.lumaTop;
        const int bottom = plane ? window.chromaBottom : window.lumaBottom;
        const int left = plane ? window.lumaLeft / 2 : window.lumaLeft;
        const int right = plane ? window.lumaRight / 2 : window.lumaRight;
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                const size_t at = static_cast<size_t>(y * planeWidth + x);
                if (ours.planes[plane][at] != expected.planes[plane][at]) {
                    return FormatString("plane %d at (%d, %d) (macroblock %d, %d): %d, expected %d",
                                        plane, x, y, plane ? x / 8 : x / 16, plane ? y / 8 : y / 16,
                                        ours.planes[plane][at], expected.planes[plane][at]);
                }
            }
        }
    }
    return {};
}

// The packed output against the planes it was packed from.
std::string PackedDifference(const std::vector<uint8_t>& packed, const Planes& planes) {
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* pixel = &packed[static_cast<size_t>(y * kWidth + x) * 4];
            const size_t chroma = static_cast<size_t>((y / 2) * (kWidth / 2) + x / 2);
            const uint8_t expected[4] = {planes.planes[0][static_cast<size_t>(y * kWidth + x)],
                                         planes.planes[1][chroma], planes.planes[2][chroma], 255};
            if (!std::equal(expected, expected + 4, pixel)) {
                return FormatString("pixel (%d, %d)", x, y);
            }
        }
    }
    return {};
}

// ---- Taking payloads apart and putting them together.

struct PayloadParts {
    std::vector<uint8_t> header;
    std::vector<std::vector<uint8_t>> units;
};

PayloadParts Split(const std::vector<uint8_t>& payload) {
    PayloadParts parts;
    parts.header.assign(payload.begin(), payload.begin() + kHeaderBytes);
    parts.units = testing::PayloadUnits(payload);
    size_t covered = kHeaderBytes;
    for (const std::vector<uint8_t>& unit : parts.units) {
        covered += 4 + unit.size();
    }
    EXPECT_EQ(covered, payload.size());
    return parts;
}

std::vector<uint8_t> Join(const std::vector<uint8_t>& header,
                          const std::vector<std::vector<uint8_t>>& units) {
    std::vector<uint8_t> payload = header;
    for (const std::vector<uint8_t>& unit : units) {
        testing::AppendPayloadUnit(unit, payload);
    }
    return payload;
}

void PutLe32(uint32_t value, uint8_t* at) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Offset of unit `index`'s u32 byte count in a payload built by Join.
size_t UnitLengthOffset(const PayloadParts& parts, size_t index) {
    size_t offset = kHeaderBytes;
    for (size_t i = 0; i < index; ++i) {
        offset += 4 + parts.units[i].size();
    }
    return offset;
}

FixedSliceHeader HeaderOf(const std::vector<uint8_t>& unit, size_t* dataOffset = nullptr,
                          std::vector<uint8_t>* rbspOut = nullptr) {
    const std::vector<uint8_t> rbsp = RemoveEmulationPrevention(unit.data(), unit.size());
    size_t offset = 0;
    std::string error;
    const auto header = ParseFixedSliceHeader(rbsp.data(), rbsp.size(), &offset, &error);
    EXPECT_TRUE(header) << error;
    if (dataOffset) {
        *dataOffset = offset;
    }
    if (rbspOut) {
        *rbspOut = rbsp;
    }
    return header.value_or(FixedSliceHeader{});
}

// The unit with its fixed header changed and its slice data kept.
std::vector<uint8_t> WithHeader(const std::vector<uint8_t>& unit,
                                const std::function<void(FixedSliceHeader&)>& change) {
    size_t dataOffset = 0;
    std::vector<uint8_t> rbsp;
    FixedSliceHeader header = HeaderOf(unit, &dataOffset, &rbsp);
    change(header);
    return testing::MakeSliceUnit(
        header,
        std::vector<uint8_t>(rbsp.begin() + static_cast<ptrdiff_t>(dataOffset), rbsp.end()));
}

// The unit with its slice data changed by `damage` (given the unescaped
// slice data), escaped again.
std::vector<uint8_t> WithDamagedData(const std::vector<uint8_t>& unit,
                                     const std::function<void(std::vector<uint8_t>&)>& damage) {
    size_t dataOffset = 0;
    std::vector<uint8_t> rbsp;
    const FixedSliceHeader header = HeaderOf(unit, &dataOffset, &rbsp);
    std::vector<uint8_t> data(rbsp.begin() + static_cast<ptrdiff_t>(dataOffset), rbsp.end());
    damage(data);
    return testing::MakeSliceUnit(header, data);
}

// ---- The cases.

enum class Row {
    Exact,      // as the intact picture (or the case's own oracle)
    Repeated,   // the reference picture's row
    Prefix,     // decoded macroblocks as intact, then the reference's
    Unchecked,  // damaged: anything, as long as nothing breaks
};

struct BrokenCase {
    std::string name;
    size_t picture = 0;
    // Inserted before `picture`: the decoder must not change its picture,
    // and `picture` must then decode exactly. Otherwise the payload takes
    // `picture`'s place; from the next intra picture on all is exact again.
    bool inserted = false;
    std::vector<uint8_t> payload;
    std::vector<Row> rows;
    int minimumPrefix = 0;
    // What Exact rows show when not the stream's own picture.
    std::shared_ptr<Oracle> oracle;
};

std::vector<Row> AllRows(Row kind) {
    return std::vector<Row>(kMbHeight, kind);
}

std::vector<Row> RowsWith(std::initializer_list<std::pair<int, Row>> changes) {
    std::vector<Row> rows = AllRows(Row::Exact);
    for (const auto& [row, kind] : changes) {
        rows[static_cast<size_t>(row)] = kind;
    }
    return rows;
}

void ExpectRows(const BrokenCase& c, const Planes& after, const Planes& before,
                const Planes& expected, bool deblocked) {
    if (!deblocked) {
        for (int row = 0; row < kMbHeight; ++row) {
            SCOPED_TRACE(::testing::Message() << "row " << row);
            switch (c.rows[static_cast<size_t>(row)]) {
                case Row::Exact:
                    EXPECT_EQ(FirstDifference(after, expected, RowWindow(row)), "");
                    break;
                case Row::Repeated:
                    EXPECT_EQ(FirstDifference(after, before, RowWindow(row)), "")
                        << "against the reference";
                    break;
                case Row::Prefix: {
                    int decoded = 0;
                    while (decoded < kMbWidth &&
                           FirstDifference(after, expected, MacroblockWindow(decoded, row)) == "") {
                        ++decoded;
                    }
                    for (int x = decoded; x < kMbWidth; ++x) {
                        EXPECT_EQ(FirstDifference(after, before, MacroblockWindow(x, row)), "")
                            << "macroblock " << x << " after " << decoded
                            << " decoded ones, against the reference";
                    }
                    EXPECT_GE(decoded, c.minimumPrefix);
                    break;
                }
                case Row::Unchecked:
                    break;
            }
        }
        return;
    }
    const int firstDamaged = static_cast<int>(
        std::find_if(c.rows.begin(), c.rows.end(), [](Row r) { return r != Row::Exact; }) -
        c.rows.begin());
    for (int row = 0; row < firstDamaged; ++row) {
        const bool bordering = row == firstDamaged - 1;
        EXPECT_EQ(FirstDifference(after, expected,
                                  RowWindow(row, 0, bordering ? 3 : 0, 0, bordering ? 1 : 0)),
                  "")
            << "row " << row;
    }
    for (int row = 0; row < kMbHeight; ++row) {
        if (c.rows[static_cast<size_t>(row)] == Row::Repeated) {
            // Only its edges with decoded rows can be filtered.
            EXPECT_EQ(FirstDifference(after, before, RowWindow(row, 3, 3, 1, 1)), "")
                << "row " << row << " against the reference";
        }
    }
}

void ExpectDocumentedResult(const Stream& stream, const BrokenCase& c, DeblockingMode mode) {
    const bool deblocked = mode != DeblockingMode::None;
    SCOPED_TRACE(c.name + (deblocked ? " (deblocked)" : " (not deblocked)"));
    auto oracleOf = [&](const Oracle& o) -> const Planes& {
        return deblocked ? o.filtered : o.unfiltered;
    };
    const size_t count = stream.payloads.size();
    Decoder decoder(kWidth, kHeight);
    decoder.SetDeblockingMode(mode);
    for (size_t i = 0; i < c.picture; ++i) {
        decoder.DecodePicture(stream.payloads[i].data(), stream.payloads[i].size());
        ASSERT_EQ(FirstDifference(Snapshot(decoder.DecodedPicture(), kWidth, kHeight),
                                  oracleOf(stream.oracle[i]), Window{}),
                  "")
            << "intact picture " << i;
    }
    const Planes before = Snapshot(decoder.DecodedPicture(), kWidth, kHeight);
    // An exact-size heap copy: any read past the payload is an ASan error.
    std::unique_ptr<uint8_t[]> payload;
    if (!c.payload.empty()) {
        payload = std::make_unique<uint8_t[]>(c.payload.size());
        std::copy(c.payload.begin(), c.payload.end(), payload.get());
    }
    std::vector<uint8_t> packed(static_cast<size_t>(kWidth * kHeight * 4), 0);
    decoder.DecodeFrame(payload.get(), c.payload.size(), packed.data());
    const Planes after = Snapshot(decoder.DecodedPicture(), kWidth, kHeight);
    EXPECT_EQ(PackedDifference(packed, after), "") << "the output is not the decoded picture";

    size_t checkFrom = c.picture;
    size_t next = c.picture;
    if (c.inserted) {
        EXPECT_EQ(FirstDifference(after, before, Window{}), "") << "the picture changed";
    } else {
        ExpectRows(c, after, before,
                   c.oracle ? oracleOf(*c.oracle) : oracleOf(stream.oracle[c.picture]), deblocked);
        next = c.picture + 1;
        checkFrom = next;
        while (checkFrom < count && !stream.intra[checkFrom]) {
            ++checkFrom;
        }
    }
    for (size_t i = next; i < count; ++i) {
        decoder.DecodePicture(stream.payloads[i].data(), stream.payloads[i].size());
        if (i >= checkFrom) {
            EXPECT_EQ(FirstDifference(Snapshot(decoder.DecodedPicture(), kWidth, kHeight),
                                      oracleOf(stream.oracle[i]), Window{}),
                      "")
                << "picture " << i << " after the broken one";
        }
    }
}

struct StreamLayout {
    size_t firstPredicted = 0;  // a P picture right after the first I picture
    size_t laterIntra = 0;      // an I picture after P pictures, not the last picture
    size_t lastPredicted = 0;   // a P picture with an I picture after it
};

std::optional<StreamLayout> LayoutOf(const Stream& stream) {
    StreamLayout layout;
    const size_t count = stream.intra.size();
    if (count < 4 || !stream.intra[0] || stream.intra[1]) {
        return std::nullopt;
    }
    layout.firstPredicted = 1;
    for (size_t i = 2; i + 1 < count; ++i) {
        if (stream.intra[i] && !stream.intra[i - 1]) {
            layout.laterIntra = i;
            layout.lastPredicted = i - 1;
            return layout;
        }
    }
    return std::nullopt;
}

std::vector<BrokenCase> PayloadsThatChangeNothing(const Stream& stream, size_t picture) {
    const std::vector<uint8_t>& intact = stream.payloads[picture];
    const PayloadParts parts = Split(intact);
    std::vector<BrokenCase> cases;
    auto add = [&](std::string name, std::vector<uint8_t> payload) {
        BrokenCase c;
        c.name = FormatString("%s, before picture %zu", name.c_str(), picture);
        c.picture = picture;
        c.inserted = true;
        c.payload = std::move(payload);
        cases.push_back(std::move(c));
    };
    add("empty payload", {});
    add("shorter than the header", std::vector<uint8_t>(intact.begin(), intact.begin() + 5));
    add("header only", parts.header);
    {
        std::vector<uint8_t> payload = parts.header;
        payload.insert(payload.end(), {1, 0, 0});
        add("header and 3 stray bytes", payload);
    }
    auto withSize = [&](int width, int height) {
        std::vector<uint8_t> payload = intact;
        payload[0] = static_cast<uint8_t>(width);
        payload[1] = static_cast<uint8_t>(width >> 8);
        payload[2] = static_cast<uint8_t>(height);
        payload[3] = static_cast<uint8_t>(height >> 8);
        return payload;
    };
    add("another width", withSize(kWidth + 16, kHeight));
    add("another height", withSize(kWidth, kHeight - 16));
    add("size 0 x 0", withSize(0, 0));
    add("largest size", withSize(65535, 65535));
    auto withEveryUnit = [&](const std::function<std::vector<uint8_t>(size_t)>& make) {
        std::vector<std::vector<uint8_t>> units;
        for (size_t i = 0; i < parts.units.size(); ++i) {
            units.push_back(make(i));
        }
        return Join(parts.header, units);
    };
    add("every unit starts mid-row", withEveryUnit([&](size_t i) {
            return WithHeader(parts.units[i], [](FixedSliceHeader& h) { h.firstMbInSlice += 1; });
        }));
    add("every unit starts beyond the grid", withEveryUnit([&](size_t i) {
            return WithHeader(parts.units[i], [&](FixedSliceHeader& h) {
                h.firstMbInSlice += kMbWidth * kMbHeight;
            });
        }));
    add("every unit empty", withEveryUnit([](size_t) { return std::vector<uint8_t>{}; }));
    add("every slice type invalid", withEveryUnit([&](size_t i) {
            return WithHeader(parts.units[i], [](FixedSliceHeader& h) { h.sliceType = 2; });
        }));
    add("every slice QP out of range", withEveryUnit([&](size_t i) {
            return WithHeader(parts.units[i], [](FixedSliceHeader& h) { h.sliceQpDelta = 40; });
        }));
    add("every header cut short", withEveryUnit([](size_t) { return std::vector<uint8_t>{0x00}; }));
    add("every unit only ones", withEveryUnit([](size_t) {
            return std::vector<uint8_t>(64, 0xFF);  // first_mb 0, slice type 0, ...
        }));
    return cases;
}

std::vector<BrokenCase> PayloadsWithBrokenRows(const Stream& stream, const StreamLayout& layout) {
    std::vector<BrokenCase> cases;
    auto add = [&](std::string name, size_t picture, std::vector<uint8_t> payload,
                   std::vector<Row> rows, int minimumPrefix = 0,
                   std::shared_ptr<Oracle> oracle = nullptr) {
        BrokenCase c;
        c.name = FormatString("%s, picture %zu", name.c_str(), picture);
        c.picture = picture;
        c.payload = std::move(payload);
        c.rows = std::move(rows);
        c.minimumPrefix = minimumPrefix;
        c.oracle = std::move(oracle);
        cases.push_back(std::move(c));
    };
    const int last = kMbHeight - 1;
    for (size_t picture : {size_t{0}, layout.firstPredicted, layout.laterIntra}) {
        const std::vector<uint8_t>& intact = stream.payloads[picture];
        const PayloadParts parts = Split(intact);

        // Unit byte counts that run past the payload are cut at its end.
        {
            std::vector<uint8_t> payload = intact;
            const size_t at = UnitLengthOffset(parts, last);
            PutLe32(static_cast<uint32_t>(parts.units[last].size() + 1000), &payload[at]);
            add("last unit's byte count runs past the payload", picture, payload,
                AllRows(Row::Exact));
        }
        {
            // Row 4's unit swallows the units after it.
            std::vector<uint8_t> payload = intact;
            PutLe32(0xFFFFFFFFu, &payload[UnitLengthOffset(parts, 4)]);
            add("a middle unit's byte count runs past the payload", picture, payload,
                RowsWith({{5, Row::Repeated},
                          {6, Row::Repeated},
                          {7, Row::Repeated},
                          {8, Row::Repeated}}));
        }
        {
            std::vector<uint8_t> payload(
                intact.begin(),
                intact.end() - static_cast<ptrdiff_t>(parts.units[last].size() / 3));
            add("payload cut inside the last unit", picture, payload,
                RowsWith({{last, Row::Prefix}}), 1);
        }
        {
            const size_t cut = UnitLengthOffset(parts, 3) + 4 + parts.units[3].size() * 3 / 4;
            add("payload cut inside a middle unit", picture,
                std::vector<uint8_t>(intact.begin(), intact.begin() + static_cast<ptrdiff_t>(cut)),
                RowsWith({{3, Row::Prefix},
                          {4, Row::Repeated},
                          {5, Row::Repeated},
                          {6, Row::Repeated},
                          {7, Row::Repeated},
                          {8, Row::Repeated}}),
                1);
        }
        {
            // A unit's own byte count too short: the rest of it is read as
            // further units, which may claim the rows after it.
            std::vector<uint8_t> payload = intact;
            PutLe32(static_cast<uint32_t>(parts.units[2].size() / 2),
                    &payload[UnitLengthOffset(parts, 2)]);
            std::vector<Row> rows = AllRows(Row::Unchecked);
            rows[0] = rows[1] = Row::Exact;
            add("a unit's byte count too short", picture, payload, rows);
        }
        {
            std::vector<std::vector<uint8_t>> units = parts.units;
            units.insert(units.begin() + 5, std::vector<uint8_t>{});
            units.push_back({});
            add("empty units between the others", picture, Join(parts.header, units),
                AllRows(Row::Exact));
        }
        {
            std::vector<uint8_t> payload = intact;
            payload.insert(payload.end(), {0xAB, 0xCD, 0xEF});
            add("stray bytes after the last unit", picture, payload, AllRows(Row::Exact));
        }
        {
            std::vector<std::vector<uint8_t>> units(parts.units.rbegin(), parts.units.rend());
            add("units in reverse order", picture, Join(parts.header, units), AllRows(Row::Exact));
        }

        // Units over 64,000 bytes: the decoder takes their first 64,000.
        for (uint8_t padding : {uint8_t{0x00}, uint8_t{0x5A}}) {
            std::vector<std::vector<uint8_t>> units = parts.units;
            units[3].resize(70000, padding);
            add(FormatString("unit padded with 0x%02X past 64,000 bytes", padding), picture,
                Join(parts.header, units), AllRows(Row::Exact));
        }
        {
            std::vector<std::vector<uint8_t>> units = parts.units;
            std::mt19937 rng(static_cast<uint32_t>(picture));
            units[6] = WithDamagedData(units[6], [&](std::vector<uint8_t>& data) {
                data.resize(100000);
                for (uint8_t& byte : data) {
                    byte = static_cast<uint8_t>(rng());
                }
            });
            add("garbage unit of 100,000 bytes", picture, Join(parts.header, units),
                RowsWith({{6, Row::Unchecked}}));
        }

        // Two units for one row: the first one counts.
        {
            std::vector<std::vector<uint8_t>> units = parts.units;
            units.push_back(parts.units[2]);
            units.push_back(stream.payloads.size() > picture + 1
                                ? Split(stream.payloads[picture + 1]).units[5]
                                : parts.units[5]);
            add("a row's unit again after the others", picture, Join(parts.header, units),
                AllRows(Row::Exact));
        }

        // Units that start elsewhere than at a row's first macroblock are
        // dropped; their row repeats the reference picture.
        {
            std::vector<std::vector<uint8_t>> units = parts.units;
            units[2] = WithHeader(units[2], [](FixedSliceHeader& h) { h.firstMbInSlice += 5; });
            add("a unit starting mid-row", picture, Join(parts.header, units),
                RowsWith({{2, Row::Repeated}}));
        }
        {
            std::vector<std::vector<uint8_t>> units = parts.units;
            units.erase(units.begin() + 5);
            units.erase(units.begin() + 2);
            add("rows 2 and 5 missing", picture, Join(parts.header, units),
                RowsWith({{2, Row::Repeated}, {5, Row::Repeated}}));
        }
        {
            std::vector<std::vector<uint8_t>> units = parts.units;
            units[0] = WithHeader(units[0], [](FixedSliceHeader& h) { h.sliceType = 9; });
            units[last] = {0x80};  // first_mb 0 and nothing more
            add("rows 0 and 8 with broken headers", picture, Join(parts.header, units),
                RowsWith({{0, Row::Repeated}, {last, Row::Repeated}}));
        }
    }

    // A row taken from another intra picture, ahead of the picture's own
    // unit for that row, replaces it: the result is the valid picture with
    // that row exchanged.
    {
        const size_t picture = layout.laterIntra;
        const PayloadParts parts = Split(stream.payloads[picture]);
        const FixedSliceHeader own = HeaderOf(parts.units[2]);
        const std::vector<uint8_t> foreign =
            WithHeader(Split(stream.payloads[0]).units[2], [&](FixedSliceHeader& h) {
                h.frameNum = own.frameNum;
                h.idrPicId = own.idrPicId;
                h.picOrderCntLsb = own.picOrderCntLsb;
            });
        std::vector<std::vector<uint8_t>> exchanged = parts.units;
        exchanged[2] = foreign;
        const std::vector<uint8_t> valid = Join(parts.header, exchanged);
        std::vector<uint8_t> annexB;
        std::string error;
        EXPECT_TRUE(AppendPayloadAsAnnexB(valid.data(), valid.size(), annexB, &error)) << error;
        auto oracle = std::make_shared<Oracle>();
        const auto filtered = testing::DecodeWithLibavcodec({annexB}, kWidth, kHeight);
        const auto unfiltered =
            testing::DecodeWithLibavcodec({annexB}, kWidth, kHeight, /*skipLoopFilter=*/true);
        if (filtered.size() == 1 && unfiltered.size() == 1) {
            oracle->filtered = filtered[0];
            oracle->unfiltered = unfiltered[0];
            EXPECT_NE(FirstDifference(oracle->unfiltered, stream.oracle[picture].unfiltered,
                                      RowWindow(2)),
                      "")
                << "the exchanged row must differ";
            std::vector<std::vector<uint8_t>> units = parts.units;
            units.insert(units.begin(), foreign);
            add("another picture's unit for row 2 first", picture, Join(parts.header, units),
                AllRows(Row::Exact), 0, oracle);
        } else {
            ADD_FAILURE() << "libavcodec did not decode the exchanged picture";
        }
    }

    // A P slice among I slices: decoded as P against the reference; no
    // oracle for that row, but the others are unaffected.
    {
        const size_t picture = layout.laterIntra;
        std::vector<std::vector<uint8_t>> units = Split(stream.payloads[picture]).units;
        units[4] = Split(stream.payloads[picture + 1]).units[4];
        add("a P slice in an I picture", picture,
            Join(Split(stream.payloads[picture]).header, units), RowsWith({{4, Row::Unchecked}}));
    }
    return cases;
}

// Corrupt CABAC data: bytes changed inside one row's slice data.
std::vector<BrokenCase> PayloadsWithCorruptSliceData(const Stream& stream,
                                                     const StreamLayout& layout) {
    struct Damage {
        const char* name;
        std::function<void(std::vector<uint8_t>&, std::mt19937&)> apply;
    };
    const Damage damages[] = {
        {"one byte flipped in the middle",
         [](std::vector<uint8_t>& d, std::mt19937&) { d[d.size() / 2] ^= 0x55; }},
        {"three bytes flipped a third in",
         [](std::vector<uint8_t>& d, std::mt19937& rng) {
             for (size_t i = 0; i < 3; ++i) {
                 d[d.size() / 3 + i] ^= static_cast<uint8_t>(1 + rng() % 255);
             }
         }},
        {"random bytes from 40% on",
         [](std::vector<uint8_t>& d, std::mt19937& rng) {
             for (size_t i = d.size() * 2 / 5; i < d.size(); ++i) {
                 d[i] = static_cast<uint8_t>(rng());
             }
         }},
        {"zeros from the middle on",
         [](std::vector<uint8_t>& d, std::mt19937&) {
             std::fill(d.begin() + static_cast<ptrdiff_t>(d.size() / 2), d.end(), 0x00);
         }},
        {"ones from the middle on",
         [](std::vector<uint8_t>& d, std::mt19937&) {
             std::fill(d.begin() + static_cast<ptrdiff_t>(d.size() / 2), d.end(), 0xFF);
         }},
        {"first byte flipped", [](std::vector<uint8_t>& d, std::mt19937&) { d[0] ^= 0xFF; }},
    };
    std::vector<BrokenCase> cases;
    uint32_t seed = 1;
    for (size_t picture : {size_t{0}, layout.firstPredicted, layout.lastPredicted,
                           layout.laterIntra, stream.payloads.size() - 1}) {
        const PayloadParts parts = Split(stream.payloads[picture]);
        for (int row : {0, 4, kMbHeight - 1}) {
            for (const Damage& damage : damages) {
                std::mt19937 rng(seed++);
                std::vector<std::vector<uint8_t>> units = parts.units;
                units[static_cast<size_t>(row)] =
                    WithDamagedData(units[static_cast<size_t>(row)],
                                    [&](std::vector<uint8_t>& data) { damage.apply(data, rng); });
                BrokenCase c;
                c.name = FormatString("%s, picture %zu row %d", damage.name, picture, row);
                c.picture = picture;
                c.payload = Join(parts.header, units);
                c.rows = RowsWith({{row, Row::Unchecked}});
                cases.push_back(std::move(c));
            }
        }
    }
    return cases;
}

class H264DecoderRobustness : public ::testing::Test {
protected:
    void SetUp() override {
        const Stream& stream = TestStream();
        ASSERT_GE(stream.payloads.size(), 4u);
        ASSERT_EQ(stream.oracle.size(), stream.payloads.size());
        layout_ = LayoutOf(stream);
        ASSERT_TRUE(layout_) << "the stream needs an I picture after P pictures";
    }

    void RunAll(const std::vector<BrokenCase>& cases) {
        for (const BrokenCase& c : cases) {
            for (DeblockingMode mode : {DeblockingMode::None, DeblockingMode::Reference}) {
                ExpectDocumentedResult(TestStream(), c, mode);
            }
        }
    }

    std::optional<StreamLayout> layout_;
};

TEST_F(H264DecoderRobustness, PayloadsWithoutUsableUnitsChangeNothing) {
    RunAll(PayloadsThatChangeNothing(TestStream(), 0));
    RunAll(PayloadsThatChangeNothing(TestStream(), layout_->firstPredicted));
}

TEST_F(H264DecoderRobustness, BrokenUnitsAffectOnlyTheirRows) {
    RunAll(PayloadsWithBrokenRows(TestStream(), *layout_));
}

TEST_F(H264DecoderRobustness, CorruptSliceDataAffectsOnlyItsRow) {
    RunAll(PayloadsWithCorruptSliceData(TestStream(), *layout_));
}

// Bytes changed anywhere, byte counts and headers included: nothing to
// check but that the decoder stays in its buffers and keeps decoding.
TEST_F(H264DecoderRobustness, RandomDamageNeverBreaksTheDecoder) {
    const Stream& stream = TestStream();
    std::mt19937 rng(2024);
    Decoder decoder(kWidth, kHeight);
    std::vector<uint8_t> packed(static_cast<size_t>(kWidth * kHeight * 4));
    for (int round = 0; round < 300; ++round) {
        const std::vector<uint8_t>& intact = stream.payloads[rng() % stream.payloads.size()];
        std::vector<uint8_t> damaged = intact;
        const int changes = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < changes; ++i) {
            damaged[kHeaderBytes + rng() % (damaged.size() - kHeaderBytes)] =
                static_cast<uint8_t>(rng());
        }
        if (rng() % 4 == 0) {
            damaged.resize(kHeaderBytes + rng() % (damaged.size() - kHeaderBytes));
        }
        auto payload = std::make_unique<uint8_t[]>(damaged.size());
        std::copy(damaged.begin(), damaged.end(), payload.get());
        decoder.SetDeblockingMode(round % 4 == 0 ? DeblockingMode::Normal
                                                 : DeblockingMode::Reference);
        decoder.DecodeFrame(payload.get(), damaged.size(), packed.data());
    }
    // Still decodes an intact stream exactly.
    decoder.SetDeblockingMode(DeblockingMode::Reference);
    for (size_t i = 0; i < stream.payloads.size(); ++i) {
        decoder.DecodePicture(stream.payloads[i].data(), stream.payloads[i].size());
        EXPECT_EQ(FirstDifference(Snapshot(decoder.DecodedPicture(), kWidth, kHeight),
                                  stream.oracle[i].filtered, Window{}),
                  "")
            << "picture " << i;
    }
}

// ---- Streams made with the test's CABAC encoder.

// An intra slice of I_PCM macroblocks only; `samples(x)` gives macroblock
// x's 384 samples. `pcmOffsets` receives where each macroblock's samples
// start in the escaped unit.
std::vector<uint8_t> PcmRowUnit(int row, int mbWidth,
                                const std::function<std::vector<uint8_t>(int)>& samples,
                                std::vector<size_t>* pcmOffsets = nullptr,
                                size_t* rbspSize = nullptr) {
    testing::CabacSliceDataWriter writer(CabacSliceKind::Intra, kPicInitQp);
    std::vector<size_t> offsets;
    for (int x = 0; x < mbWidth; ++x) {
        if (x > 0) {
            writer.Terminate(0);  // end_of_slice_flag
        }
        // mb_type bin 0 (not I_NxN), ctxIdxInc 1 with a left neighbour that
        // is not I_NxN; the terminating bin 1 of I_PCM comes with Pcm().
        writer.Decision(3 + (x > 0 ? 1 : 0), 1);
        const std::vector<uint8_t> mb = samples(x);
        offsets.push_back(writer.Pcm(mb.data(), mb.size()).byteOffset);
    }
    FixedSliceHeader header;
    header.firstMbInSlice = static_cast<uint32_t>(row * mbWidth);
    header.sliceType = kFixedSliceTypeI;
    BitWriter headerWriter;
    WriteFixedSliceHeader(header, headerWriter);
    const size_t headerBytes = headerWriter.Bytes().size();
    const std::vector<uint8_t> data = writer.Finish();
    if (pcmOffsets) {
        for (size_t offset : offsets) {
            pcmOffsets->push_back(headerBytes + offset);
        }
    }
    if (rbspSize) {
        *rbspSize = headerBytes + data.size();
    }
    return testing::MakeSliceUnit(header, data);
}

// A row of 240 I_PCM macroblocks takes over 92,000 bytes: the decoder reads
// the unit's first 64,000, decodes the macroblocks that lie in them, and the
// rest of the row repeats the reference picture.
TEST(H264DecoderRobustnessPcm, UnitOver64000BytesDecodesItsFirst64000) {
    constexpr int kWideMbWidth = 240;
    constexpr int kWideWidth = kWideMbWidth * 16;
    std::mt19937 rng(5);
    std::vector<std::vector<uint8_t>> samples;
    for (int x = 0; x < kWideMbWidth; ++x) {
        std::vector<uint8_t> mb(384);
        for (uint8_t& sample : mb) {
            sample = static_cast<uint8_t>(1 + rng() % 255);  // no zero bytes to escape
        }
        samples.push_back(std::move(mb));
    }
    std::vector<size_t> offsets;
    size_t rbspSize = 0;
    const std::vector<uint8_t> unit = PcmRowUnit(
        0, kWideMbWidth, [&](int x) { return samples[static_cast<size_t>(x)]; }, &offsets,
        &rbspSize);
    ASSERT_EQ(unit.size(), rbspSize) << "pick samples that need no emulation prevention";
    ASSERT_GT(unit.size(), kMaxSliceUnitBytes);
    std::vector<uint8_t> payload = testing::MakePayloadHeader(kWideWidth, 16, 1);
    testing::AppendPayloadUnit(unit, payload);

    Decoder decoder(kWideWidth, 16);
    const Planes before = Snapshot(decoder.DecodedPicture(), kWideWidth, 16);
    decoder.DecodePicture(payload.data(), payload.size());
    const Planes after = Snapshot(decoder.DecodedPicture(), kWideWidth, 16);

    int decoded = 0;
    auto samplesIntact = [&](int x) {
        const std::vector<uint8_t>& mb = samples[static_cast<size_t>(x)];
        for (int i = 0; i < 256; ++i) {
            if (after.planes[0][static_cast<size_t>((i / 16) * kWideWidth + x * 16 + i % 16)] !=
                mb[static_cast<size_t>(i)]) {
                return false;
            }
        }
        for (int i = 0; i < 128; ++i) {
            const int j = i % 64;
            if (after.planes[1 + i / 64][static_cast<size_t>((j / 8) * (kWideWidth / 2) + x * 8 +
                                                             j % 8)] != mb[256 + size_t(i)]) {
                return false;
            }
        }
        return true;
    };
    while (decoded < kWideMbWidth && samplesIntact(decoded)) {
        ++decoded;
    }
    for (int x = decoded; x < kWideMbWidth; ++x) {
        Window window{0, 16, 0, 8, x * 16, x * 16 + 16};
        EXPECT_EQ(FirstDifference(after, before, window, kWideWidth), "")
            << "macroblock " << x << " after " << decoded << " decoded ones";
    }
    // Every macroblock whose samples and the few bins after them lie in the
    // first 64,000 bytes decodes; none whose samples do not.
    const auto within = [&](size_t margin) {
        return static_cast<int>(std::count_if(offsets.begin(), offsets.end(), [&](size_t offset) {
            return offset + 384 + margin <= kMaxSliceUnitBytes;
        }));
    };
    EXPECT_GE(decoded, within(4));
    EXPECT_LE(decoded, within(0));
    EXPECT_LT(decoded, kWideMbWidth);
}

// A P picture before any I picture predicts from the black picture the
// decoder starts with: it decodes as libavcodec decodes it after an I
// picture of black I_PCM macroblocks.
TEST_F(H264DecoderRobustness, PredictedPictureBeforeAnyIntraPicture) {
    const Stream& stream = TestStream();
    std::vector<uint8_t> black = testing::MakePayloadHeader(kWidth, kHeight, 1);
    for (int row = 0; row < kMbHeight; ++row) {
        testing::AppendPayloadUnit(PcmRowUnit(row, kMbWidth,
                                              [](int) {
                                                  std::vector<uint8_t> mb(384, 0);
                                                  std::fill(mb.begin() + 256, mb.end(), 128);
                                                  return mb;
                                              }),
                                   black);
    }
    std::vector<std::vector<uint8_t>> accessUnits(1);
    std::string error;
    ASSERT_TRUE(AppendPayloadAsAnnexB(black.data(), black.size(), accessUnits[0], &error)) << error;
    for (size_t i = 1; i < stream.payloads.size(); ++i) {
        accessUnits.emplace_back();
        ASSERT_TRUE(AppendPayloadAsAnnexB(stream.payloads[i].data(), stream.payloads[i].size(),
                                          accessUnits.back(), &error))
            << error;
    }
    const auto expected = testing::DecodeWithLibavcodec(accessUnits, kWidth, kHeight);
    ASSERT_EQ(expected.size(), stream.payloads.size());
    for (int plane = 0; plane < 3; ++plane) {
        const auto [low, high] =
            std::minmax_element(expected[0].planes[plane].begin(), expected[0].planes[plane].end());
        ASSERT_EQ(*low, plane ? 128 : 0);
        ASSERT_EQ(*high, plane ? 128 : 0);
    }

    Decoder decoder(kWidth, kHeight);
    for (size_t i = 1; i < stream.payloads.size(); ++i) {
        decoder.DecodePicture(stream.payloads[i].data(), stream.payloads[i].size());
        EXPECT_EQ(FirstDifference(Snapshot(decoder.DecodedPicture(), kWidth, kHeight), expected[i],
                                  Window{}),
                  "")
            << "picture " << i;
    }
}

}  // namespace
}  // namespace hexar::h264
