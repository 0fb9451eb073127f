/*
 * Builds the stream's own SPS and PPS NAL units from fixed values and the picture size. It also
 * parses foreign parameter sets far enough to compare them with the fixed ones. Both writers fill
 * a BitWriter in the standard's field order and pass it to FinishNalUnit. The parsers stop with an
 * error at any structure they do not read past (scaling lists, slice groups, picture order count
 * type 1). They check ranges once at the end, and MismatchWithFixedParameters then compares the
 * parsed values with the fixed ones.
 */
#include "h264/stream_parameters.h"

#include "foundation/text_format.h"
#include "h264/bit_reader.h"
#include "h264/bit_writer.h"

namespace hexar::h264 {

namespace {

// The header byte goes in unescaped; only the RBSP, trailing bits included, passes through
// emulation prevention.
std::vector<uint8_t> FinishNalUnit(uint8_t header, BitWriter& writer) {
    writer.WriteTrailingBits();
    std::vector<uint8_t> nal{header};
    AppendWithEmulationPrevention(writer.Bytes().data(), writer.Bytes().size(), nal);
    return nal;
}

// The parsers call this only to set the message and return nothing themselves.
bool Fail(std::string* error, const std::string& text) {
    if (error) {
        *error = text;
    }
    return false;
}

// These are the profile_idc values whose SPS codes chroma_format_idc, bit depths, the transform
// bypass flag and the scaling matrix flag. Other profiles skip those fields and keep the
// SequenceParameters defaults of 8-bit 4:2:0.
bool IsHighProfile(uint32_t profileIdc) {
    switch (profileIdc) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135:
            return true;
        default:
            return false;
    }
}

// Level 4.0 covers 1080p; larger pictures claim 5.1.
uint32_t LevelFor(uint32_t mbCount) {
    // 1920x1080 is a 120 by 68 grid, 8160 macroblocks, giving level 40; 2560x1440 is 14400, giving
    // level 51.
    return mbCount <= 8192 ? 40 : 51;
}

}  // namespace

std::vector<uint8_t> WriteSequenceParameterSet(uint32_t width, uint32_t height) {
    const uint32_t mbWidth = MacroblocksFor(width);
    const uint32_t mbHeight = MacroblocksFor(height);
    BitWriter w;
    w.WriteBits(kProfileIdcMain, 8);
    w.WriteBits(0x40, 8);  // constraint_set1: also decodable as Main
    w.WriteBits(LevelFor(mbWidth * mbHeight), 8);
    w.WriteUe(kParameterSetId);
    w.WriteUe(kLog2MaxFrameNum - 4);
    w.WriteUe(kPicOrderCntType);
    w.WriteUe(kLog2MaxPicOrderCntLsb - 4);
    w.WriteUe(kNumRefFrames);
    w.WriteFlag(false);  // gaps_in_frame_num_value_allowed_flag
    w.WriteUe(mbWidth - 1);
    w.WriteUe(mbHeight - 1);
    w.WriteFlag(true);  // frame_mbs_only_flag
    w.WriteFlag(true);  // direct_8x8_inference_flag
    // A height of 1080 needs 68 macroblock rows, 1088 pixels, so 8 rows are cropped and coded as 4
    // units; left and top offsets stay zero.
    const uint32_t cropRight = mbWidth * 16 - width;
    const uint32_t cropBottom = mbHeight * 16 - height;
    w.WriteFlag(cropRight != 0 || cropBottom != 0);
    if (cropRight != 0 || cropBottom != 0) {
        // 4:2:0 crops in units of two samples.
        w.WriteUe(0);
        w.WriteUe(cropRight / 2);
        w.WriteUe(0);
        w.WriteUe(cropBottom / 2);
    }
    // VUI with only the bitstream restriction: no reordering and a
    // one-frame buffer, so a decoder outputs each picture at once.
    w.WriteFlag(true);         // vui_parameters_present_flag
    w.WriteFlag(false);        // aspect_ratio_info_present_flag
    w.WriteFlag(false);        // overscan_info_present_flag
    w.WriteFlag(false);        // video_signal_type_present_flag
    w.WriteFlag(false);        // chroma_loc_info_present_flag
    w.WriteFlag(false);        // timing_info_present_flag
    w.WriteFlag(false);        // nal_hrd_parameters_present_flag
    w.WriteFlag(false);        // vcl_hrd_parameters_present_flag
    w.WriteFlag(false);        // pic_struct_present_flag
    w.WriteFlag(true);         // bitstream_restriction_flag
    w.WriteFlag(true);         // motion_vectors_over_pic_boundaries_flag
    w.WriteUe(0);              // max_bytes_per_pic_denom
    w.WriteUe(0);              // max_bits_per_mb_denom
    w.WriteUe(16);             // log2_max_mv_length_horizontal
    w.WriteUe(16);             // log2_max_mv_length_vertical
    w.WriteUe(0);              // max_num_reorder_frames
    w.WriteUe(kNumRefFrames);  // max_dec_frame_buffering
    return FinishNalUnit(0x60 | kNalSequenceParameterSet, w);
}

