// I_PCM macroblocks, which the host's encoder never produces: pictures are
// built macroblock by macroblock with the test CABAC encoder (I_PCM among
// simple Intra 16x16 macroblocks in I slices, among P_Skip and intra
// macroblocks in P slices) and must decode exactly as libavcodec decodes
// them, with the PCM samples in the picture as they were sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cabac_encoder.h"
#include "foundation/text_format.h"
#include "h264/annexb.h"
#include "h264/decoder.h"
#include "host/h264_stream_writer.h"
#include "reference_decoder.h"

namespace hexar::h264 {
namespace {

using testing::CabacSliceDataWriter;

// Context indices of the Recommendation's Table 9-34 used here.
constexpr int kCtxMbTypeISlice = 3;
constexpr int kCtxMbSkipP = 11;
constexpr int kCtxMbTypePPrefix = 14;
constexpr int kCtxMbTypePSuffix = 17;
constexpr int kCtxMbQpDelta = 60;
constexpr int kCtxIntraChromaPredMode = 64;
constexpr int kCtxCodedBlockFlag = 85;     // ctxBlockCat 0 (Intra16x16DCLevel) at offset 0
constexpr int kCtxSignificantCoeff = 105;  // frame coded, ctxBlockCat 0
constexpr int kCtxLastSignificantCoeff = 166;
constexpr int kCtxCoeffAbsLevelMinus1 = 227;

constexpr int kPcmBytes = 384;

enum class MbKind { Pcm, Intra16x16, Skip };

struct MbSpec {
    MbKind kind = MbKind::Intra16x16;
    // Intra 16x16: prediction mode 2 (DC) or 1 (horizontal, needs the
    // left macroblock); no coded luma AC or chroma.
    int predMode = 2;
    // intra_chroma_pred_mode: 0 (DC) or 1 (horizontal, needs the left
    // macroblock).
    int chromaMode = 0;
    int qpDelta = 0;
    // The one luma DC level, at scan position 0; 0 leaves the DC block
    // uncoded. |level| <= 14 keeps coeff_abs_level_minus1 in its prefix.
    int dcLevel = 0;
    // I_PCM: 256 luma samples row by row, then 64 Cb, then 64 Cr.
    std::vector<uint8_t> samples;
};

struct PictureSpec {
    bool intra = true;
    std::vector<int> sliceQp;  // per macroblock row
    std::vector<MbSpec> mbs;   // raster order
};

struct SequenceSpec {
    std::string name;
    int mbWidth = 0;
    int mbHeight = 0;
    std::vector<PictureSpec> pictures;
};

// The macroblock the next one's contexts look at (the left neighbour is
// also the previous macroblock of the slice: a slice is one row).
struct CodedMb {
    MbKind kind = MbKind::Skip;
    int chromaMode = 0;
    bool dcCoded = false;
    int qpDelta = 0;
};

void WriteIntra16x16MbTypeBins(CabacSliceDataWriter& writer, const MbSpec& mb, bool inPSlice) {
    // Table 9-36 after its first bin: the terminating bin (0: not I_PCM),
    // the luma flag (cbp 0), the chroma flag (cbp 0), then the prediction
    // mode's two bits, most significant first. Table 9-39 gives the
    // contexts: offset 3 uses 3+3, 3+4, 3+6, 3+7 when the chroma flag is 0;
    // the suffix of P slices (offset 17) uses 17+1, 17+2, 17+3, 17+3.
    writer.Terminate(0);
    if (inPSlice) {
        writer.Decision(kCtxMbTypePSuffix + 1, 0);
        writer.Decision(kCtxMbTypePSuffix + 2, 0);
        writer.Decision(kCtxMbTypePSuffix + 3, (mb.predMode >> 1) & 1);
        writer.Decision(kCtxMbTypePSuffix + 3, mb.predMode & 1);
    } else {
        writer.Decision(kCtxMbTypeISlice + 3, 0);
        writer.Decision(kCtxMbTypeISlice + 4, 0);
        writer.Decision(kCtxMbTypeISlice + 6, (mb.predMode >> 1) & 1);
        writer.Decision(kCtxMbTypeISlice + 7, mb.predMode & 1);
    }
}

void WriteMacroblock(CabacSliceDataWriter& writer, const MbSpec& mb, const CodedMb* left,
                     bool intraSlice, std::vector<bool>& pcmAlignment) {
    if (!intraSlice) {
        // mb_skip_flag: condTermFlagN is 0 for an unavailable neighbour (the
        // row above is another slice) or a skipped one.
        const int inc = left != nullptr && left->kind != MbKind::Skip ? 1 : 0;
        writer.Decision(kCtxMbSkipP + inc, mb.kind == MbKind::Skip ? 1 : 0);
        if (mb.kind == MbKind::Skip) {
            return;
        }
        // mb_type prefix "1": an intra macroblock type follows.
        writer.Decision(kCtxMbTypePPrefix, 1);
        // First bin of the suffix: not I_NxN.
        writer.Decision(kCtxMbTypePSuffix, 1);
    } else {
        // condTermFlagN is 0 for an unavailable neighbour or an I_NxN one;
        // this test codes no I_NxN macroblocks.
        const int inc = left != nullptr ? 1 : 0;
        writer.Decision(kCtxMbTypeISlice + inc, 1);
    }
    if (mb.kind == MbKind::Pcm) {
        pcmAlignment.push_back(writer.Pcm(mb.samples.data(), mb.samples.size()).flushEndedAligned);
        return;
    }
    WriteIntra16x16MbTypeBins(writer, mb, !intraSlice);

    // intra_chroma_pred_mode, truncated unary with cMax 3: condTermFlagA is
    // 0 when the left macroblock is unavailable, inter, I_PCM or predicts
    // chroma with mode 0.
    const int chromaInc =
        left != nullptr && left->kind == MbKind::Intra16x16 && left->chromaMode != 0 ? 1 : 0;
    writer.Decision(kCtxIntraChromaPredMode + chromaInc, mb.chromaMode != 0 ? 1 : 0);
    if (mb.chromaMode != 0) {
        for (int bin = 1; bin < 3; ++bin) {
            writer.Decision(kCtxIntraChromaPredMode + 3, mb.chromaMode > bin ? 1 : 0);
            if (mb.chromaMode == bin) {
                break;
            }
        }
    }

    // mb_qp_delta, mapped as se(v) (Table 9-3) and coded in unary. The first
    // bin's context is 1 only after an Intra 16x16 macroblock with a non-zero
    // mb_qp_delta (the previous macroblock of the slice).
    const int mapped = mb.qpDelta > 0 ? 2 * mb.qpDelta - 1 : -2 * mb.qpDelta;
    const int qpInc =
        left != nullptr && left->kind == MbKind::Intra16x16 && left->qpDelta != 0 ? 1 : 0;
    for (int bin = 0; bin <= mapped; ++bin) {
        const int inc = bin == 0 ? qpInc : (bin == 1 ? 2 : 3);
        writer.Decision(kCtxMbQpDelta + inc, bin < mapped ? 1 : 0);
    }

    // coded_block_flag of the Intra16x16DCLevel block: the block above lies
    // in another slice, so condTermFlagB is 1 (intra macroblock, neighbour
    // unavailable); condTermFlagA is 1 for no left macroblock or an I_PCM
    // one, the left block's flag for an Intra 16x16 one, 0 for P_Skip.
    int condA = 1;
    if (left != nullptr) {
        switch (left->kind) {
            case MbKind::Pcm:
                condA = 1;
                break;
            case MbKind::Intra16x16:
                condA = left->dcCoded ? 1 : 0;
                break;
            case MbKind::Skip:
                condA = 0;
                break;
        }
    }
    const int condB = 1;
    writer.Decision(kCtxCodedBlockFlag + condA + 2 * condB, mb.dcLevel != 0 ? 1 : 0);
    if (mb.dcLevel == 0) {
        return;
    }
    // One level at scan position 0: significant and last.
    writer.Decision(kCtxSignificantCoeff, 1);
    writer.Decision(kCtxLastSignificantCoeff, 1);
    // coeff_abs_level_minus1, prefix only (TU, cMax 14): the first bin's
    // context increment is 1 (no level decoded yet), the others' 5.
    const int absMinus1 = std::abs(mb.dcLevel) - 1;
    for (int bin = 0; bin <= absMinus1 && bin < 14; ++bin) {
        const int inc = bin == 0 ? 1 : 5;
        writer.Decision(kCtxCoeffAbsLevelMinus1 + inc, bin < absMinus1 ? 1 : 0);
    }
    writer.Bypass(mb.dcLevel < 0 ? 1 : 0);
}

struct EncodedPicture {
    std::vector<uint8_t> payload;
    std::vector<uint8_t> annexB;
};

EncodedPicture EncodePicture(const SequenceSpec& sequence, const PictureSpec& picture,
                             uint32_t picturesSinceIdr, uint32_t idrPicId,
                             std::vector<bool>& pcmAlignment) {
    const uint16_t width = static_cast<uint16_t>(sequence.mbWidth * 16);
    const uint16_t height = static_cast<uint16_t>(sequence.mbHeight * 16);
    EncodedPicture encoded;
    encoded.payload = testing::MakePayloadHeader(
        width, height,
        picture.intra ? qorvan::host::kH264FrameTypeIntra : qorvan::host::kH264FrameTypePredicted);
    for (int row = 0; row < sequence.mbHeight; ++row) {
        const int sliceQp = picture.sliceQp[static_cast<size_t>(row)];
        CabacSliceDataWriter writer(
            picture.intra ? CabacSliceKind::Intra : CabacSliceKind::Predicted, sliceQp);
        CodedMb left;
        for (int x = 0; x < sequence.mbWidth; ++x) {
            if (x > 0) {
                writer.Terminate(0);  // end_of_slice_flag of the macroblock before
            }
            const MbSpec& mb = picture.mbs[static_cast<size_t>(row * sequence.mbWidth + x)];
            WriteMacroblock(writer, mb, x > 0 ? &left : nullptr, picture.intra, pcmAlignment);
            left.kind = mb.kind;
            left.chromaMode = mb.chromaMode;
            left.dcCoded = mb.kind == MbKind::Intra16x16 && mb.dcLevel != 0;
            left.qpDelta = mb.kind == MbKind::Intra16x16 ? mb.qpDelta : 0;
        }
        FixedSliceHeader header;
        header.firstMbInSlice = static_cast<uint32_t>(row * sequence.mbWidth);
        header.sliceType = picture.intra ? kFixedSliceTypeI : kFixedSliceTypeP;
        header.frameNum = picturesSinceIdr % 16;
        header.picOrderCntLsb = (2 * picturesSinceIdr) % 16;
        header.idrPicId = picture.intra ? idrPicId : 0;
        header.sliceQpDelta = sliceQp - kPicInitQp;
        testing::AppendPayloadUnit(testing::MakeSliceUnit(header, writer.Finish()),
                                   encoded.payload);
    }
    std::string error;
    EXPECT_TRUE(AppendPayloadAsAnnexB(encoded.payload.data(), encoded.payload.size(),
                                      encoded.annexB, &error))
        << error;
    return encoded;
}

// Every QP a macroblock of the picture ends up with (QPY carries over
// I_PCM and P_Skip macroblocks unchanged).
std::vector<int> MacroblockQps(const SequenceSpec& sequence, const PictureSpec& picture) {
    std::vector<int> qps;
    for (int row = 0; row < sequence.mbHeight; ++row) {
        int qp = picture.sliceQp[static_cast<size_t>(row)];
        for (int x = 0; x < sequence.mbWidth; ++x) {
            const MbSpec& mb = picture.mbs[static_cast<size_t>(row * sequence.mbWidth + x)];
            if (mb.kind == MbKind::Intra16x16) {
                qp = (qp + mb.qpDelta + 52) % 52;
            }
            qps.push_back(qp);
        }
    }
    return qps;
}

// With every other macroblock at QP 30 or below, the average QP of an edge
// of an I_PCM macroblock (QP 0 for the filter) stays below 16, where the
// filter's alpha is 0 in luma and chroma: its samples come out untouched.
bool PcmEdgesUnfiltered(const SequenceSpec& sequence, const PictureSpec& picture) {
    const std::vector<int> qps = MacroblockQps(sequence, picture);
    for (size_t i = 0; i < qps.size(); ++i) {
        if (picture.mbs[i].kind != MbKind::Pcm && qps[i] > 30) {
            return false;
        }
    }
    return true;
}

// The first I_PCM sample that is not in the picture as sent.
std::string FirstPcmDifference(const SequenceSpec& sequence, const PictureSpec& spec,
                               const PictureView& picture) {
    for (int mbY = 0; mbY < sequence.mbHeight; ++mbY) {
        for (int mbX = 0; mbX < sequence.mbWidth; ++mbX) {
            const MbSpec& mb = spec.mbs[static_cast<size_t>(mbY * sequence.mbWidth + mbX)];
            if (mb.kind != MbKind::Pcm) {
                continue;
            }
            for (int i = 0; i < kPcmBytes; ++i) {
                int value;
                const char* plane = "luma";
                if (i < 256) {
                    value = picture.luma.At(mbX * 16 + i % 16, mbY * 16 + i / 16);
                } else {
                    const int j = (i - 256) % 64;
                    plane = i < 320 ? "Cb" : "Cr";
                    const PlaneView& chroma = i < 320 ? picture.cb : picture.cr;
                    value = chroma.At(mbX * 8 + j % 8, mbY * 8 + j / 8);
                }
                if (value != mb.samples[static_cast<size_t>(i)]) {
                    return FormatString("macroblock (%d, %d) %s sample %d: %d, sent %d", mbX, mbY,
                                        plane, i, value, mb.samples[static_cast<size_t>(i)]);
                }
            }
        }
    }
    return {};
}

// Encodes the sequence and checks every picture against libavcodec (with
// the deblocking filter) and the I_PCM samples (without it, and with it
// where no edge of theirs can be filtered). Returns how many I_PCM
// macroblocks started after a flush that ended byte aligned, and how many
// needed pcm_alignment_zero_bit.
std::pair<int, int> ExpectDecodedExactly(const SequenceSpec& sequence) {
    SCOPED_TRACE(sequence.name);
    const int width = sequence.mbWidth * 16;
    const int height = sequence.mbHeight * 16;
    std::vector<EncodedPicture> encoded;
    std::vector<std::vector<uint8_t>> accessUnits;
    std::vector<bool> pcmAlignment;
    uint32_t picturesSinceIdr = 0;
    uint32_t idrPictures = 0;
    for (const PictureSpec& picture : sequence.pictures) {
        if (picture.intra) {
            picturesSinceIdr = 0;
            ++idrPictures;
        }
        encoded.push_back(
            EncodePicture(sequence, picture, picturesSinceIdr, idrPictures - 1, pcmAlignment));
        accessUnits.push_back(encoded.back().annexB);
        ++picturesSinceIdr;
    }
    const auto expected =
        testing::DecodeWithLibavcodec(accessUnits, uint32_t(width), uint32_t(height));
    EXPECT_EQ(expected.size(), sequence.pictures.size());

    Decoder filtered(width, height);
    Decoder unfiltered(width, height);
    unfiltered.SetDeblockingMode(DeblockingMode::None);
    // Two threads: bands of output rows that need no filtering are packed
    // while the picture is still being decoded.
    Decoder packed(width, height, 2);
    std::vector<uint8_t> output(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < sequence.pictures.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "picture " << i);
        const PictureSpec& spec = sequence.pictures[i];
        const std::vector<uint8_t>& payload = encoded[i].payload;
        filtered.DecodePicture(payload.data(), payload.size());
        unfiltered.DecodePicture(payload.data(), payload.size());
        packed.DecodeFrame(payload.data(), payload.size(), output.data());
        if (i < expected.size()) {
            EXPECT_EQ(
                testing::FirstDifference(filtered.DecodedPicture(), expected[i], width, height),
                "");
            EXPECT_EQ(testing::FirstPackedDifference(output.data(), expected[i], width, height), "")
                << "packed";
        }
        EXPECT_EQ(FirstPcmDifference(sequence, spec, unfiltered.DecodedPicture()), "")
            << "without deblocking";
        if (PcmEdgesUnfiltered(sequence, spec)) {
            EXPECT_EQ(FirstPcmDifference(sequence, spec, filtered.DecodedPicture()), "")
                << "with deblocking at QP 30 or below";
        }
    }
    std::pair<int, int> alignment{0, 0};
    for (bool aligned : pcmAlignment) {
        (aligned ? alignment.first : alignment.second)++;
    }
    return alignment;
}

std::vector<uint8_t> RandomSamples(std::mt19937& rng) {
    std::vector<uint8_t> samples(kPcmBytes);
    for (uint8_t& sample : samples) {
        sample = static_cast<uint8_t>(rng());
    }
    return samples;
}

// A gentle gradient with a little noise: edges against it are smooth
// enough for the deblocking filter to act on them.
std::vector<uint8_t> SmoothSamples(std::mt19937& rng, int base) {
    std::vector<uint8_t> samples(kPcmBytes);
    for (int i = 0; i < kPcmBytes; ++i) {
        const int x = i < 256 ? i % 16 : (i - 256) % 8;
        const int y = i < 256 ? i / 16 : ((i - 256) % 64) / 8;
        const int value = base + x + y / 2 + static_cast<int>(rng() % 3);
        samples[static_cast<size_t>(i)] = static_cast<uint8_t>(std::clamp(value, 0, 255));
    }
    return samples;
}

// Long runs of zero bytes and start-code look-alikes, which emulation
// prevention has to escape inside the samples.
std::vector<uint8_t> StartCodeSamples() {
    std::vector<uint8_t> samples(kPcmBytes, 0);
    for (int i = 0; i < kPcmBytes; i += 7) {
        samples[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 4);
    }
    return samples;
}

MbSpec Pcm(std::vector<uint8_t> samples) {
    MbSpec mb;
    mb.kind = MbKind::Pcm;
    mb.samples = std::move(samples);
    return mb;
}

MbSpec Intra16(int predMode, int chromaMode = 0, int qpDelta = 0, int dcLevel = 0) {
    MbSpec mb;
    mb.kind = MbKind::Intra16x16;
    mb.predMode = predMode;
    mb.chromaMode = chromaMode;
    mb.qpDelta = qpDelta;
    mb.dcLevel = dcLevel;
    return mb;
}

MbSpec Skip() {
    MbSpec mb;
    mb.kind = MbKind::Skip;
    return mb;
}

constexpr int kDc = 2;
constexpr int kHorizontal = 1;

TEST(H264DecoderPcm, PcmAmongIntra16x16AndSkippedMacroblocks) {
    std::mt19937 rng(7);
    std::vector<SequenceSpec> sequences;
    {
        // 3 x 2 macroblocks at QP 30 and below: I_PCM samples must survive
        // deblocking unchanged.
        SequenceSpec s{"48x32, QP 30 and below", 3, 2, {}};
        s.pictures.push_back(
            {true,
             {24, 28},
             {Pcm(RandomSamples(rng)), Intra16(kDc), Intra16(kHorizontal, 1, 2),
              Intra16(kDc, 0, 0, 5), Pcm(RandomSamples(rng)), Pcm(SmoothSamples(rng, 90))}});
        s.pictures.push_back({false,
                              {30, 20},
                              {Skip(), Pcm(RandomSamples(rng)), Skip(), Pcm(SmoothSamples(rng, 40)),
                               Skip(), Intra16(kDc, 0, -3, -7)}});
        s.pictures.push_back({false,
                              {26, 26},
                              {Pcm(StartCodeSamples()), Pcm(RandomSamples(rng)), Skip(), Skip(),
                               Skip(), Pcm(RandomSamples(rng))}});
        sequences.push_back(std::move(s));
    }
    {
        // High QPs with QP changes: the edges of the I_PCM macroblocks are
        // filtered (at their average QP), smooth samples give the filter
        // something to do.
        SequenceSpec s{"48x32, QP 40 and above", 3, 2, {}};
        s.pictures.push_back({true,
                              {40, 47},
                              {Intra16(kDc, 0, 0, 9), Pcm(SmoothSamples(rng, 120)),
                               Intra16(kHorizontal, 1, 4, -3), Pcm(SmoothSamples(rng, 60)),
                               Intra16(kHorizontal, 1, -5, 14), Intra16(kDc, 0, 2, 0)}});
        s.pictures.push_back({false,
                              {45, 41},
                              {Pcm(SmoothSamples(rng, 100)), Skip(), Intra16(kDc, 1, 3, 2), Skip(),
                               Pcm(SmoothSamples(rng, 130)), Skip()}});
        sequences.push_back(std::move(s));
    }
    {
        // A picture of I_PCM only, then one where every macroblock is
        // skipped: a copy of it.
        SequenceSpec s{"32x32, I_PCM only", 2, 2, {}};
        s.pictures.push_back(
            {true,
             {26, 51},
             {Pcm(RandomSamples(rng)), Pcm(StartCodeSamples()),
              Pcm(std::vector<uint8_t>(kPcmBytes, 255)), Pcm(RandomSamples(rng))}});
        s.pictures.push_back({false, {0, 51}, {Skip(), Skip(), Skip(), Skip()}});
        sequences.push_back(std::move(s));
    }
    {
        // Four rows of I_PCM, which their QP 0 leaves unfiltered, above rows
        // at QP 51: the edge between them is filtered, so the first band of
        // packed rows (64) must wait for the fifth row's deblocking.
        SequenceSpec s{"32x96, I_PCM rows above QP 51", 2, 6, {}};
        PictureSpec picture{true, {26, 26, 26, 26, 51, 51}, {}};
        for (int i = 0; i < 8; ++i) {
            picture.mbs.push_back(Pcm(SmoothSamples(rng, 115)));
        }
        for (int i = 0; i < 4; ++i) {
            picture.mbs.push_back(Intra16(kDc));
        }
        s.pictures.push_back(picture);
        sequences.push_back(std::move(s));
    }
    for (const SequenceSpec& sequence : sequences) {
        ExpectDecodedExactly(sequence);
    }
}

MbSpec RandomIntra16(std::mt19937& rng, bool hasLeft) {
    MbSpec mb = Intra16(hasLeft && rng() % 2 ? kHorizontal : kDc, hasLeft ? int(rng() % 2) : 0);
    if (rng() % 3 == 0) {
        mb.qpDelta = static_cast<int>(rng() % 13) - 6;
    }
    if (rng() % 5 < 2) {
        mb.dcLevel = static_cast<int>(rng() % 14) + 1;
        if (rng() % 2) {
            mb.dcLevel = -mb.dcLevel;
        }
    }
    return mb;
}

MbSpec RandomPcm(std::mt19937& rng) {
    switch (rng() % 6) {
        case 0:
        case 1:
            return Pcm(RandomSamples(rng));
        case 2:
            return Pcm(StartCodeSamples());
        default:
            return Pcm(SmoothSamples(rng, static_cast<int>(rng() % 230)));
    }
}

// Random layouts: I_PCM at the start, the end and the middle of slices,
// next to each other and next to every other kind, at every slice QP.
TEST(H264DecoderPcm, RandomLayoutsMatchTheReferenceDecoder) {
    int aligned = 0;
    int unaligned = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        SequenceSpec s;
        s.name = FormatString("seed %u", seed);
        s.mbWidth = 1 + static_cast<int>(rng() % 5);
        s.mbHeight = 1 + static_cast<int>(rng() % 4);
        for (int p = 0; p < 4; ++p) {
            PictureSpec picture;
            picture.intra = p == 0 || rng() % 4 == 0;
            for (int row = 0; row < s.mbHeight; ++row) {
                // Low QPs often, so that the filter leaves I_PCM alone.
                picture.sliceQp.push_back(static_cast<int>(rng() % 2 ? rng() % 31 : rng() % 52));
                for (int x = 0; x < s.mbWidth; ++x) {
                    const uint32_t pick = rng() % 8;
                    if (picture.intra) {
                        picture.mbs.push_back(pick < 3 ? RandomPcm(rng)
                                                       : RandomIntra16(rng, x > 0));
                    } else {
                        picture.mbs.push_back(pick < 2   ? RandomPcm(rng)
                                              : pick < 4 ? RandomIntra16(rng, x > 0)
                                                         : Skip());
                    }
                }
            }
            s.pictures.push_back(std::move(picture));
        }
        const auto [a, u] = ExpectDecodedExactly(s);
        aligned += a;
        unaligned += u;
    }
    // Both ways the samples can start: right after a flush that ended on a
    // byte boundary, and after pcm_alignment_zero_bit.
    EXPECT_GT(aligned, 0);
    EXPECT_GT(unaligned, 0);
}

}  // namespace
}  // namespace hexar::h264
