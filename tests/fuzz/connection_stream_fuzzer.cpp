// Arbitrary byte streams from a game server and a render server, fed to the
// session's receive handling the way the socket manager would deliver them.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "session/cumora.h"
#include "session/receive_stream.h"

namespace {

// Bytes arriving from a peer, handed out with the socket's pre-receive rules:
// a notification comes when an armed pre-receive is complete, or when any
// byte is waiting and none is armed.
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

// A direct-mode session: no lobby thread, idle sockets (sends go nowhere).
hexar::Cumora& Session() {
    static hexar::Cumora* session = [] {
        auto* created = new hexar::Cumora;
        return created;
    }();
    return *session;
}

template <typename Feed, typename Reset>
void Drive(const uint8_t* data, size_t size, Reset reset, Feed feed) {
    ScriptedStream stream(data, size);
    reset(stream);
    // Each notification consumes at least one byte or completes a message,
    // so this ends; the bound only guards the harness itself.
    for (size_t round = 0; round < 4 * size + 16 && stream.NotificationDue(); ++round) {
        feed(stream);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    hexar::Cumora& session = Session();
    // The first byte splits the rest between the two connections.
    const size_t split = std::min<size_t>(size - 1, (size - 1) * data[0] / 255);
    const uint8_t* game = data + 1;
    const uint8_t* render = data + 1 + split;
    Drive(
        game, split, [&](hexar::ReceiveStream& s) { session.ResetGameReceiveState(s); },
        [&](hexar::ReceiveStream& s) { session.OnGameReceive(s); });
    Drive(
        render, size - 1 - split,
        [&](hexar::ReceiveStream& s) { session.ResetRenderReceiveState(s); },
        [&](hexar::ReceiveStream& s) { session.OnRenderReceive(s); });
    // Frames pile up in the queue; drop them so memory stays flat.
    session.GetFrameDecoder().ResetQueue();
    return 0;
}
