#include "h264/slice_entropy_decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "h264/bit_reader.h"
#include "h264/inverse_transform.h"
#include "h264/slice_header.h"

namespace hexar::h264 {
namespace {

// First context index of each syntax element.
constexpr int kCtxMbTypeI = 3;
constexpr int kCtxMbSkip = 11;
constexpr int kCtxMbTypeP = 14;
constexpr int kCtxMbTypeIntraInP = 17;
constexpr int kCtxSubMbType = 21;
constexpr int kCtxMvdX = 40;
constexpr int kCtxMvdY = 47;
constexpr int kCtxQpDelta = 60;
constexpr int kCtxChromaMode = 64;
constexpr int kCtxPrevIntraFlag = 68;
constexpr int kCtxRemIntraMode = 69;
constexpr int kCtxCbpLuma = 73;
constexpr int kCtxCbpChroma = 77;
constexpr int kCtxCodedBlockFlag = 85;
constexpr int kCtxSignificant = 105;
constexpr int kCtxLastSignificant = 166;
constexpr int kCtxAbsLevel = 227;

// Residual block categories (ctxBlockCat).
enum BlockCategory : int {
    kLumaDc = 0,
    kLumaAc = 1,
    kLuma4x4 = 2,
    kChromaDc = 3,
    kChromaAc = 4,
};
constexpr int kCbfCategoryOffset[5] = {0, 4, 8, 12, 16};
constexpr int kSignificantCategoryOffset[5] = {0, 15, 29, 44, 47};
constexpr int kAbsLevelCategoryOffset[5] = {0, 10, 20, 30, 39};

constexpr int kIntraMbTypePcm = 25;
constexpr int kIntraMbTypeNxN = -1;

// Longest Exp-Golomb suffix taken from a corrupt unit before giving up.
constexpr int kMaxExpGolombOrder = 20;

int16_t SaturateToInt16(int value) {
    return static_cast<int16_t>(std::clamp(value, -32768, 32767));
}

// Availability and motion of a neighbouring 4x4 block for motion vector
// prediction.
struct MotionNeighbour {
    bool available = false;
    int refIdx = -1;
    int mv[2] = {0, 0};
};

int Median(int a, int b, int c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

}  // namespace

int SliceEntropyDecoder::DecodeRow(const uint8_t* unit, size_t size, MacroblockRecord* row,
                                   int mbWidth) {
    for (int x = 0; x < mbWidth; ++x) {
        row[x].kind = MacroblockKind::NotDecoded;
        row[x].qp = 0;
    }
    const size_t length =
        RemoveEmulationPrevention(unit, std::min(size, sizeof(unescaped_)), unescaped_);
    size_t dataOffset = 0;
    const auto header = ParseFixedSliceHeader(unescaped_, length, &dataOffset, nullptr);
    if (!header || dataOffset >= length) {
        return 0;
    }
    intraSlice_ = header->IsIntra();
    qp_ = std::clamp(kPicInitQp + header->sliceQpDelta, 0, 51);
    lastQpDelta_ = 0;
    std::memset(leftMvd_, 0, sizeof(leftMvd_));
    InitCabacContexts(intraSlice_ ? CabacSliceKind::Intra : CabacSliceKind::Predicted, qp_,
                      states_);
    cabac_.Start(unescaped_ + dataOffset, length - dataOffset);

    int decoded = 0;
    while (decoded < mbWidth) {
        MacroblockRecord& mb = row[decoded];
        const MacroblockRecord* left = decoded > 0 ? &row[decoded - 1] : nullptr;
        if (!DecodeMacroblock(mb, left) || cabac_.Overrun()) {
            mb.kind = MacroblockKind::NotDecoded;
            mb.qp = 0;
            break;
        }
        ++decoded;
        std::memcpy(leftMvd_, mvd_, sizeof(mvd_));
        if (cabac_.DecodeTerminate() != 0) {
            break;
        }
    }
    return decoded;
}

bool SliceEntropyDecoder::DecodeMacroblock(MacroblockRecord& mb, const MacroblockRecord* left) {
    // Everything ahead of the coefficients starts cleared.
    std::memset(static_cast<void*>(&mb), 0, offsetof(MacroblockRecord, luma));
    std::memset(mvd_, 0, sizeof(mvd_));
    if (intraSlice_) {
        DecodeIntraMacroblock(mb, left, false);
        return true;
    }
    const int skipContext =
        kCtxMbSkip + ((left != nullptr && left->kind != MacroblockKind::Skip) ? 1 : 0);
    if (cabac_.DecodeDecision(states_[skipContext]) != 0) {
        SetSkipped(mb);
        return true;
    }
    if (cabac_.DecodeDecision(states_[kCtxMbTypeP]) != 0) {
        DecodeIntraMacroblock(mb, left, true);
        return true;
    }
    int mbType;
    if (cabac_.DecodeDecision(states_[kCtxMbTypeP + 1]) == 0) {
        mbType = cabac_.DecodeDecision(states_[kCtxMbTypeP + 2]) != 0 ? 3 : 0;  // P_8x8 : 16x16
    } else {
        mbType = cabac_.DecodeDecision(states_[kCtxMbTypeP + 3]) != 0 ? 1 : 2;  // 16x8 : 8x16
    }
    DecodeInterMacroblock(mb, left, mbType);
    return true;
}

void SliceEntropyDecoder::SetSkipped(MacroblockRecord& mb) {
    // With the row above in another slice, a skipped macroblock's predicted
    // motion is always zero.
    mb.kind = MacroblockKind::Skip;
    mb.qp = static_cast<uint8_t>(qp_);
    lastQpDelta_ = 0;
}

void SliceEntropyDecoder::DecodeIntraMacroblock(MacroblockRecord& mb, const MacroblockRecord* left,
                                                bool inPSlice) {
    const int mbType = DecodeIntraMbType(left, inPSlice);
    if (mbType == kIntraMbTypePcm) {
        mb.kind = MacroblockKind::IntraPcm;
        mb.qp = static_cast<uint8_t>(qp_);
        mb.cbpLuma = 15;
        mb.cbpChroma = 2;
        mb.lumaCbf = 0xFFFF;
        mb.chromaAcCbf = 0xFF;
        mb.dcCbf = 7;
        lastQpDelta_ = 0;
        const size_t start = cabac_.BytePositionAfterTerminate();
        const uint8_t* data = cabac_.Data();
        const size_t size = cabac_.Size();
        auto sample = [&](size_t i) -> int16_t { return start + i < size ? data[start + i] : 0; };
        for (int i = 0; i < 256; ++i) {
            mb.luma[i / 16][i % 16] = sample(static_cast<size_t>(i));
        }
        for (int i = 0; i < 128; ++i) {
            mb.chroma[i / 64][(i % 64) / 16][i % 16] = sample(256 + static_cast<size_t>(i));
        }
        cabac_.Restart(start + 384);
        return;
    }
    if (mbType == kIntraMbTypeNxN) {
        mb.kind = MacroblockKind::Intra4x4;
        DecodeIntra4x4Modes(mb, left);
    } else {
        mb.kind = MacroblockKind::Intra16x16;
        mb.intra16Mode = static_cast<uint8_t>((mbType - 1) % 4);
        mb.cbpChroma = static_cast<uint8_t>(((mbType - 1) / 4) % 3);
        mb.cbpLuma = mbType >= 13 ? 15 : 0;
    }
    mb.chromaMode = static_cast<uint8_t>(DecodeChromaMode(left));
    if (mb.kind == MacroblockKind::Intra4x4) {
        DecodeCodedBlockPattern(mb, left);
    }
    if (mb.cbpLuma != 0 || mb.cbpChroma != 0 || mb.kind == MacroblockKind::Intra16x16) {
        DecodeQpDelta();
    } else {
        lastQpDelta_ = 0;
    }
    mb.qp = static_cast<uint8_t>(qp_);
    DecodeResidual(mb, left);
}

int SliceEntropyDecoder::DecodeIntraMbType(const MacroblockRecord* left, bool inPSlice) {
    int luma;
    int chroma = 0;
    int p0;
    int p1;
    if (inPSlice) {
        if (cabac_.DecodeDecision(states_[kCtxMbTypeIntraInP]) == 0) {
            return kIntraMbTypeNxN;
        }
        if (cabac_.DecodeTerminate() != 0) {
            return kIntraMbTypePcm;
        }
        luma = cabac_.DecodeDecision(states_[kCtxMbTypeIntraInP + 1]);
        if (cabac_.DecodeDecision(states_[kCtxMbTypeIntraInP + 2]) != 0) {
            chroma = 1 + cabac_.DecodeDecision(states_[kCtxMbTypeIntraInP + 2]);
        }
        p0 = cabac_.DecodeDecision(states_[kCtxMbTypeIntraInP + 3]);
        p1 = cabac_.DecodeDecision(states_[kCtxMbTypeIntraInP + 3]);
    } else {
        const int inc = (left != nullptr && left->kind != MacroblockKind::Intra4x4) ? 1 : 0;
        if (cabac_.DecodeDecision(states_[kCtxMbTypeI + inc]) == 0) {
            return kIntraMbTypeNxN;
        }
        if (cabac_.DecodeTerminate() != 0) {
            return kIntraMbTypePcm;
        }
        luma = cabac_.DecodeDecision(states_[kCtxMbTypeI + 3]);
        if (cabac_.DecodeDecision(states_[kCtxMbTypeI + 4]) != 0) {
            chroma = 1 + cabac_.DecodeDecision(states_[kCtxMbTypeI + 5]);
        }
        p0 = cabac_.DecodeDecision(states_[kCtxMbTypeI + 6]);
        p1 = cabac_.DecodeDecision(states_[kCtxMbTypeI + 7]);
    }
    return 1 + (p0 * 2 + p1) + 4 * chroma + 12 * luma;
}

void SliceEntropyDecoder::DecodeIntra4x4Modes(MacroblockRecord& mb, const MacroblockRecord* left) {
    for (int blockIndex = 0; blockIndex < 16; ++blockIndex) {
        const int raster = kBlockIndexToRaster[blockIndex];
        const int bx = raster & 3;
        const int by = raster >> 2;
        const bool usePrevious = cabac_.DecodeDecision(states_[kCtxPrevIntraFlag]) != 0;
        int remaining = 0;
        if (!usePrevious) {
            remaining = cabac_.DecodeDecision(states_[kCtxRemIntraMode]);
            remaining |= cabac_.DecodeDecision(states_[kCtxRemIntraMode]) << 1;
            remaining |= cabac_.DecodeDecision(states_[kCtxRemIntraMode]) << 2;
        }
        // The block above is in this macroblock or (top row) unavailable.
        int predicted = 2;
        if (by > 0 && (bx > 0 || left != nullptr)) {
            int modeA;
            if (bx > 0) {
                modeA = mb.intra4x4Modes[raster - 1];
            } else {
                modeA =
                    left->kind == MacroblockKind::Intra4x4 ? left->intra4x4Modes[raster + 3] : 2;
            }
            predicted = std::min(modeA, static_cast<int>(mb.intra4x4Modes[raster - 4]));
        }
        const int mode =
            usePrevious ? predicted : (remaining < predicted ? remaining : remaining + 1);
        mb.intra4x4Modes[raster] = static_cast<uint8_t>(mode);
    }
}

int SliceEntropyDecoder::DecodeChromaMode(const MacroblockRecord* left) {
    const bool condA = left != nullptr && left->IsIntra() &&
                       left->kind != MacroblockKind::IntraPcm && left->chromaMode != 0;
    if (cabac_.DecodeDecision(states_[kCtxChromaMode + (condA ? 1 : 0)]) == 0) {
        return 0;
    }
    if (cabac_.DecodeDecision(states_[kCtxChromaMode + 3]) == 0) {
        return 1;
    }
    return cabac_.DecodeDecision(states_[kCtxChromaMode + 3]) == 0 ? 2 : 3;
}

void SliceEntropyDecoder::DecodeCodedBlockPattern(MacroblockRecord& mb,
                                                  const MacroblockRecord* left) {
    int bits = 0;
    for (int b8 = 0; b8 < 4; ++b8) {
        int condA;
        if ((b8 & 1) != 0) {
            condA = ((bits >> (b8 - 1)) & 1) != 0 ? 0 : 1;
        } else if (left == nullptr || left->kind == MacroblockKind::IntraPcm) {
            condA = 0;
        } else if (left->kind == MacroblockKind::Skip) {
            condA = 1;
        } else {
            condA = ((left->cbpLuma >> (b8 + 1)) & 1) != 0 ? 0 : 1;
        }
        // The 8x8 block above is in this macroblock or unavailable.
        const int condB = b8 >= 2 ? (((bits >> (b8 - 2)) & 1) != 0 ? 0 : 1) : 0;
        bits |= cabac_.DecodeDecision(states_[kCtxCbpLuma + condA + 2 * condB]) << b8;
    }
    mb.cbpLuma = static_cast<uint8_t>(bits);

    auto chromaCond = [left](int atLeast) {
        if (left == nullptr) {
            return 0;
        }
        if (left->kind == MacroblockKind::IntraPcm) {
            return 1;
        }
        return (left->kind != MacroblockKind::Skip && left->cbpChroma >= atLeast) ? 1 : 0;
    };
    mb.cbpChroma = 0;
    if (cabac_.DecodeDecision(states_[kCtxCbpChroma + chromaCond(1)]) != 0) {
        mb.cbpChroma = static_cast<uint8_t>(
            1 + cabac_.DecodeDecision(states_[kCtxCbpChroma + 4 + chromaCond(2)]));
    }
}

void SliceEntropyDecoder::DecodeQpDelta() {
    int count = 0;
    if (cabac_.DecodeDecision(states_[kCtxQpDelta + (lastQpDelta_ != 0 ? 1 : 0)]) != 0) {
        count = 1;
        // Values beyond +-52 cannot be meant; stop a corrupt unit there.
        while (count < 104 &&
               cabac_.DecodeDecision(states_[kCtxQpDelta + (count == 1 ? 2 : 3)]) != 0) {
            ++count;
        }
    }
    const int delta = (count & 1) != 0 ? (count + 1) / 2 : -(count / 2);
    lastQpDelta_ = delta;
    qp_ = ((qp_ + delta) % 52 + 52) % 52;
}

void SliceEntropyDecoder::DecodeInterMacroblock(MacroblockRecord& mb, const MacroblockRecord* left,
                                                int mbType) {
    mb.kind = MacroblockKind::Inter;
    mb.partition = static_cast<InterPartition>(mbType);
    motionKnown_ = 0;
    switch (mb.partition) {
        case InterPartition::P16x16:
            DecodePartitionMotion(mb, left, 0, 0, 4, 4);
            break;
        case InterPartition::P16x8:
            DecodePartitionMotion(mb, left, 0, 0, 4, 2);
            DecodePartitionMotion(mb, left, 0, 2, 4, 2);
            break;
        case InterPartition::P8x16:
            DecodePartitionMotion(mb, left, 0, 0, 2, 4);
            DecodePartitionMotion(mb, left, 2, 0, 2, 4);
            break;
        case InterPartition::P8x8: {
            for (auto& sub : mb.subPartitions) {
                int type;
                if (cabac_.DecodeDecision(states_[kCtxSubMbType]) != 0) {
                    type = 0;
                } else if (cabac_.DecodeDecision(states_[kCtxSubMbType + 1]) == 0) {
                    type = 1;
                } else {
                    type = cabac_.DecodeDecision(states_[kCtxSubMbType + 2]) != 0 ? 2 : 3;
                }
                sub = static_cast<SubPartition>(type);
            }
            for (int i = 0; i < 4; ++i) {
                const int x = (i & 1) * 2;
                const int y = (i >> 1) * 2;
                switch (mb.subPartitions[i]) {
                    case SubPartition::S8x8:
                        DecodePartitionMotion(mb, left, x, y, 2, 2);
                        break;
                    case SubPartition::S8x4:
                        DecodePartitionMotion(mb, left, x, y, 2, 1);
                        DecodePartitionMotion(mb, left, x, y + 1, 2, 1);
                        break;
                    case SubPartition::S4x8:
                        DecodePartitionMotion(mb, left, x, y, 1, 2);
                        DecodePartitionMotion(mb, left, x + 1, y, 1, 2);
                        break;
                    case SubPartition::S4x4:
                        DecodePartitionMotion(mb, left, x, y, 1, 1);
                        DecodePartitionMotion(mb, left, x + 1, y, 1, 1);
                        DecodePartitionMotion(mb, left, x, y + 1, 1, 1);
                        DecodePartitionMotion(mb, left, x + 1, y + 1, 1, 1);
                        break;
                }
            }
            break;
        }
    }
    DecodeCodedBlockPattern(mb, left);
    if (mb.cbpLuma != 0 || mb.cbpChroma != 0) {
        DecodeQpDelta();
    } else {
        lastQpDelta_ = 0;
    }
    mb.qp = static_cast<uint8_t>(qp_);
    DecodeResidual(mb, left);
}

int SliceEntropyDecoder::DecodeMvd(int component, int absSum) {
    const int base = component == 0 ? kCtxMvdX : kCtxMvdY;
    const int inc = absSum < 3 ? 0 : (absSum > 32 ? 2 : 1);
    if (cabac_.DecodeDecision(states_[base + inc]) == 0) {
        return 0;
    }
    static constexpr int kPrefixContext[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
    int value = 1;
    while (value < 9 && cabac_.DecodeDecision(states_[base + kPrefixContext[value]]) != 0) {
        ++value;
    }
    if (value >= 9) {
        int k = 3;
        while (k < kMaxExpGolombOrder && cabac_.DecodeBypass() != 0) {
            value += 1 << k;
            ++k;
        }
        int suffix = 0;
        while (k-- > 0) {
            suffix = (suffix << 1) | cabac_.DecodeBypass();
        }
        value += suffix;
    }
    return cabac_.DecodeBypass() != 0 ? -value : value;
}

void SliceEntropyDecoder::PredictMotion(const MacroblockRecord& mb, const MacroblockRecord* left,
                                        int x, int y, int w, int h, int predicted[2]) const {
    // Motion vector prediction from neighbours A (left), B (above), C
    // (above right, or D above left when C is unavailable).
    auto neighbour = [&](int nx, int ny) {
        MotionNeighbour n;
        if (ny < 0 || nx >= 4) {
            return n;  // another slice, or not decoded yet
        }
        if (nx < 0) {
            if (left == nullptr) {
                return n;
            }
            n.available = true;
            if (!left->IsIntra()) {
                n.refIdx = 0;
                n.mv[0] = left->motion[ny * 4 + 3][0];
                n.mv[1] = left->motion[ny * 4 + 3][1];
            }
            return n;
        }
        const int raster = ny * 4 + nx;
        if ((motionKnown_ & (1u << raster)) == 0) {
            return n;
        }
        n.available = true;
        n.refIdx = 0;
        n.mv[0] = mb.motion[raster][0];
        n.mv[1] = mb.motion[raster][1];
        return n;
    };
    MotionNeighbour a = neighbour(x - 1, y);
    MotionNeighbour b = neighbour(x, y - 1);
    MotionNeighbour c = neighbour(x + w, y - 1);
    if (!c.available) {
        c = neighbour(x - 1, y - 1);
    }
    const MotionNeighbour* directional = nullptr;
    if (w == 4 && h == 2) {
        directional = y == 0 ? (b.refIdx == 0 ? &b : nullptr) : (a.refIdx == 0 ? &a : nullptr);
    } else if (w == 2 && h == 4) {
        directional = x == 0 ? (a.refIdx == 0 ? &a : nullptr) : (c.refIdx == 0 ? &c : nullptr);
    }
    if (directional != nullptr) {
        predicted[0] = directional->mv[0];
        predicted[1] = directional->mv[1];
    } else {
        if (!b.available && !c.available && a.available) {
            b = a;
            c = a;
        }
        const int matches = (a.refIdx == 0) + (b.refIdx == 0) + (c.refIdx == 0);
        if (matches == 1) {
            const MotionNeighbour& only = a.refIdx == 0 ? a : (b.refIdx == 0 ? b : c);
            predicted[0] = only.mv[0];
            predicted[1] = only.mv[1];
        } else {
            predicted[0] = Median(a.mv[0], b.mv[0], c.mv[0]);
            predicted[1] = Median(a.mv[1], b.mv[1], c.mv[1]);
        }
    }
}

void SliceEntropyDecoder::DecodePartitionMotion(MacroblockRecord& mb, const MacroblockRecord* left,
                                                int x, int y, int w, int h) {
    const bool leftHasMotion = left != nullptr && left->kind == MacroblockKind::Inter;
    // mvd contexts: the sums of the neighbours' absolute mvd components.
    auto absMvd = [&](int component) {
        int sum = 0;
        if (x > 0) {
            sum += std::abs(mvd_[y * 4 + x - 1][component]);
        } else if (leftHasMotion) {
            sum += std::abs(leftMvd_[y * 4 + 3][component]);
        }
        if (y > 0) {
            sum += std::abs(mvd_[(y - 1) * 4 + x][component]);
        }
        return sum;
    };
    const int mvdX = DecodeMvd(0, absMvd(0));
    const int mvdY = DecodeMvd(1, absMvd(1));

    int predicted[2] = {0, 0};
    if (w == 4 && h == 4) {
        // One partition for the macroblock: with the row above in another
        // slice, the general rules below come down to the left neighbour's
        // motion, or zero when it is intra or missing.
        if (left != nullptr && !left->IsIntra()) {
            predicted[0] = left->motion[3][0];
            predicted[1] = left->motion[3][1];
        }
    } else {
        PredictMotion(mb, left, x, y, w, h, predicted);
    }
    const int16_t mvX = SaturateToInt16(predicted[0] + mvdX);
    const int16_t mvY = SaturateToInt16(predicted[1] + mvdY);
    const int16_t storedMvdX = SaturateToInt16(mvdX);
    const int16_t storedMvdY = SaturateToInt16(mvdY);
    for (int by = y; by < y + h; ++by) {
        for (int bx = x; bx < x + w; ++bx) {
            const int raster = by * 4 + bx;
            mb.motion[raster][0] = mvX;
            mb.motion[raster][1] = mvY;
            mvd_[raster][0] = storedMvdX;
            mvd_[raster][1] = storedMvdY;
            motionKnown_ |= static_cast<uint16_t>(1u << raster);
        }
    }
}

void SliceEntropyDecoder::UpdateScales(int qp) {
    if (qp == scalesQp_) {
        return;
    }
    scalesQp_ = qp;
    const int chromaQp = ChromaQp(qp);
    for (int position = 0; position < 16; ++position) {
        lumaScale_[position] = LevelScale4x4(qp % 6, position) << (qp / 6);
        chromaScale_[position] = LevelScale4x4(chromaQp % 6, position) << (chromaQp / 6);
    }
}

template <int Category>
int SliceEntropyDecoder::DecodeResidualBlock(int cbfContext, int16_t* out, const uint8_t* scan,
                                             const int32_t* scale, int* lastPosition) {
    constexpr int kMaxCount = Category == kChromaDc                            ? 4
                              : (Category == kLumaAc || Category == kChromaAc) ? 15
                                                                               : 16;
    if (cabac_.DecodeDecision(
            states_[kCtxCodedBlockFlag + kCbfCategoryOffset[Category] + cbfContext]) == 0) {
        return 0;
    }
    CabacContextState* significant =
        states_ + kCtxSignificant + kSignificantCategoryOffset[Category];
    CabacContextState* last = states_ + kCtxLastSignificant + kSignificantCategoryOffset[Category];
    uint8_t positions[16];
    int count = 0;
    int i = 0;
    for (; i < kMaxCount - 1; ++i) {
        const int inc = Category == kChromaDc ? std::min(i, 2) : i;
        if (cabac_.DecodeDecisionBranchless(significant[inc]) != 0) {
            positions[count++] = static_cast<uint8_t>(i);
            if (cabac_.DecodeDecisionBranchless(last[inc]) != 0) {
                break;
            }
        }
    }
    if (i == kMaxCount - 1) {
        positions[count++] = kMaxCount - 1;
    }
    CabacContextState* absLevel = states_ + kCtxAbsLevel + kAbsLevelCategoryOffset[Category];
    constexpr int kMaxGreaterInc = Category == kChromaDc ? 3 : 4;
    int equalOne = 0;
    int greaterOne = 0;
    *lastPosition = scan[positions[count - 1]];
    for (int k = count - 1; k >= 0; --k) {
        int value = 0;
        const int firstInc = greaterOne != 0 ? 0 : std::min(4, 1 + equalOne);
        if (cabac_.DecodeDecision(absLevel[firstInc]) != 0) {
            CabacContextState& rest = absLevel[5 + std::min(kMaxGreaterInc, greaterOne)];
            value = 1;
            while (value < 14 && cabac_.DecodeDecision(rest) != 0) {
                ++value;
            }
            if (value >= 14) {
                int order = 0;
                while (order < kMaxExpGolombOrder && cabac_.DecodeBypass() != 0) {
                    value += 1 << order;
                    ++order;
                }
                int suffix = 0;
                while (order-- > 0) {
                    suffix = (suffix << 1) | cabac_.DecodeBypass();
                }
                value += suffix;
            }
            ++greaterOne;
        } else {
            ++equalOne;
        }
        // Levels stay below 2^21 (the suffix is bounded), and a clamped level
        // times a scale below 2^13 fits in 32 bits.
        int level = std::min(value + 1, 32768);
        if (cabac_.DecodeBypass() != 0) {
            level = -level;
        }
        const int position = scan[positions[k]];
        out[position] = SaturateToInt16(scale != nullptr ? level * scale[position] : level);
    }
    return count;
}

void SliceEntropyDecoder::DecodeResidual(MacroblockRecord& mb, const MacroblockRecord* left) {
    const bool intra = mb.IsIntra();
    // Context terms of a neighbour outside this macroblock: the row above is
    // another slice (unavailable); the left macroblock by its kind.
    const int unavailableTerm = intra ? 1 : 0;
    enum class LeftKind { Unavailable, Pcm, Skip, Coded };
    LeftKind leftKind = LeftKind::Unavailable;
    if (left != nullptr) {
        leftKind = left->kind == MacroblockKind::IntraPcm ? LeftKind::Pcm
                   : left->kind == MacroblockKind::Skip   ? LeftKind::Skip
                                                          : LeftKind::Coded;
    }
    auto leftTerm = [&](auto codedValue) -> int {
        switch (leftKind) {
            case LeftKind::Unavailable:
                return unavailableTerm;
            case LeftKind::Pcm:
                return 1;
            case LeftKind::Skip:
                return 0;
            case LeftKind::Coded:
                return codedValue();
        }
        return 0;
    };

    const int qp = mb.qp;
    UpdateScales(qp);
    int lastPosition = 0;
    int16_t lumaDc[16] = {};
    bool hasLumaDc = false;

    if (mb.kind == MacroblockKind::Intra16x16) {
        const int condA = leftTerm(
            [&] { return left->kind == MacroblockKind::Intra16x16 ? (left->dcCbf & 1) : 0; });
        int16_t matrix[16] = {};
        if (DecodeResidualBlock<kLumaDc>(condA + 2 * unavailableTerm, matrix, kZigZag4x4, nullptr,
                                         &lastPosition) > 0) {
            mb.dcCbf |= 1;
            InverseLumaDc(matrix, qp, lumaDc);
            hasLumaDc = true;
        }
    }

    const bool intra16 = mb.kind == MacroblockKind::Intra16x16;
    for (int blockIndex = 0; blockIndex < 16; ++blockIndex) {
        if (((mb.cbpLuma >> (blockIndex >> 2)) & 1) == 0) {
            blockIndex |= 3;  // the whole 8x8 block is empty
            continue;
        }
        const int raster = kBlockIndexToRaster[blockIndex];
        const int bx = raster & 3;
        const int by = raster >> 2;
        const int condA = bx > 0 ? (mb.lumaCbf >> (raster - 1)) & 1
                                 : leftTerm([&] { return (left->lumaCbf >> (raster + 3)) & 1; });
        const int condB = by > 0 ? (mb.lumaCbf >> (raster - 4)) & 1 : unavailableTerm;
        int16_t* block = mb.luma[raster];
        std::memset(block, 0, sizeof(mb.luma[raster]));
        const int count =
            intra16 ? DecodeResidualBlock<kLumaAc>(condA + 2 * condB, block, kZigZag4x4 + 1,
                                                   lumaScale_, &lastPosition)
                    : DecodeResidualBlock<kLuma4x4>(condA + 2 * condB, block, kZigZag4x4,
                                                    lumaScale_, &lastPosition);
        if (count == 0) {
            continue;
        }
        const uint16_t bit = static_cast<uint16_t>(1u << raster);
        mb.lumaCbf |= bit;
        mb.lumaNonZero |= bit;
        mb.lumaCoded |= bit;
        if (lastPosition != 0) {
            mb.lumaAcCoded |= bit;
        }
    }
    if (intra16) {
        for (int raster = 0; raster < 16; ++raster) {
            const uint16_t bit = static_cast<uint16_t>(1u << raster);
            const int16_t dc = hasLumaDc ? lumaDc[raster] : 0;
            if ((mb.lumaCoded & bit) != 0) {
                mb.luma[raster][0] = dc;
            } else if (dc != 0) {
                mb.luma[raster][0] = dc;
                mb.lumaCoded |= bit;
            }
        }
    }

    if (mb.cbpChroma == 0) {
        return;
    }
    static constexpr uint8_t kChromaDcOrder[4] = {0, 1, 2, 3};
    const int chromaQp = ChromaQp(qp);
    int16_t chromaDc[2][4] = {};
    for (int component = 0; component < 2; ++component) {
        const int condA = leftTerm(
            [&] { return left->cbpChroma != 0 ? (left->dcCbf >> (1 + component)) & 1 : 0; });
        int16_t matrix[4] = {};
        if (DecodeResidualBlock<kChromaDc>(condA + 2 * unavailableTerm, matrix, kChromaDcOrder,
                                           nullptr, &lastPosition) > 0) {
            mb.dcCbf |= static_cast<uint8_t>(2 << component);
            InverseChromaDc(matrix, chromaQp, chromaDc[component]);
        }
    }
    if (mb.cbpChroma == 2) {
        for (int component = 0; component < 2; ++component) {
            for (int block = 0; block < 4; ++block) {
                const int bit = 4 * component + block;
                const int condA =
                    (block & 1) != 0 ? (mb.chromaAcCbf >> (bit - 1)) & 1 : leftTerm([&] {
                        return left->cbpChroma == 2 ? (left->chromaAcCbf >> (bit + 1)) & 1 : 0;
                    });
                const int condB = block >= 2 ? (mb.chromaAcCbf >> (bit - 2)) & 1 : unavailableTerm;
                int16_t* coefficients = mb.chroma[component][block];
                std::memset(coefficients, 0, sizeof(mb.chroma[component][block]));
                if (DecodeResidualBlock<kChromaAc>(condA + 2 * condB, coefficients, kZigZag4x4 + 1,
                                                   chromaScale_, &lastPosition) == 0) {
                    continue;
                }
                mb.chromaAcCbf |= static_cast<uint8_t>(1u << bit);
                mb.chromaCoded |= static_cast<uint8_t>(1u << bit);
                mb.chromaAcCoded |= static_cast<uint8_t>(1u << bit);
            }
        }
    }
    for (int component = 0; component < 2; ++component) {
        for (int block = 0; block < 4; ++block) {
            const uint8_t bit = static_cast<uint8_t>(1u << (4 * component + block));
            const int16_t dc = chromaDc[component][block];
            if ((mb.chromaCoded & bit) != 0 || dc != 0) {
                mb.chroma[component][block][0] = dc;
                mb.chromaCoded |= bit;
            }
        }
    }
}

}  // namespace hexar::h264
