#include "h264/picture.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace hexar::h264 {
namespace {

constexpr size_t kAlignment = 32;
constexpr size_t kHugePage = size_t{2} << 20;

size_t RoundUp(size_t value, size_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

void PictureBuffer::FreeAligned::operator()(uint8_t* p) const {
    std::free(p);
}

PictureBuffer::PictureBuffer(int mbWidth, int mbHeight) {
    const int width = mbWidth * 16;
    const int height = mbHeight * 16;
    const size_t lumaStride = RoundUp(static_cast<size_t>(width), kAlignment);
    const size_t chromaStride = RoundUp(static_cast<size_t>(width / 2), kAlignment);
    const size_t lumaBytes = lumaStride * static_cast<size_t>(height);
    const size_t chromaBytes = chromaStride * static_cast<size_t>(height / 2);
    bytes_ = RoundUp(lumaBytes + 2 * chromaBytes, kAlignment);
    if (bytes_ == 0) {
        bytes_ = kAlignment;
    }
    // Every row of a block lies in another 4 KiB page, so motion
    // compensation and deblocking miss the TLB all the time; in huge pages a
    // picture needs two entries. Where the kernel gives none, nothing changes
    // but the rounding.
    const bool huge = bytes_ >= kHugePage / 2;
    if (huge) {
        bytes_ = RoundUp(bytes_, kHugePage);
    }
    auto* memory = static_cast<uint8_t*>(std::aligned_alloc(huge ? kHugePage : kAlignment, bytes_));
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    if (huge) {
        madvise(memory, bytes_, MADV_HUGEPAGE);  // only advice: failing it is harmless
    }
    storage_.reset(memory);
    std::memset(memory, 0, bytes_);
    view_.luma = {memory, static_cast<ptrdiff_t>(lumaStride), width, height};
    view_.cb = {memory + lumaBytes, static_cast<ptrdiff_t>(chromaStride), width / 2, height / 2};
    view_.cr = {memory + lumaBytes + chromaBytes, static_cast<ptrdiff_t>(chromaStride), width / 2,
                height / 2};
}

void PictureBuffer::Fill(uint8_t value) {
    std::memset(storage_.get(), value, bytes_);
}

}  // namespace hexar::h264
