#pragma once

// Slice headers of the video stream. An encoder's slice header is parsed in
// full (given its SPS and PPS); the frame payload carries every slice with
// one fixed header instead, the IDR form for all slice types; a payload
// unit's fixed header is turned back into an ordinary header under the
// fixed parameter sets. In every form the CABAC slice data starts at a byte
// boundary (cabac_alignment_one_bit).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "h264/bit_writer.h"
#include "h264/stream_parameters.h"

namespace hexar::h264 {

// slice_type values of the fixed header (all slices of the picture alike).
inline constexpr uint32_t kFixedSliceTypeP = 5;
inline constexpr uint32_t kFixedSliceTypeI = 7;

// An ordinary slice header of an I or P slice.
struct SliceHeader {
    uint8_t nalUnitType = 0;
    uint8_t nalRefIdc = 0;
    uint32_t firstMbInSlice = 0;
    uint32_t sliceType = 0;  // as coded, 0 to 9
    uint32_t ppsId = 0;
    uint32_t frameNum = 0;
    uint32_t idrPicId = 0;
    uint32_t picOrderCntLsb = 0;
    bool numRefIdxActiveOverride = false;
    uint32_t numRefIdxL0Active = 0;
    bool noOutputOfPriorPics = false;
    bool longTermReference = false;
    uint32_t cabacInitIdc = 0;
    int32_t sliceQpDelta = 0;
    uint32_t disableDeblockingFilterIdc = 0;
    int32_t sliceAlphaC0Offset = 0;
    int32_t sliceBetaOffset = 0;
    // Byte offset of the slice data in the RBSP.
    size_t dataOffset = 0;

    bool IsIdr() const { return nalUnitType == kNalIdrSlice; }
    bool IsIntra() const { return sliceType % 5 == 2; }
    bool IsPredicted() const { return sliceType % 5 == 0; }
};

// Parses the slice header at the start of `rbsp` (the NAL unit after its
// header byte, emulation prevention removed). Only I and P slices without
// reference list modification, weighted prediction or memory management
// operations are accepted: those are all the stream can carry.
std::optional<SliceHeader> ParseSliceHeader(const uint8_t* rbsp, size_t size, uint8_t nalHeader,
                                            const SequenceParameters& sps,
                                            const PictureParameters& pps, std::string* error);

// The payload's fixed slice header.
struct FixedSliceHeader {
    uint32_t firstMbInSlice = 0;
    uint32_t sliceType = kFixedSliceTypeI;  // kFixedSliceTypeP or kFixedSliceTypeI
    uint32_t ppsId = kParameterSetId;
    uint32_t frameNum = 0;  // u(4)
    uint32_t idrPicId = 0;
    uint32_t picOrderCntLsb = 0;  // u(4)
    // dec_ref_pic_marking of an IDR picture; zero in P slices.
    bool noOutputOfPriorPics = false;
    bool longTermReference = false;
    int32_t sliceQpDelta = 0;  // slice QP = 26 + sliceQpDelta

    bool IsIntra() const { return sliceType == kFixedSliceTypeI; }
};

// Writes the fixed header and the alignment ones; the writer is then byte
// aligned for the slice data.
void WriteFixedSliceHeader(const FixedSliceHeader& header, BitWriter& writer);

// Parses a fixed header from an unescaped unit; `dataOffset` receives the
// byte offset of the slice data.
std::optional<FixedSliceHeader> ParseFixedSliceHeader(const uint8_t* rbsp, size_t size,
                                                      size_t* dataOffset, std::string* error);

// The fixed header of an encoder's slice, whose QP was coded against
// `picInitQp`. `frameNum` and `picOrderCntLsb` are the values the fixed
// stream numbers the picture with.
FixedSliceHeader ToFixedSliceHeader(const SliceHeader& header, int32_t picInitQp, uint32_t frameNum,
                                    uint32_t picOrderCntLsb);

// Writes the NAL header byte and the ordinary slice header a decoder reads
// under the fixed SPS and PPS, ending byte aligned. `idr` picks an IDR NAL
// unit (only for I slices); other pictures are non-IDR reference pictures.
void WriteOrdinarySliceHeader(const FixedSliceHeader& header, bool idr, BitWriter& writer);

}  // namespace hexar::h264
