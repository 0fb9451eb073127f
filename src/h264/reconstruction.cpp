#include "h264/reconstruction.h"

#include <cstring>

#include "h264/intra_prediction.h"
#include "h264/inverse_transform.h"
#include "h264/inverse_transform_kernels.h"
#include "h264/motion_compensation.h"

namespace hexar::h264 {
namespace {

// The transforms are called per block: the table is looked up once, at start.
const InverseTransformKernels& gTransform = ActiveInverseTransformKernels();

void AddLumaResidual(const MacroblockRecord& mb, int raster, uint8_t* dst, ptrdiff_t stride) {
    const uint16_t bit = static_cast<uint16_t>(1u << raster);
    if ((mb.lumaCoded & bit) == 0) {
        return;
    }
    if ((mb.lumaAcCoded & bit) != 0) {
        gTransform.add4x4(mb.luma[raster], dst, stride);
    } else {
        gTransform.addDcOnly(mb.luma[raster][0], dst, stride);
    }
}

// All sixteen luma blocks, where no block's prediction depends on another's
// reconstruction: two side by side with AC coefficients go through the
// transform together.
void AddLumaResidualBlocks(const MacroblockRecord& mb, uint8_t* luma, ptrdiff_t stride) {
    const unsigned withAc = mb.lumaCoded & mb.lumaAcCoded;
    for (int raster = 0; raster < 16; raster += 2) {
        uint8_t* at = luma + (raster >> 2) * 4 * stride + (raster & 3) * 4;
        const unsigned pair = 3u << raster;
        if ((withAc & pair) == pair) {
            gTransform.add4x4Pair(mb.luma[raster], at, stride);
        } else {
            AddLumaResidual(mb, raster, at, stride);
            AddLumaResidual(mb, raster + 1, at + 4, stride);
        }
    }
}

void AddChromaResidual(const MacroblockRecord& mb, int component, uint8_t* dst, ptrdiff_t stride) {
    const unsigned withAc = mb.chromaCoded & mb.chromaAcCoded;
    for (int block = 0; block < 4; ++block) {
        const unsigned bit = 1u << (4 * component + block);
        if ((mb.chromaCoded & bit) == 0) {
            continue;
        }
        uint8_t* at = dst + (block >> 1) * 4 * stride + (block & 1) * 4;
        const unsigned pair = bit * 3;  // this block and the one to its right
        if ((block & 1) == 0 && (withAc & pair) == pair) {
            gTransform.add4x4Pair(mb.chroma[component][block], at, stride);
            ++block;
        } else if ((mb.chromaAcCoded & bit) != 0) {
            gTransform.add4x4(mb.chroma[component][block], at, stride);
        } else {
            gTransform.addDcOnly(mb.chroma[component][block][0], at, stride);
        }
    }
}

void PredictPartition(const int16_t* mv, int x, int y, int w, int h, int mbX, int mbY,
                      const PictureView& current, const PictureView& reference) {
    const int lumaX = mbX * 16 + x * 4;
    const int lumaY = mbY * 16 + y * 4;
    const PlaneView& luma = current.luma;
    PredictLumaBlock(reference.luma, lumaX, lumaY, mv[0], mv[1], w * 4, h * 4,
                     luma.data + lumaY * luma.stride + lumaX, luma.stride);
    const int chromaX = lumaX / 2;
    const int chromaY = lumaY / 2;
    PredictChromaBlock(reference.cb, chromaX, chromaY, mv[0], mv[1], w * 2, h * 2,
                       current.cb.data + chromaY * current.cb.stride + chromaX, current.cb.stride);
    PredictChromaBlock(reference.cr, chromaX, chromaY, mv[0], mv[1], w * 2, h * 2,
                       current.cr.data + chromaY * current.cr.stride + chromaX, current.cr.stride);
}

void PredictInter(const MacroblockRecord& mb, int mbX, int mbY, const PictureView& current,
                  const PictureView& reference) {
    if (mb.kind != MacroblockKind::Inter) {
        // Skipped macroblocks have zero motion here (the row above is
        // another slice); macroblocks no slice reached repeat the reference.
        static constexpr int16_t kZeroMotion[2] = {0, 0};
        PredictPartition(kZeroMotion, 0, 0, 4, 4, mbX, mbY, current, reference);
        return;
    }
    auto predict = [&](int x, int y, int w, int h) {
        PredictPartition(mb.motion[y * 4 + x], x, y, w, h, mbX, mbY, current, reference);
    };
    switch (mb.partition) {
        case InterPartition::P16x16:
            predict(0, 0, 4, 4);
            return;
        case InterPartition::P16x8:
            predict(0, 0, 4, 2);
            predict(0, 2, 4, 2);
            return;
        case InterPartition::P8x16:
            predict(0, 0, 2, 4);
            predict(2, 0, 2, 4);
            return;
        case InterPartition::P8x8:
            for (int i = 0; i < 4; ++i) {
                const int x = (i & 1) * 2;
                const int y = (i >> 1) * 2;
                switch (mb.subPartitions[i]) {
                    case SubPartition::S8x8:
                        predict(x, y, 2, 2);
                        break;
                    case SubPartition::S8x4:
                        predict(x, y, 2, 1);
                        predict(x, y + 1, 2, 1);
                        break;
                    case SubPartition::S4x8:
                        predict(x, y, 1, 2);
                        predict(x + 1, y, 1, 2);
                        break;
                    case SubPartition::S4x4:
                        for (int j = 0; j < 4; ++j) {
                            predict(x + (j & 1), y + (j >> 1), 1, 1);
                        }
                        break;
                }
            }
            return;
    }
}

void CopyPcm(const MacroblockRecord& mb, uint8_t* luma, ptrdiff_t lumaStride, uint8_t* cb,
             uint8_t* cr, ptrdiff_t chromaStride) {
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            luma[y * lumaStride + x] = static_cast<uint8_t>(mb.luma[y][x]);
        }
    }
    for (int i = 0; i < 64; ++i) {
        cb[(i / 8) * chromaStride + i % 8] = static_cast<uint8_t>(mb.chroma[0][i / 16][i % 16]);
        cr[(i / 8) * chromaStride + i % 8] = static_cast<uint8_t>(mb.chroma[1][i / 16][i % 16]);
    }
}

}  // namespace