std::vector<uint8_t> WritePictureParameterSet() {
    BitWriter w;
    w.WriteUe(kParameterSetId);
    w.WriteUe(kParameterSetId);
    w.WriteFlag(true);   // entropy_coding_mode_flag: CABAC
    w.WriteFlag(false);  // bottom_field_pic_order_in_frame_present_flag
    w.WriteUe(0);        // num_slice_groups_minus1
    w.WriteUe(kNumRefIdxL0Active - 1);
    w.WriteUe(0);        // num_ref_idx_l1_default_active_minus1
    w.WriteFlag(false);  // weighted_pred_flag
    w.WriteBits(0, 2);   // weighted_bipred_idc
    // The QP deltas made by ToFixedSliceHeader are relative to this value.
    w.WriteSe(kPicInitQp - 26);
    w.WriteSe(0);  // pic_init_qs_minus26
    w.WriteSe(kChromaQpIndexOffset);
    // No deblocking fields in slice headers: the filter is on with zero
    // offsets.
    w.WriteFlag(false);  // deblocking_filter_control_present_flag
    w.WriteFlag(false);  // constrained_intra_pred_flag
    // The set ends without the optional tail, so a parser finds no more RBSP data here and keeps
    // transform8x8Mode false.
    w.WriteFlag(false);  // redundant_pic_cnt_present_flag
    return FinishNalUnit(0x60 | kNalPictureParameterSet, w);
}

std::optional<SequenceParameters> ParseSequenceParameterSet(const uint8_t* rbsp, size_t size,
                                                            std::string* error) {
    BitReader r(rbsp, size);
    SequenceParameters sps;
    sps.profileIdc = r.ReadBits(8);
    r.ReadBits(8);  // constraint flags
    sps.levelIdc = r.ReadBits(8);
    sps.id = r.ReadUe();
    if (IsHighProfile(sps.profileIdc)) {
        sps.chromaFormatIdc = r.ReadUe();
        if (sps.chromaFormatIdc == 3) {
            r.ReadFlag();  // separate_colour_plane_flag
        }
        sps.bitDepthLuma = 8 + r.ReadUe();
        sps.bitDepthChroma = 8 + r.ReadUe();
        sps.transformBypass = r.ReadFlag();
        sps.scalingMatrices = r.ReadFlag();
        // Scaling lists of variable length would follow, and they are not parsed, so nothing after
        // them could be read.
        if (sps.scalingMatrices) {
            Fail(error, "SPS with scaling matrices");
            return std::nullopt;
        }
    }
    sps.log2MaxFrameNum = 4 + r.ReadUe();
    sps.picOrderCntType = r.ReadUe();
    // Type 2 codes nothing and leaves log2MaxPicOrderCntLsb at 0; type 1 would code a cycle of
    // offsets that is not parsed.
    if (sps.picOrderCntType == 0) {
        sps.log2MaxPicOrderCntLsb = 4 + r.ReadUe();
    } else if (sps.picOrderCntType == 1) {
        Fail(error, "SPS with picture order count type 1");
        return std::nullopt;
    } else if (sps.picOrderCntType != 2) {
        Fail(error, FormatString("SPS with picture order count type %u", sps.picOrderCntType));
        return std::nullopt;
    }
    sps.numRefFrames = r.ReadUe();
    sps.gapsInFrameNumAllowed = r.ReadFlag();
    sps.mbWidth = r.ReadUe() + 1;
    sps.mbHeight = r.ReadUe() + 1;
    sps.frameMbsOnly = r.ReadFlag();
    if (!sps.frameMbsOnly) {
        r.ReadFlag();  // mb_adaptive_frame_field_flag
    }
    sps.direct8x8Inference = r.ReadFlag();
    uint32_t crop[4] = {0, 0, 0, 0};
    if (r.ReadFlag()) {
        for (uint32_t& offset : crop) {
            offset = r.ReadUe();
        }
    }
    // The VUI that may follow changes nothing decoded.
    if (r.Overrun() || sps.log2MaxFrameNum > 16 || sps.log2MaxPicOrderCntLsb > 16 ||
        sps.mbWidth > 1024 || sps.mbHeight > 1024) {
        Fail(error, "malformed SPS");
        return std::nullopt;
    }
    // Each offset is a full 32-bit value, so the sums are taken in 64 bits: an offset of 2^31
    // doubles to 2^32, which would wrap to 0 and pass the check below.
    const uint64_t cropWidth = 2 * uint64_t(crop[0]) + 2 * uint64_t(crop[1]);
    const uint64_t cropHeight = 2 * uint64_t(crop[2]) + 2 * uint64_t(crop[3]);
    // Cropping the whole grid is rejected: 120 macroblocks with 1920 cropped fails, while 1918
    // leaves 2 columns.
    if (cropWidth >= sps.mbWidth * 16 || cropHeight >= sps.mbHeight * 16) {
        Fail(error, "SPS cropping larger than the picture");
        return std::nullopt;
    }
    sps.width = uint32_t(sps.mbWidth * 16 - cropWidth);
    sps.height = uint32_t(sps.mbHeight * 16 - cropHeight);
    return sps;
}

