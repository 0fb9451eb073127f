#include "h264/slice_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "h264/annexb.h"
#include "h264/bit_reader.h"
#include "h264/bit_writer.h"
#include "h264/stream_parameters.h"

namespace hexar::h264 {
namespace {

const uint8_t kSliceData[] = {0x00, 0x00, 0x01, 0x7f, 0x00, 0x00, 0x00, 0x80};

FixedSliceHeader MakeHeader(uint32_t firstMb, uint32_t sliceType, uint32_t frameNum,
                            uint32_t idrPicId, uint32_t pocLsb, bool flag1, bool flag2,
                            int32_t qpDelta) {
    FixedSliceHeader h;
    h.firstMbInSlice = firstMb;
    h.sliceType = sliceType;
    h.frameNum = frameNum;
    h.idrPicId = idrPicId;
    h.picOrderCntLsb = pocLsb;
    h.noOutputOfPriorPics = flag1;
    h.longTermReference = flag2;
    h.sliceQpDelta = qpDelta;
    return h;
}

const FixedSliceHeader kHeaders[] = {
    MakeHeader(0, kFixedSliceTypeI, 0, 0, 0, false, false, 0),
    MakeHeader(80, kFixedSliceTypeI, 0, 65535, 0, true, false, -26),
    MakeHeader(8160, kFixedSliceTypeP, 15, 0, 14, false, false, 25),
    MakeHeader(11, kFixedSliceTypeP, 7, 0, 2, false, false, -3),
};

void ExpectSame(const FixedSliceHeader& a, const FixedSliceHeader& b) {
    EXPECT_EQ(a.firstMbInSlice, b.firstMbInSlice);
    EXPECT_EQ(a.sliceType, b.sliceType);
    EXPECT_EQ(a.ppsId, b.ppsId);
    EXPECT_EQ(a.frameNum, b.frameNum);
    EXPECT_EQ(a.idrPicId, b.idrPicId);
    EXPECT_EQ(a.picOrderCntLsb, b.picOrderCntLsb);
    EXPECT_EQ(a.noOutputOfPriorPics, b.noOutputOfPriorPics);
    EXPECT_EQ(a.longTermReference, b.longTermReference);
    EXPECT_EQ(a.sliceQpDelta, b.sliceQpDelta);
}

TEST(FixedSliceHeader, RoundTripsWithByteAlignedData) {
    for (const FixedSliceHeader& header : kHeaders) {
        BitWriter writer;
        WriteFixedSliceHeader(header, writer);
        ASSERT_TRUE(writer.ByteAligned());
        const size_t headerBytes = writer.Bytes().size();
        writer.WriteBytes(kSliceData, sizeof kSliceData);

        size_t dataOffset = 0;
        std::string error;
        const auto parsed = ParseFixedSliceHeader(writer.Bytes().data(), writer.Bytes().size(),
                                                  &dataOffset, &error);
        ASSERT_TRUE(parsed) << error;
        ExpectSame(*parsed, header);
        EXPECT_EQ(dataOffset, headerBytes);
    }
}

TEST(FixedSliceHeader, RejectsBrokenHeaders) {
    std::string error;
    const uint8_t truncated[] = {0x80};  // first_mb 0, then nothing
    EXPECT_FALSE(ParseFixedSliceHeader(truncated, sizeof truncated, nullptr, &error));
    EXPECT_FALSE(error.empty());

    BitWriter writer;
    WriteFixedSliceHeader(MakeHeader(0, 6, 0, 0, 0, false, false, 0), writer);  // B slice
    EXPECT_FALSE(
        ParseFixedSliceHeader(writer.Bytes().data(), writer.Bytes().size(), nullptr, &error));
}

// Our SPS and PPS, parsed back as a decoder sees them.
struct FixedSets {
    SequenceParameters sps;
    PictureParameters pps;
};

FixedSets ParseFixedSets(uint32_t width, uint32_t height) {
    const std::vector<uint8_t> spsNal = WriteSequenceParameterSet(width, height);
    const std::vector<uint8_t> ppsNal = WritePictureParameterSet();
    EXPECT_EQ(spsNal[0] & 0x1f, kNalSequenceParameterSet);
    EXPECT_EQ(ppsNal[0] & 0x1f, kNalPictureParameterSet);
    const auto spsRbsp = RemoveEmulationPrevention(spsNal.data() + 1, spsNal.size() - 1);
    const auto ppsRbsp = RemoveEmulationPrevention(ppsNal.data() + 1, ppsNal.size() - 1);
    std::string error;
    const auto sps = ParseSequenceParameterSet(spsRbsp.data(), spsRbsp.size(), &error);
    const auto pps = ParsePictureParameterSet(ppsRbsp.data(), ppsRbsp.size(), &error);
    EXPECT_TRUE(sps && pps) << error;
    return {sps.value_or(SequenceParameters{}), pps.value_or(PictureParameters{})};
}

TEST(StreamParameters, WrittenSetsParseBackAsTheFixedOnes) {
    const struct {
        uint32_t width, height, mbWidth, mbHeight;
    } sizes[] = {{176, 144, 11, 9}, {1280, 720, 80, 45}, {1920, 1080, 120, 68}, {642, 482, 41, 31}};
    for (const auto& size : sizes) {
        const FixedSets sets = ParseFixedSets(size.width, size.height);
        EXPECT_EQ(sets.sps.mbWidth, size.mbWidth);
        EXPECT_EQ(sets.sps.mbHeight, size.mbHeight);
        EXPECT_EQ(sets.sps.width, size.width);
        EXPECT_EQ(sets.sps.height, size.height);
        EXPECT_EQ(sets.sps.log2MaxFrameNum, kLog2MaxFrameNum);
        EXPECT_EQ(sets.sps.picOrderCntType, kPicOrderCntType);
        EXPECT_EQ(sets.sps.log2MaxPicOrderCntLsb, kLog2MaxPicOrderCntLsb);
        EXPECT_EQ(sets.pps.picInitQp, kPicInitQp);
        EXPECT_FALSE(sets.pps.deblockingFilterControlPresent);
        EXPECT_EQ(MismatchWithFixedParameters(sets.sps, sets.pps), "");
    }
}

TEST(StreamParameters, ForeignSetsWithOtherToolsAreNamed) {
    const FixedSets base = ParseFixedSets(176, 144);
    struct Case {
        void (*change)(FixedSets&);
        const char* mismatch;
    };
    const Case cases[] = {
        {[](FixedSets& s) { s.pps.cabac = false; }, "CAVLC entropy coding"},
        {[](FixedSets& s) { s.pps.transform8x8Mode = true; }, "8x8 transform"},
        {[](FixedSets& s) { s.pps.weightedPred = true; }, "weighted prediction"},
        {[](FixedSets& s) { s.pps.chromaQpIndexOffset = -2; }, "chroma QP offset -2"},
        {[](FixedSets& s) { s.sps.log2MaxFrameNum = 5; }, "log2_max_frame_num 5"},
        {[](FixedSets& s) { s.sps.numRefFrames = 3; }, "3 reference frames"},
        {[](FixedSets& s) { s.pps.numRefIdxL0DefaultActive = 2; }, "2 active references"},
        {[](FixedSets& s) { s.sps.frameMbsOnly = false; }, "field coding"},
        // Numbering and the initial QP are re-written, so they may differ.
        {[](FixedSets& s) { s.sps.picOrderCntType = 2; }, ""},
        {[](FixedSets& s) { s.pps.picInitQp = 20; }, ""},
    };
    for (const Case& c : cases) {
        FixedSets sets = base;
        c.change(sets);
        EXPECT_EQ(MismatchWithFixedParameters(sets.sps, sets.pps), c.mismatch);
    }
}

// The ordinary header the converter writes must parse, under the fixed SPS
// and PPS, to the same values, with the slice data where it was.
TEST(OrdinarySliceHeader, ParsesBackUnderTheFixedSets) {
    const FixedSets sets = ParseFixedSets(1920, 1080);
    for (const FixedSliceHeader& header : kHeaders) {
        for (bool idr : {false, true}) {
            if (idr && !header.IsIntra()) {
                continue;
            }
            BitWriter writer;
            WriteOrdinarySliceHeader(header, idr, writer);
            ASSERT_TRUE(writer.ByteAligned());
            const size_t headerBytes = writer.Bytes().size();
            writer.WriteBytes(kSliceData, sizeof kSliceData);
            const std::vector<uint8_t>& nal = writer.Bytes();

            std::string error;
            const auto parsed = ParseSliceHeader(nal.data() + 1, nal.size() - 1, nal[0], sets.sps,
                                                 sets.pps, &error);
            ASSERT_TRUE(parsed) << error;
            EXPECT_EQ(parsed->IsIdr(), idr);
            EXPECT_NE(parsed->nalRefIdc, 0);
            EXPECT_EQ(parsed->IsIntra(), header.IsIntra());
            EXPECT_EQ(parsed->firstMbInSlice, header.firstMbInSlice);
            EXPECT_EQ(parsed->frameNum, header.frameNum);
            EXPECT_EQ(parsed->picOrderCntLsb, header.picOrderCntLsb);
            EXPECT_EQ(parsed->sliceQpDelta, header.sliceQpDelta);
            EXPECT_EQ(parsed->cabacInitIdc, 0u);
            EXPECT_FALSE(parsed->numRefIdxActiveOverride);
            if (idr) {
                EXPECT_EQ(parsed->idrPicId, header.idrPicId);
                EXPECT_EQ(parsed->noOutputOfPriorPics, header.noOutputOfPriorPics);
                EXPECT_EQ(parsed->longTermReference, header.longTermReference);
            }
            EXPECT_EQ(parsed->dataOffset + 1, headerBytes);

            // And back to the fixed form (QP already based on 26).
            ExpectSame(
                ToFixedSliceHeader(*parsed, kPicInitQp, header.frameNum, header.picOrderCntLsb),
                idr ? header
                    : MakeHeader(header.firstMbInSlice, header.sliceType, header.frameNum, 0,
                                 header.picOrderCntLsb, false, false, header.sliceQpDelta));
        }
    }
}

TEST(OrdinarySliceHeader, QpIsRebasedOnTheFixedInitialQp) {
    SliceHeader foreign;
    foreign.nalUnitType = kNalSlice;
    foreign.sliceType = 5;
    foreign.sliceQpDelta = 4;
    EXPECT_EQ(ToFixedSliceHeader(foreign, 20, 3, 6).sliceQpDelta, -2);  // QP 24
    EXPECT_EQ(ToFixedSliceHeader(foreign, 20, 3, 6).sliceType, kFixedSliceTypeP);
}

std::vector<uint8_t> PayloadOf(uint16_t width, uint16_t height, uint16_t frameType,
                               const std::vector<std::vector<uint8_t>>& units) {
    std::vector<uint8_t> payload = {uint8_t(width),     uint8_t(width >> 8),
                                    uint8_t(height),    uint8_t(height >> 8),
                                    uint8_t(frameType), uint8_t(frameType >> 8)};
    for (const auto& unit : units) {
        const uint32_t size = uint32_t(unit.size());
        for (int shift = 0; shift < 32; shift += 8) {
            payload.push_back(uint8_t(size >> shift));
        }
        payload.insert(payload.end(), unit.begin(), unit.end());
    }
    return payload;
}

std::vector<uint8_t> UnitOf(const FixedSliceHeader& header) {
    BitWriter writer;
    WriteFixedSliceHeader(header, writer);
    writer.WriteBytes(kSliceData, sizeof kSliceData);
    return AddEmulationPrevention(writer.Bytes().data(), writer.Bytes().size());
}

TEST(PayloadToAnnexB, IntraPicturesCarryParameterSets) {
    const auto intra = PayloadOf(32, 32, 1,
                                 {UnitOf(MakeHeader(0, kFixedSliceTypeI, 0, 1, 0, 0, 0, 0)),
                                  UnitOf(MakeHeader(2, kFixedSliceTypeI, 0, 1, 0, 0, 0, 0))});
    const auto predicted =
        PayloadOf(32, 32, 2, {UnitOf(MakeHeader(0, kFixedSliceTypeP, 1, 0, 2, 0, 0, 1))});
    std::vector<uint8_t> stream;
    std::string error;
    ASSERT_TRUE(AppendPayloadAsAnnexB(intra.data(), intra.size(), stream, &error)) << error;
    ASSERT_TRUE(AppendPayloadAsAnnexB(predicted.data(), predicted.size(), stream, &error)) << error;
    std::vector<int> types;
    for (auto nal : SplitAnnexBNalUnits(stream.data(), stream.size())) {
        types.push_back(nal[0] & 0x1f);
        // Every unit ends in the slice data's last byte, escaped as needed.
        if (types.back() == kNalSlice || types.back() == kNalIdrSlice) {
            const auto rbsp = RemoveEmulationPrevention(nal.data(), nal.size());
            ASSERT_GE(rbsp.size(), sizeof kSliceData);
            EXPECT_TRUE(std::equal(std::begin(kSliceData), std::end(kSliceData),
                                   rbsp.end() - sizeof kSliceData));
        }
    }
    EXPECT_EQ(types, (std::vector<int>{7, 8, 5, 5, 1}));
}

TEST(PayloadToAnnexB, RejectsMalformedPayloads) {
    const auto unitI = UnitOf(MakeHeader(0, kFixedSliceTypeI, 0, 0, 0, 0, 0, 0));
    const auto unitP = UnitOf(MakeHeader(2, kFixedSliceTypeP, 0, 0, 0, 0, 0, 0));
    std::vector<uint8_t> lengthPastEnd = PayloadOf(32, 32, 1, {unitI});
    lengthPastEnd[6] += 1;
    std::vector<uint8_t> truncatedLength = PayloadOf(32, 32, 1, {unitI});
    truncatedLength.push_back(1);
    const std::vector<std::vector<uint8_t>> payloads = {
        {1, 2, 3},
        PayloadOf(32, 32, 1, {}),
        PayloadOf(0, 32, 1, {unitI}),
        PayloadOf(32, 32, 1, {unitI, unitP}),  // predicted slice in an IDR picture
        PayloadOf(16, 16, 1, {unitP}),         // slice past the last macroblock
        PayloadOf(32, 32, 1, {{0xff, 0xff}}),
        lengthPastEnd,
        truncatedLength,
    };
    for (const auto& payload : payloads) {
        std::vector<uint8_t> out = {9};
        std::string error;
        EXPECT_FALSE(AppendPayloadAsAnnexB(payload.data(), payload.size(), out, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(out, std::vector<uint8_t>{9});
    }
}

}  // namespace
}  // namespace hexar::h264
