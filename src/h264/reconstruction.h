#pragma once

// Reconstruction of decoded macroblocks into the picture: prediction
// (intra from the picture itself, inter from the reference picture) plus
// the inverse-transformed residual, before deblocking.

#include "h264/deblocking.h"
#include "h264/macroblock_record.h"
#include "h264/picture.h"

namespace hexar::h264 {

// Reconstructs macroblock (mbX, mbY). `hasLeft` says whether the macroblock
// to the left belongs to the same slice (it is then already reconstructed).
// A NotDecoded macroblock repeats the reference picture.
void ReconstructMacroblock(const MacroblockRecord& mb, bool hasLeft, int mbX, int mbY,
                           const PictureView& current, const PictureView& reference);

// Stores what the deblocking strengths need of a decoded macroblock in
// `info`. Written in place: a returned copy was read back before its stores
// had landed, which stalled the row's loop on every macroblock.
void StoreEdgeInfo(const MacroblockRecord& mb, MacroblockEdgeInfo& info);

// The QP the deblocking filter uses for the macroblock (0 for I_PCM).
int DeblockingQpOf(const MacroblockRecord& mb);

}  // namespace hexar::h264