std::optional<PictureParameters> ParsePictureParameterSet(const uint8_t* rbsp, size_t size,
                                                          std::string* error) {
    BitReader r(rbsp, size);
    PictureParameters pps;
    pps.id = r.ReadUe();
    pps.sequenceId = r.ReadUe();
    pps.cabac = r.ReadFlag();
    pps.bottomFieldPicOrderPresent = r.ReadFlag();
    pps.numSliceGroups = r.ReadUe() + 1;
    if (pps.numSliceGroups != 1) {
        Fail(error, "PPS with slice groups");
        return std::nullopt;
    }
    pps.numRefIdxL0DefaultActive = r.ReadUe() + 1;
    pps.numRefIdxL1DefaultActive = r.ReadUe() + 1;
    pps.weightedPred = r.ReadFlag();
    pps.weightedBipredIdc = r.ReadBits(2);
    pps.picInitQp = 26 + r.ReadSe();
    r.ReadSe();  // pic_init_qs_minus26
    pps.chromaQpIndexOffset = r.ReadSe();
    // This matches the standard's inference when the optional tail is absent.
    pps.secondChromaQpIndexOffset = pps.chromaQpIndexOffset;
    pps.deblockingFilterControlPresent = r.ReadFlag();
    pps.constrainedIntraPred = r.ReadFlag();
    pps.redundantPicCntPresent = r.ReadFlag();
    // The optional tail, with the 8x8 transform flag, the scaling flag and a second chroma offset,
    // exists only when bits remain before the RBSP stop bit.
    if (r.MoreRbspData()) {
        pps.transform8x8Mode = r.ReadFlag();
        pps.scalingMatrices = r.ReadFlag();
        if (pps.scalingMatrices) {
            Fail(error, "PPS with scaling matrices");
            return std::nullopt;
        }
        pps.secondChromaQpIndexOffset = r.ReadSe();
    }
    if (r.Overrun()) {
        Fail(error, "malformed PPS");
        return std::nullopt;
    }
    return pps;
}

// The checks run in a fixed order and only the first difference is returned. Picture order count
// type and lsb width are not compared.
std::string MismatchWithFixedParameters(const SequenceParameters& sps,
                                        const PictureParameters& pps) {
    if (sps.chromaFormatIdc != 1 || sps.bitDepthLuma != 8 || sps.bitDepthChroma != 8) {
        return "not 8-bit 4:2:0";
    }
    if (sps.transformBypass) {
        return "lossless transform bypass";
    }
    if (!sps.frameMbsOnly) {
        return "field coding";
    }
    if (sps.log2MaxFrameNum != kLog2MaxFrameNum) {
        return FormatString("log2_max_frame_num %u", sps.log2MaxFrameNum);
    }
    // Fewer reference frames than the fixed count pass; more do not.
    if (sps.numRefFrames > kNumRefFrames) {
        return FormatString("%u reference frames", sps.numRefFrames);
    }
    if (pps.sequenceId != sps.id) {
        return "PPS of another SPS";
    }
    if (!pps.cabac) {
        return "CAVLC entropy coding";
    }
    if (pps.bottomFieldPicOrderPresent) {
        return "bottom field picture order";
    }
    // Only the PPS default is compared here; ParseSliceHeader checks each slice's override.
    if (pps.numRefIdxL0DefaultActive != kNumRefIdxL0Active) {
        return FormatString("%u active references", pps.numRefIdxL0DefaultActive);
    }
    if (pps.weightedPred || pps.weightedBipredIdc != 0) {
        return "weighted prediction";
    }
    if (pps.chromaQpIndexOffset != kChromaQpIndexOffset ||
        pps.secondChromaQpIndexOffset != kChromaQpIndexOffset) {
        return FormatString("chroma QP offset %d", pps.chromaQpIndexOffset);
    }
    if (pps.constrainedIntraPred) {
        return "constrained intra prediction";
    }
    if (pps.redundantPicCntPresent) {
        return "redundant pictures";
    }
    if (pps.transform8x8Mode) {
        return "8x8 transform";
    }
    // pic_init_qp may differ: slice QP deltas are re-based on re-writing.
    return {};
}

}  // namespace hexar::h264
