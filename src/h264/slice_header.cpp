/*
 * Reads and writes H.264 slice headers in three forms. ParseSliceHeader walks an encoder's header
 * in the standard's field order, using the SPS and PPS to decide which fields are present and
 * rejecting whatever the fixed stream cannot carry. ToFixedSliceHeader then reduces the result to
 * the fixed form and re-bases its QP. WriteFixedSliceHeader and ParseFixedSliceHeader mirror each
 * other over one field order. WriteOrdinarySliceHeader expands a fixed header into the fields a
 * standard decoder expects under the fixed SPS and PPS.
 */
#include "h264/slice_header.h"

#include "foundation/text_format.h"
#include "h264/bit_reader.h"

namespace hexar::h264 {

namespace {

std::optional<SliceHeader> Fail(std::string* error, const std::string& text) {
    if (error) {
        *error = text;
    }
    return std::nullopt;
}

}  // namespace

std::optional<SliceHeader> ParseSliceHeader(const uint8_t* rbsp, size_t size, uint8_t nalHeader,
                                            const SequenceParameters& sps,
                                            const PictureParameters& pps, std::string* error) {
    SliceHeader h;
    // The NAL header byte holds nal_unit_type in its low five bits and nal_ref_idc in bits 5 and
    // 6: 0x65 gives type 5 (IDR) and reference idc 3.
    h.nalUnitType = nalHeader & 0x1f;
    h.nalRefIdc = (nalHeader >> 5) & 3;
    if (h.nalUnitType != kNalSlice && h.nalUnitType != kNalIdrSlice) {
        return Fail(error, FormatString("NAL unit type %u is not a slice", h.nalUnitType));
    }
    BitReader r(rbsp, size);
    h.firstMbInSlice = r.ReadUe();
    h.sliceType = r.ReadUe();
    if (h.sliceType > 9 || (!h.IsIntra() && !h.IsPredicted())) {
        return Fail(error, FormatString("slice type %u", h.sliceType));
    }
    if (h.IsIdr() && !h.IsIntra()) {
        return Fail(error, "IDR picture with a predicted slice");
    }
    h.ppsId = r.ReadUe();
    if (h.ppsId != pps.id) {
        return Fail(error, FormatString("slice of PPS %u", h.ppsId));
    }
    // The width of frame_num comes from the SPS, so a wrong SPS misreads every later field.
    h.frameNum = r.ReadBits(int(sps.log2MaxFrameNum));
    if (h.IsIdr()) {
        h.idrPicId = r.ReadUe();
    }
    // Only picture order count type 0 codes fields here; type 2 codes none, and the SPS parser
    // rejects type 1.
    if (sps.picOrderCntType == 0) {
        h.picOrderCntLsb = r.ReadBits(int(sps.log2MaxPicOrderCntLsb));
        if (pps.bottomFieldPicOrderPresent) {
            r.ReadSe();  // delta_pic_order_cnt_bottom
        }
    }
    if (pps.redundantPicCntPresent) {
        r.ReadUe();
    }
    // The PPS default holds unless a P slice overrides it; a coded ue of 0 means one reference,
    // the only count accepted.
    h.numRefIdxL0Active = pps.numRefIdxL0DefaultActive;
    if (h.IsPredicted()) {
        h.numRefIdxActiveOverride = r.ReadFlag();
        if (h.numRefIdxActiveOverride) {
            h.numRefIdxL0Active = r.ReadUe() + 1;
        }
        if (h.numRefIdxL0Active != kNumRefIdxL0Active) {
            return Fail(error, FormatString("%u active references", h.numRefIdxL0Active));
        }
        if (r.ReadFlag()) {
            return Fail(error, "reference list modification");
        }
        if (pps.weightedPred) {
            return Fail(error, "weighted prediction");
        }
    }
    // This must come before dec_ref_pic_marking is read, because that field exists only in
    // reference pictures.
    if (h.nalRefIdc == 0) {
        return Fail(error, "non-reference picture");
    }
    // A non-IDR picture must use the sliding window, as a set adaptive flag would be followed by
    // operations this parser does not read.
    if (h.IsIdr()) {
        h.noOutputOfPriorPics = r.ReadFlag();
        h.longTermReference = r.ReadFlag();
    } else if (r.ReadFlag()) {
        return Fail(error, "memory management operations");
    }
    if (pps.cabac && !h.IsIntra()) {
        h.cabacInitIdc = r.ReadUe();
    }
    h.sliceQpDelta = r.ReadSe();
    if (pps.deblockingFilterControlPresent) {
        h.disableDeblockingFilterIdc = r.ReadUe();
        if (h.disableDeblockingFilterIdc != 1) {
            // Offsets are coded halved and stored doubled, so a coded -1 becomes -2; idc 1 turns
            // the filter off and codes none.
            h.sliceAlphaC0Offset = 2 * r.ReadSe();
            h.sliceBetaOffset = 2 * r.ReadSe();
        }
    }
    if (pps.cabac && !r.AlignExpectingOnes()) {
        return Fail(error, "CABAC alignment bits are not ones");
    }
    if (r.Overrun()) {
        return Fail(error, "slice header runs past the unit");
    }
    // Under CABAC the reader is byte aligned here, so this is where the slice data begins.
    h.dataOffset = r.BytePosition();
    return h;
}

// Every field is written for every slice type, so the layout never depends on it; no NAL header
// byte is written.
void WriteFixedSliceHeader(const FixedSliceHeader& header, BitWriter& writer) {
    writer.WriteUe(header.firstMbInSlice);
    writer.WriteUe(header.sliceType);
    writer.WriteUe(header.ppsId);
    writer.WriteBits(header.frameNum, int(kLog2MaxFrameNum));
    writer.WriteUe(header.idrPicId);
    writer.WriteBits(header.picOrderCntLsb, int(kLog2MaxPicOrderCntLsb));
    writer.WriteFlag(header.noOutputOfPriorPics);
    writer.WriteFlag(header.longTermReference);
    writer.WriteSe(header.sliceQpDelta);
    writer.AlignWithOnes();
}

std::optional<FixedSliceHeader> ParseFixedSliceHeader(const uint8_t* rbsp, size_t size,
                                                      size_t* dataOffset, std::string* error) {
    BitReader r(rbsp, size);
    FixedSliceHeader h;
    h.firstMbInSlice = r.ReadUe();
    h.sliceType = r.ReadUe();
    h.ppsId = r.ReadUe();
    h.frameNum = r.ReadBits(int(kLog2MaxFrameNum));
    h.idrPicId = r.ReadUe();
    h.picOrderCntLsb = r.ReadBits(int(kLog2MaxPicOrderCntLsb));
    h.noOutputOfPriorPics = r.ReadFlag();
    h.longTermReference = r.ReadFlag();
    h.sliceQpDelta = r.ReadSe();
    const bool onesAligned = r.AlignExpectingOnes();
    if (r.Overrun()) {
        if (error) {
            *error = "fixed slice header runs past the unit";
        }
        return std::nullopt;
    }
    if (h.sliceType != kFixedSliceTypeP && h.sliceType != kFixedSliceTypeI) {
        if (error) {
            *error = FormatString("fixed slice header with slice type %u", h.sliceType);
        }
        return std::nullopt;
    }
    // A delta from -26 to 25 keeps the slice QP (26 plus the delta) within 0 to 51.
    if (!onesAligned || h.sliceQpDelta < -26 || h.sliceQpDelta > 25) {
        if (error) {
            *error = "malformed fixed slice header";
        }
        return std::nullopt;
    }
    if (dataOffset) {
        *dataOffset = r.BytePosition();
    }
    return h;
}

FixedSliceHeader ToFixedSliceHeader(const SliceHeader& header, int32_t picInitQp, uint32_t frameNum,
                                    uint32_t picOrderCntLsb) {
    FixedSliceHeader fixed;
    fixed.firstMbInSlice = header.firstMbInSlice;
    fixed.sliceType = header.IsIntra() ? kFixedSliceTypeI : kFixedSliceTypeP;
    fixed.ppsId = kParameterSetId;
    fixed.frameNum = frameNum;
    // Non-IDR pictures carry zeros in the IDR-only fields, which the fixed form writes anyway.
    fixed.idrPicId = header.IsIdr() ? header.idrPicId : 0;
    fixed.picOrderCntLsb = picOrderCntLsb;
    fixed.noOutputOfPriorPics = header.IsIdr() && header.noOutputOfPriorPics;
    fixed.longTermReference = header.IsIdr() && header.longTermReference;
    // The encoder's QP is picInitQp plus its delta, and the fixed PPS codes kPicInitQp: picInitQp
    // 30 with delta -2 is QP 28, so the fixed delta becomes 2.
    fixed.sliceQpDelta = picInitQp + header.sliceQpDelta - kPicInitQp;
    return fixed;
}

void WriteOrdinarySliceHeader(const FixedSliceHeader& header, bool idr, BitWriter& writer) {
    // nal_ref_idc 3 for IDR pictures, 2 for the other (all reference) ones.
    writer.WriteBits(idr ? (0x60 | kNalIdrSlice) : (0x40 | kNalSlice), 8);
    writer.WriteUe(header.firstMbInSlice);
    // An I slice of a non-IDR picture says only that this slice is intra.
    writer.WriteUe(header.IsIntra() && !idr ? 2 : header.sliceType);
    writer.WriteUe(header.ppsId);
    writer.WriteBits(header.frameNum, int(kLog2MaxFrameNum));
    if (idr) {
        writer.WriteUe(header.idrPicId);
    }
    writer.WriteBits(header.picOrderCntLsb, int(kLog2MaxPicOrderCntLsb));
    // The fixed PPS already gives kNumRefIdxL0Active references and no weighted prediction, so a P
    // slice needs only these two clear flags.
    if (!header.IsIntra()) {
        writer.WriteFlag(false);  // num_ref_idx_active_override_flag
        writer.WriteFlag(false);  // ref_pic_list_modification_flag_l0
    }
    if (idr) {
        writer.WriteFlag(header.noOutputOfPriorPics);
        writer.WriteFlag(header.longTermReference);
    } else {
        writer.WriteFlag(false);  // adaptive_ref_pic_marking_mode_flag
    }
    if (!header.IsIntra()) {
        writer.WriteUe(kCabacInitIdc);
    }
    // No deblocking fields follow, as the fixed PPS leaves deblocking_filter_control_present_flag
    // clear.
    writer.WriteSe(header.sliceQpDelta);
    writer.AlignWithOnes();
}

}  // namespace hexar::h264
