/*
 * Manages a FrameRecord's two owned buffers: growing, refitting and clearing them for reuse,
 * swapping payloads, and counting allocations and cleared pixel bytes for the whole process. Every
 * buffer is zero-filled and allocated through AllocateZeroed, so each allocation is counted and
 * each new buffer starts as zeros. ClearForReuse depends on dataReserved_ and pixelsWritten, which
 * the growth methods keep up to date, to zero no more than was used.
 */
#include "video/frame_record.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace hexar {
namespace {

// Process-wide totals read by the static getters below. Relaxed ordering suffices because only the
// running totals matter.
std::atomic<uint64_t> bufferAllocations{0};
std::atomic<uint64_t> clearedPixelBytes{0};

// calloc rather than new[]: a large zero-filled block then costs no memset.
uint8_t* AllocateZeroed(uint32_t size) {
    bufferAllocations.fetch_add(1, std::memory_order_relaxed);
    // A zero size becomes one byte so that calloc returns a pointer for a zero-sized record. A
    // null result is what the constructor treats as failure.
    return static_cast<uint8_t*>(std::calloc(std::max<uint32_t>(size, 1), 1));
}

}  // namespace

bool PixelBytesFor(uint64_t width, uint64_t height, uint32_t* bytes) {
    // Limiting both factors to 16 bits keeps width * height * 4 within uint64. For example, 8192 x
    // 8192 gives exactly kMaxPixelBytes and is accepted, while 8193 x 8192 is refused.
    if (width > UINT16_MAX || height > UINT16_MAX) {
        return false;
    }
    const uint64_t size = width * height * 4;
    if (size > kMaxPixelBytes) {
        return false;
    }
    *bytes = uint32_t(size);
    return true;
}

FrameRecord::FrameRecord() : FrameRecord(kFreshBufferSize, kFreshBufferSize) {}

FrameRecord::FrameRecord(uint32_t dataBytes, uint32_t pixelBytes) {
    data = AllocateZeroed(dataBytes);
    pixels = AllocateZeroed(pixelBytes);
    if (data == nullptr || pixels == nullptr) {
        std::free(data);
        std::free(pixels);
        throw std::bad_alloc();
    }
    dataCapacity = dataSize = dataBytes;
    pixelCapacity = pixelSize = pixelBytes;
}

FrameRecord::~FrameRecord() {
    std::free(data);
    std::free(pixels);
}

bool FrameRecord::ReserveData(uint32_t length) {
    if (dataCapacity < length) {
        uint8_t* grown = AllocateZeroed(length);
        if (grown == nullptr) {
            return false;
        }
        // The old bytes are kept, but the new tail stays zero.
        std::memcpy(grown, data, std::min(dataSize, dataCapacity));
        std::free(data);
        data = grown;
        dataCapacity = length;
    }
    dataSize = length;
    // Keeps the largest length since the last clear. After ReserveData(100) then ReserveData(50),
    // ClearForReuse zeroes 100 bytes.
    dataReserved_ = std::max(dataReserved_, length);
    return true;
}

bool FrameRecord::ResizePixels(uint32_t size) {
    if (size > kMaxPixelBytes) {
        return false;
    }
    if (size > pixelCapacity) {
        // Old pixels are not copied; the new picture starts as zeros.
        uint8_t* grown = AllocateZeroed(size);
        if (grown == nullptr) {
            return false;
        }
        std::free(pixels);
        pixels = grown;
        pixelCapacity = size;
    }
    pixelSize = size;
    pixelsWritten = true;
    return true;
}

bool FrameRecord::FitPixels(uint32_t size) {
    // 2ull widens the product so it cannot overflow. Fresh capacity 3686400 with size 100 is kept,
    // because the excess is not above kFreshBufferSize. Capacity 33177600 with size 3686400 is
    // refitted.
    const bool oversized = pixelCapacity > 2ull * size && pixelCapacity - size > kFreshBufferSize;
    if (oversized && size <= kMaxPixelBytes) {
        uint8_t* fitted = AllocateZeroed(size);
        if (fitted == nullptr) {
            return false;
        }
        std::free(pixels);
        pixels = fitted;
        pixelCapacity = size;
    }
    return ResizePixels(size);
}

void FrameRecord::ClearForReuse() {
    std::memset(data, 0, std::min(dataReserved_, dataCapacity));
    if (pixelsWritten) {
        // The whole capacity is zeroed, not just pixelSize, because size goes back to capacity
        // below.
        std::memset(pixels, 0, pixelCapacity);
        clearedPixelBytes.fetch_add(pixelCapacity, std::memory_order_relaxed);
        pixelsWritten = false;
    }
    dataReserved_ = 0;
    dataSize = dataCapacity;
    pixelSize = pixelCapacity;
    width = 0;
    height = 0;
    receivedAt = 0;
    decodedAt = 0;
    sequence = 0;
    pixelFormat = FramePixelFormat::Native;
    damaged = false;
    hasDigest = false;
    digest = 0;
}

void FrameRecord::SwapPayload(FrameRecord& other) {
    std::swap(data, other.data);
    std::swap(dataCapacity, other.dataCapacity);
    std::swap(dataSize, other.dataSize);
    // Only the payload moves; pixels and picture fields stay with each record.
    std::swap(dataReserved_, other.dataReserved_);
}

uint64_t FrameRecord::BufferAllocationCount() {
    return bufferAllocations.load(std::memory_order_relaxed);
}

uint64_t FrameRecord::ClearedPixelBytes() {
    return clearedPixelBytes.load(std::memory_order_relaxed);
}

}  // namespace hexar
