// The entropy decoder's builds (baseline and BMI2) must turn every unit,
// intact or damaged, into the same macroblock records.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cabac_encoder.h"
#include "foundation/text_format.h"
#include "h264/macroblock_record.h"
#include "h264/slice_entropy_decoder.h"
#include "host/h264_stream_writer.h"
#include "host/scene.h"

namespace hexar::h264 {
namespace {

using qorvan::host::H264StreamSettings;
using qorvan::host::H264StreamWriter;

// Encodes short I/P streams at several quantisers, splits them into units, and feeds each unit,
// intact or randomly damaged, to both the plain and the BMI2 decoder build. A test fails on the
// first difference in macroblock count, slice type or record bytes. EncodeUnits supplies the
// units, DecodeWith runs one build on one unit into a zeroed row, and the fixture's
// ExpectSameRecords compares the two results. ExpectSameRecords also counts comparisons and
// decoded macroblocks for the tests' closing checks. SetUp skips every test on a processor without
// BMI2, so both decoders exist whenever a test body runs.
constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 192;
// 320 / 16 = 20 macroblocks per row, the length of every decoded row and of the comparison loop.
constexpr int kMbWidth = kWidth / 16;

// Every unit of a stream of I and P pictures at quantiser `qp`.
std::vector<std::vector<uint8_t>> EncodeUnits(int qp, int sceneStep) {
    H264StreamSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.keyframeInterval = 6;
    settings.rateControl = H264StreamSettings::RateControl::ConstantQp;
    settings.quantiser = qp;
    settings.preset = "medium";
    settings.threads = 1;
    std::string error;
    auto writer = H264StreamWriter::Create(settings, &error);
    EXPECT_TRUE(writer) << error;
    std::vector<std::vector<uint8_t>> units;
    if (!writer) {
        return units;
    }
    const qorvan::host::Scene scene(kWidth, kHeight);
    auto keep = [&](const std::optional<qorvan::host::H264EncodedPicture>& picture) {
        if (picture) {
            for (auto& unit : testing::PayloadUnits(picture->payload)) {
                units.push_back(std::move(unit));
            }
        }
    };
    // Frame f renders the scene at time f * sceneStep, so a larger step means more change between
    // consecutive pictures.
    for (int frame = 0; frame < 8; ++frame) {
        keep(writer->EncodeRgb(scene.Render(uint64_t(frame * sceneStep)).data(), &error));
    }
    // Collects whatever pictures Flush still returns; an empty result adds no units.
    for (int flush = 0; flush < 8; ++flush) {
        keep(writer->Flush(&error));
    }
    return units;
}

struct Decoded {
    int count = 0;
    bool intra = false;
    std::vector<MacroblockRecord> row;
};

// IsIntraSlice is read right after DecodeRow, so it describes the same unit as the returned count
// and records.
Decoded DecodeWith(SliceEntropyDecoder& decoder, const std::vector<uint8_t>& unit) {
    Decoded decoded;
    // Zeroed alike, so bytes the decoder leaves alone compare equal too.
    decoded.row.resize(kMbWidth);
    std::memset(static_cast<void*>(decoded.row.data()), 0,
                decoded.row.size() * sizeof(MacroblockRecord));
    decoded.count = decoder.DecodeRow(unit.data(), unit.size(), decoded.row.data(), kMbWidth);
    decoded.intra = decoder.IsIntraSlice();
    return decoded;
}

// The first macroblock whose record differs, or -1.
int FirstDifferentRecord(const Decoded& a, const Decoded& b) {
    for (int x = 0; x < kMbWidth; ++x) {
        // Raw byte comparison, so it depends on DecodeWith zeroing both rows to keep untouched
        // bytes from differing by chance.
        if (std::memcmp(&a.row[x], &b.row[x], sizeof(MacroblockRecord)) != 0) {
            return x;
        }
    }
    return -1;
}

class EntropyDecoderBuilds : public ::testing::Test {
protected:
    // A missing plain build is a hard failure, but a missing BMI2 build skips, so test bodies can
    // always dereference both decoders.
    void SetUp() override {
        plain_ = PlainEntropyDecoderBuild().make();
        ASSERT_NE(plain_, nullptr);
        const SliceEntropyDecoderBuild* bmi2 = Bmi2EntropyDecoderBuild();
        if (bmi2 == nullptr) {
            GTEST_SKIP() << "this processor has no BMI2";
        }
        bmi2_ = bmi2->make();
    }

