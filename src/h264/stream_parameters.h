#pragma once

// The video stream's fixed sequence and picture parameters. The frame
// payload carries no parameter sets: both ends agree on these, and only the
// picture size varies. Foreign parameter sets (an encoder's) are parsed to
// check that its slices can be carried under the fixed ones.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hexar::h264 {

// Fixed values (8-bit 4:2:0 frame pictures, CABAC, one reference frame).
inline constexpr uint32_t kProfileIdcMain = 77;
inline constexpr uint32_t kLog2MaxFrameNum = 4;
inline constexpr uint32_t kPicOrderCntType = 0;
inline constexpr uint32_t kLog2MaxPicOrderCntLsb = 4;
inline constexpr uint32_t kNumRefFrames = 1;
inline constexpr uint32_t kNumRefIdxL0Active = 1;
inline constexpr int32_t kPicInitQp = 26;
inline constexpr int32_t kChromaQpIndexOffset = 0;
inline constexpr uint32_t kCabacInitIdc = 0;
inline constexpr uint32_t kParameterSetId = 0;
// The longest slice unit a decoder of the stream takes (its working buffer).
inline constexpr size_t kMaxSliceUnitBytes = 64000;

// NAL unit types used by the stream.
enum NalUnitType : uint8_t {
    kNalSlice = 1,
    kNalIdrSlice = 5,
    kNalSei = 6,
    kNalSequenceParameterSet = 7,
    kNalPictureParameterSet = 8,
    kNalAccessUnitDelimiter = 9,
};

// Macroblock grid of a picture size: rounded up, the rest cropped away.
inline uint32_t MacroblocksFor(uint32_t pixels) {
    return (pixels + 15) / 16;
}

// The fields of a sequence parameter set that matter to this stream.
struct SequenceParameters {
    uint32_t profileIdc = 0;
    uint32_t levelIdc = 0;
    uint32_t id = 0;
    uint32_t chromaFormatIdc = 1;
    uint32_t bitDepthLuma = 8;
    uint32_t bitDepthChroma = 8;
    bool transformBypass = false;
    bool scalingMatrices = false;
    uint32_t log2MaxFrameNum = 0;
    uint32_t picOrderCntType = 0;
    uint32_t log2MaxPicOrderCntLsb = 0;    // type 0 only
    bool deltaPicOrderAlwaysZero = false;  // type 1 only
    uint32_t numRefFrames = 0;
    bool gapsInFrameNumAllowed = false;
    uint32_t mbWidth = 0;
    uint32_t mbHeight = 0;
    bool frameMbsOnly = true;
    bool direct8x8Inference = false;
    // Cropped size in pixels (the grid minus the cropping).
    uint32_t width = 0;
    uint32_t height = 0;
};

struct PictureParameters {
    uint32_t id = 0;
    uint32_t sequenceId = 0;
    bool cabac = false;
    bool bottomFieldPicOrderPresent = false;
    uint32_t numSliceGroups = 1;
    uint32_t numRefIdxL0DefaultActive = 1;
    uint32_t numRefIdxL1DefaultActive = 1;
    bool weightedPred = false;
    uint32_t weightedBipredIdc = 0;
    int32_t picInitQp = 26;
    int32_t chromaQpIndexOffset = 0;
    int32_t secondChromaQpIndexOffset = 0;
    bool deblockingFilterControlPresent = false;
    bool constrainedIntraPred = false;
    bool redundantPicCntPresent = false;
    bool transform8x8Mode = false;
    bool scalingMatrices = false;
};

// The stream's SPS and PPS as NAL units (header byte included, escaped, no
// start code). Sizes that are not multiples of 16 are cropped.
std::vector<uint8_t> WriteSequenceParameterSet(uint32_t width, uint32_t height);
std::vector<uint8_t> WritePictureParameterSet();

// Parse the RBSP that follows the NAL header byte (emulation prevention
// already removed). Nothing, with `error` set, when the set is malformed or
// uses features outside what these tools read.
std::optional<SequenceParameters> ParseSequenceParameterSet(const uint8_t* rbsp, size_t size,
                                                            std::string* error);
std::optional<PictureParameters> ParsePictureParameterSet(const uint8_t* rbsp, size_t size,
                                                          std::string* error);

// Whether slices coded under the foreign `sps` and `pps` decode the same
// under the fixed parameters once their headers are re-written: an empty
// text when they do, else what differs. Frame numbering and picture order
// counting may differ (headers are re-written); the coding tools may not.
std::string MismatchWithFixedParameters(const SequenceParameters& sps,
                                        const PictureParameters& pps);

}  // namespace hexar::h264
