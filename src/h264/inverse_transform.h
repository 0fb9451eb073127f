#pragma once

// Scaling and inverse transforms of the residual (8-bit, flat scaling
// matrices, 4x4 transform only). Coefficient blocks are 16 int16_t in
// raster order (row by row), already scaled; values from a corrupt stream
// may be anything, and no input makes these functions misbehave (no
// undefined behaviour, no access outside the block).

#include <cstddef>
#include <cstdint>

namespace hexar::h264 {

// The scaling factor of coefficient `rasterIndex` (0..15) of a 4x4 block at
// qP % 6 == `qpRemainder` (LevelScale4x4 divided by the flat weight 16).
int LevelScale4x4(int qpRemainder, int rasterIndex);

// Scales one AC or 4x4 coefficient level: level * LevelScale4x4 << (qp/6),
// saturated to int16_t. qp 0..51.
int16_t ScaleCoefficient(int level, int qp, int rasterIndex);

// The Intra_16x16 DC levels (4x4, raster order of the DC matrix c) to the
// sixteen blocks' scaled DC values dcY (raster order of the blocks), qp is
// the luma QP'Y.
void InverseLumaDc(const int16_t levels[16], int qp, int16_t dc[16]);

// The 2x2 chroma DC levels (raster order) to the four blocks' scaled DC
// values, qp is QP'C of that component.
void InverseChromaDc(const int16_t levels[4], int qp, int16_t dc[4]);

// Inverse 4x4 transform of the scaled coefficients, rounded ((x + 32) >> 6)
// and added to the 4x4 block at `dst` with clipping to 0..255.
void AddInverseTransform4x4(const int16_t coefficients[16], uint8_t* dst, ptrdiff_t stride);

// The same for two horizontally adjacent blocks: coefficients[0..15] belong
// to the block at `dst`, coefficients[16..31] to the one at `dst + 4`.
void AddInverseTransform4x4Pair(const int16_t coefficients[32], uint8_t* dst, ptrdiff_t stride);

// The same for a block whose only non-zero coefficient is the DC.
void AddInverseTransformDcOnly(int dc, uint8_t* dst, ptrdiff_t stride);

// QP'C of the chroma components for a luma QP (chroma_qp_index_offset 0).
int ChromaQp(int lumaQp);

}  // namespace hexar::h264