void ReconstructMacroblock(const MacroblockRecord& mb, bool hasLeft, int mbX, int mbY,
                           const PictureView& current, const PictureView& reference) {
    const ptrdiff_t lumaStride = current.luma.stride;
    const ptrdiff_t chromaStride = current.cb.stride;
    uint8_t* luma = current.luma.data + mbY * 16 * lumaStride + mbX * 16;
    uint8_t* cb = current.cb.data + mbY * 8 * chromaStride + mbX * 8;
    uint8_t* cr = current.cr.data + mbY * 8 * chromaStride + mbX * 8;

    switch (mb.kind) {
        case MacroblockKind::IntraPcm:
            CopyPcm(mb, luma, lumaStride, cb, cr, chromaStride);
            return;
        case MacroblockKind::NotDecoded:
        case MacroblockKind::Skip:
        case MacroblockKind::Inter:
            PredictInter(mb, mbX, mbY, current, reference);
            if (mb.kind == MacroblockKind::Inter) {
                AddLumaResidualBlocks(mb, luma, lumaStride);
                AddChromaResidual(mb, 0, cb, chromaStride);
                AddChromaResidual(mb, 1, cr, chromaStride);
            }
            return;
        case MacroblockKind::Intra4x4:
            for (int blockIndex = 0; blockIndex < 16; ++blockIndex) {
                const int raster = kBlockIndexToRaster[blockIndex];
                const int bx = raster & 3;
                const int by = raster >> 2;
                unsigned neighbours = 0;
                if (bx > 0 || hasLeft) {
                    neighbours |= kIntraLeft;
                }
                if (by > 0) {
                    // The macroblock above is another slice's.
                    neighbours |= kIntraTop;
                    if (bx > 0 || hasLeft) {
                        neighbours |= kIntraTopLeft;
                    }
                    if (bx < 3 && kRasterToBlockIndex[raster - 3] < blockIndex) {
                        neighbours |= kIntraTopRight;
                    }
                }
                uint8_t* at = luma + by * 4 * lumaStride + bx * 4;
                PredictIntra4x4(at, lumaStride, mb.intra4x4Modes[raster], neighbours);
                AddLumaResidual(mb, raster, at, lumaStride);
            }
            break;
        case MacroblockKind::Intra16x16:
            PredictIntra16x16(luma, lumaStride, mb.intra16Mode,
                              hasLeft ? unsigned{kIntraLeft} : 0u);
            AddLumaResidualBlocks(mb, luma, lumaStride);
            break;
    }
    // Intra chroma.
    const unsigned chromaNeighbours = hasLeft ? unsigned{kIntraLeft} : 0u;
    PredictIntraChroma8x8(cb, chromaStride, mb.chromaMode, chromaNeighbours);
    PredictIntraChroma8x8(cr, chromaStride, mb.chromaMode, chromaNeighbours);
    AddChromaResidual(mb, 0, cb, chromaStride);
    AddChromaResidual(mb, 1, cr, chromaStride);
}

void StoreEdgeInfo(const MacroblockRecord& mb, MacroblockEdgeInfo& info) {
    info.intra = mb.IsIntra();
    if (mb.kind == MacroblockKind::Inter) {
        info.nonZeroBlocks = mb.lumaNonZero;
        std::memcpy(info.motion, mb.motion, sizeof(info.motion));
    } else {
        info.nonZeroBlocks = 0;
        std::memset(info.motion, 0, sizeof(info.motion));
    }
}

int DeblockingQpOf(const MacroblockRecord& mb) {
    if (mb.kind == MacroblockKind::IntraPcm || mb.kind == MacroblockKind::NotDecoded) {
        return 0;
    }
    return mb.qp;
}

}  // namespace hexar::h264
