#pragma once

#include <cstdint>
#include <memory>

namespace hexar {

// A growable byte array with a read offset: bytes are appended at the end
// and consumed from the front. Consumed bytes are dropped lazily, when the
// array would otherwise have to grow, so steady traffic reuses one block.
class ByteQueue {
public:
    ByteQueue() = default;
    ByteQueue(const ByteQueue&) = delete;
    ByteQueue& operator=(const ByteQueue&) = delete;

    // Appends n bytes and returns them for the caller to fill; null when the
    // memory cannot be obtained (the queue is then unchanged).
    uint8_t* Reserve(uint32_t n);
    // Appends a copy of n bytes; false when the memory cannot be obtained.
    bool Append(const uint8_t* data, uint32_t n);
    // Removes the last n bytes (at most the unread ones).
    void DropTail(uint32_t n);
    // Marks n more bytes as consumed (at most the unread ones).
    void Consume(uint32_t n);
    void Clear();

    const uint8_t* Unread() const { return bytes_.get() + readOffset_; }
    uint32_t UnreadSize() const { return size_ - readOffset_; }
    uint32_t ReadOffset() const { return readOffset_; }
    uint32_t Capacity() const { return capacity_; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
    uint32_t readOffset_ = 0;
};

}  // namespace hexar