    // Both builds decode `unit`; any difference fails with `what`.
    void ExpectSameRecords(const std::vector<uint8_t>& unit, const std::string& what) {
        const Decoded plain = DecodeWith(*plain_, unit);
        const Decoded bmi2 = DecodeWith(*bmi2_, unit);
        // A failed ASSERT returns only from this helper, so the counters below are not advanced;
        // the tests' final count checks detect that.
        ASSERT_EQ(plain.count, bmi2.count) << what;
        ASSERT_EQ(plain.intra, bmi2.intra) << what;
        ASSERT_EQ(FirstDifferentRecord(plain, bmi2), -1) << what;
        ++compared_;
        decodedMacroblocks_ += plain.count;
    }

    std::unique_ptr<SliceEntropyDecoder> plain_;
    std::unique_ptr<SliceEntropyDecoder> bmi2_;
    int compared_ = 0;
    int decodedMacroblocks_ = 0;
};

TEST_F(EntropyDecoderBuilds, TheBmi2BuildIsChosenWhereItRuns) {
    // Runs only where BMI2 exists, because SetUp skips elsewhere; there the active build must be
    // the BMI2 one, compared by address.
    EXPECT_EQ(&ActiveEntropyDecoderBuild(), Bmi2EntropyDecoderBuild());
}

TEST_F(EntropyDecoderBuilds, GiveTheSameRecordsForEveryUnit) {
    // Fine quantisers bring large levels (their Exp-Golomb escapes), coarse
    // ones skipped macroblocks; fast motion brings large vector differences.
    struct Case {
        int qp;
        int sceneStep;
    };
    for (const Case c : {Case{4, 1}, Case{18, 8}, Case{30, 2}, Case{44, 16}}) {
        const auto units = EncodeUnits(c.qp, c.sceneStep);
        ASSERT_FALSE(units.empty());
        for (size_t i = 0; i < units.size(); ++i) {
            ExpectSameRecords(units[i], FormatString("qp %d, unit %zu", c.qp, i));
        }
    }
    // The bound is 4 cases * 8 frames * 20 macroblocks = 640, so the comparisons covered real
    // macroblock data rather than units that decoded nothing.
    EXPECT_GT(decodedMacroblocks_, 4 * 8 * kMbWidth);
}

TEST_F(EntropyDecoderBuilds, GiveTheSameRecordsForDamagedUnits) {
    const auto units = EncodeUnits(24, 4);
    ASSERT_FALSE(units.empty());
    // Fixed seed, so a failing trial number reproduces the same damage.
    std::mt19937 random(7);
    for (int trial = 0; trial < 2000; ++trial) {
        std::vector<uint8_t> unit = units[random() % units.size()];
        // The fixed header stays intact in most trials, so the damage reaches
        // the macroblocks.
        const size_t first = std::min<size_t>(unit.size(), trial % 8 == 0 ? 0 : 4);
        switch (trial % 3) {
            case 0:  // bytes overwritten
                for (int k = 0; k < 3 && first < unit.size(); ++k) {
                    // Three random positions in [first, size) get random bytes; a position may be
                    // hit twice.
                    unit[first + random() % (unit.size() - first)] = uint8_t(random());
                }
                break;
            case 1:  // cut short
                // The new length lies in [first, size], so the cut may also keep the unit whole.
                unit.resize(first + random() % (unit.size() - first + 1));
                break;
            default:  // noise after the header
                for (size_t k = first; k < unit.size(); ++k) {
                    unit[k] = uint8_t(random());
                }
                break;
        }
        ExpectSameRecords(unit, FormatString("trial %d", trial));
    }
    // Reaches 2000 only if no ExpectSameRecords call stopped at a failed assertion.
    EXPECT_EQ(compared_, 2000);
}

}  // namespace
}  // namespace hexar::h264
