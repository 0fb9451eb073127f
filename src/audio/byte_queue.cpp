#include "audio/byte_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace hexar {

uint8_t* ByteQueue::Reserve(uint32_t n) {
    const uint64_t unread = UnreadSize();
    if (bytes_ != nullptr && uint64_t(size_) + n <= capacity_) {
        // Fits behind what is there.
    } else if (bytes_ != nullptr && unread + n <= capacity_) {
        // Fits once the consumed prefix is dropped.
        std::memmove(bytes_.get(), Unread(), unread);
        size_ = uint32_t(unread);
        readOffset_ = 0;
    } else {
        const uint64_t wanted = unread + n;
        if (wanted > UINT32_MAX)
            return nullptr;
        // Grow geometrically so that a queue fed in small pieces does not
        // reallocate on every append.
        uint64_t capacity = std::max<uint64_t>({wanted, uint64_t(capacity_) * 2, 64});
        if (capacity > UINT32_MAX)
            capacity = wanted;
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[capacity]);
        if (!grown)
            return nullptr;
        if (unread != 0)
            std::memcpy(grown.get(), Unread(), unread);
        bytes_ = std::move(grown);
        capacity_ = uint32_t(capacity);
        size_ = uint32_t(unread);
        readOffset_ = 0;
    }
    uint8_t* area = bytes_.get() + size_;
    size_ += n;
    return area;
}

bool ByteQueue::Append(const uint8_t* data, uint32_t n) {
    uint8_t* area = Reserve(n);
    if (area == nullptr)
        return false;
    if (n != 0)
        std::memcpy(area, data, n);
    return true;
}

void ByteQueue::DropTail(uint32_t n) {
    size_ -= std::min(n, UnreadSize());
}

void ByteQueue::Consume(uint32_t n) {
    readOffset_ += std::min(n, UnreadSize());
    if (readOffset_ == size_) {
        // Nothing unread: start over at the front without moving anything.
        readOffset_ = 0;
        size_ = 0;
    }
}

void ByteQueue::Clear() {
    size_ = 0;
    readOffset_ = 0;
}

}  // namespace hexar
