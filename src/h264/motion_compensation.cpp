#include "h264/motion_compensation.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "h264/kernel_versions.h"
#include "h264/motion_compensation_kernels.h"

namespace hexar::h264 {
namespace {

// Further than this outside the plane every sample of a block's support is
// clamped to the same edge, so integer positions are first limited to it:
// any motion vector then leaves the arithmetic in int range.
constexpr int kFarOutside = 32;

// The largest supports: luma 16 + 5 samples, chroma 8 + 1.
constexpr int kLocalStride = 32;
constexpr int kLocalRows = 21;

int LimitPosition(int block, int displacement, int planeSize) {
    const int64_t position = int64_t{block} + displacement;
    return static_cast<int>(std::clamp<int64_t>(position, -kFarOutside, planeSize + kFarOutside));
}

// True when columns [x - before, x + size + after) and rows [y - above,
// y + size + below) lie inside the plane.
bool SupportInside(const PlaneView& plane, int x, int y, int w, int h, int before, int after,
                   int above, int below) {
    return x - before >= 0 && x + w + after <= plane.width && y - above >= 0 &&
           y + h + below <= plane.height;
}

// Copies the `columns` x `rows` samples from (x0, y0) with coordinates
// clamped to the plane, as the Recommendation reads reference samples.
void CopyClamped(const PlaneView& plane, int x0, int y0, int columns, int rows, uint8_t* out,
                 ptrdiff_t outStride) {
    // Columns [0, lead) lie left of the plane, [tail, columns) right of it.
    const int lead = std::clamp(-x0, 0, columns);
    const int tail = std::clamp(plane.width - x0, lead, columns);
    for (int r = 0; r < rows; ++r, out += outStride) {
        const uint8_t* row = plane.Row(std::clamp(y0 + r, 0, plane.height - 1));
        std::memset(out, row[0], static_cast<size_t>(lead));
        if (tail > lead) {
            std::memcpy(out + lead, row + x0 + lead, static_cast<size_t>(tail - lead));
        }
        std::memset(out + tail, row[plane.width - 1], static_cast<size_t>(columns - tail));
    }
}

}  // namespace

std::vector<const MotionKernels*> MotionKernelVersions() {
    return AvailableVersions(PlainMotionKernels(), {Sse2MotionKernels(), Avx2MotionKernels()});
}

const MotionKernels& ActiveMotionKernels() {
    static const MotionKernels& active =
        WidestVersion(PlainMotionKernels(), {Sse2MotionKernels(), Avx2MotionKernels()});
    return active;
}

void PredictLumaBlock(const PlaneView& reference, int x, int y, int mvx, int mvy, int w, int h,
                      uint8_t* dst, ptrdiff_t dstStride) {
    assert((w == 4 || w == 8 || w == 16) && (h == 4 || h == 8 || h == 16));
    const int xFrac = mvx & 3;
    const int yFrac = mvy & 3;
    const int xInt = LimitPosition(x, mvx >> 2, reference.width);
    const int yInt = LimitPosition(y, mvy >> 2, reference.height);
    const LumaKernel kernel = ActiveMotionKernels().luma[w >> 3][yFrac * 4 + xFrac];

    const int before = xFrac != 0 ? 2 : 0;
    const int after = xFrac != 0 ? 3 : 0;
    const int above = yFrac != 0 ? 2 : 0;
    const int below = yFrac != 0 ? 3 : 0;
    if (SupportInside(reference, xInt, yInt, w, h, before, after, above, below)) {
        kernel(reference.data + yInt * reference.stride + xInt, reference.stride, dst, dstStride,
               h);
        return;
    }
    uint8_t local[kLocalRows * kLocalStride];
    CopyClamped(reference, xInt - 2, yInt - 2, w + 5, h + 5, local, kLocalStride);
    kernel(local + 2 * kLocalStride + 2, kLocalStride, dst, dstStride, h);
}

void PredictChromaBlock(const PlaneView& reference, int x, int y, int mvx, int mvy, int w, int h,
                        uint8_t* dst, ptrdiff_t dstStride) {
    assert((w == 2 || w == 4 || w == 8) && (h == 2 || h == 4 || h == 8));
    // 4:2:0 frames: the luma vector is in eighths of a chroma sample.
    const int xFrac = mvx & 7;
    const int yFrac = mvy & 7;
    const int xInt = LimitPosition(x, mvx >> 3, reference.width);
    const int yInt = LimitPosition(y, mvy >> 3, reference.height);
    const ChromaKernel kernel = ActiveMotionKernels().chroma[w >> 2];

    const int after = xFrac != 0 ? 1 : 0;
    const int below = yFrac != 0 ? 1 : 0;
    if (SupportInside(reference, xInt, yInt, w, h, 0, after, 0, below)) {
        kernel(reference.data + yInt * reference.stride + xInt, reference.stride, dst, dstStride, h,
               xFrac, yFrac);
        return;
    }
    uint8_t local[(8 + 1) * kLocalStride];
    CopyClamped(reference, xInt, yInt, w + 1, h + 1, local, kLocalStride);
    kernel(local, kLocalStride, dst, dstStride, h, xFrac, yFrac);
}

}  // namespace hexar::h264
