#pragma once

// Bytes arriving from a peer, handed to a connection's receive handling with
// the socket's pre-receive rules: a notification comes when an armed
// pre-receive is complete, or when any byte is waiting and none is armed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "session/receive_stream.h"

namespace fuzzing {

class ScriptedStream final : public hexar::ReceiveStream {
public:
    ScriptedStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool PreRecv(uint32_t size) override {
        if (armed_ != 0) {
            return false;
        }
        armed_ = size;
        collected_.clear();
        readPosition_ = 0;
        return true;
    }

    int32_t Recv(void* buffer, uint32_t size) override {
        auto* out = static_cast<uint8_t*>(buffer);
        uint32_t delivered = 0;
        if (armed_ != 0) {
            if (collected_.size() < armed_) {
                return -1;
            }
            delivered = std::min<uint32_t>(armed_ - readPosition_, size);
            std::memcpy(out, collected_.data() + readPosition_, delivered);
            readPosition_ += delivered;
            if (readPosition_ == armed_) {
                armed_ = 0;
            }
        }
        const size_t direct = std::min<size_t>(size - delivered, size_ - position_);
        std::memcpy(out + delivered, data_ + position_, direct);
        position_ += direct;
        return int32_t(delivered + direct);
    }

    // Whether the manager would deliver a notification now, filling an armed
    // pre-receive first.
    bool NotificationDue() {
        if (armed_ == 0) {
            return position_ < size_;
        }
        const size_t missing = armed_ - collected_.size();
        const size_t take = std::min(missing, size_ - position_);
        collected_.insert(collected_.end(), data_ + position_, data_ + position_ + take);
        position_ += take;
        return collected_.size() == armed_ && readPosition_ == 0;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    uint32_t armed_ = 0;
    std::vector<uint8_t> collected_;
    uint32_t readPosition_ = 0;
};

// Starts a connection's receive state on a fresh stream of `data`, then
// delivers notifications while the stream has one due.
template <typename Reset, typename Feed>
void DriveStream(const uint8_t* data, size_t size, Reset reset, Feed feed) {
    ScriptedStream stream(data, size);
    reset(stream);
    // Each notification consumes at least one byte or completes a message,
    // so this ends; the bound only guards the harness itself.
    for (size_t round = 0; round < 4 * size + 16 && stream.NotificationDue(); ++round) {
        feed(stream);
    }
}

}  // namespace fuzzing
