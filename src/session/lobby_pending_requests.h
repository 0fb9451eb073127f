#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "session/session_types.h"

namespace hexar {

// The lobby or launcher requests waiting for their answers, by id. The UI
// thread adds them, the lobby thread marks them sent and the thread that
// receives an answer takes it, so every operation holds the object's lock.
class PendingLobbyRequests {
public:
    using Clock = std::chrono::steady_clock;

    void Add(int32_t id, LobbyMessage kind);
    // The request's time-out counts from here.
    void MarkSent(int32_t id, Clock::time_point now);
    // The request's kind, removing it; nothing when it is not pending.
    std::optional<LobbyMessage> Take(int32_t id);
    bool Contains(int32_t id) const;
    // Removes the requests sent at least `timeout` before `now`, oldest id
    // first, and returns their ids.
    std::vector<int32_t> TakeExpired(Clock::time_point now, std::chrono::milliseconds timeout);

private:
    struct Request {
        LobbyMessage kind;
        std::optional<Clock::time_point> sent;
    };
    mutable std::mutex lock_;
    std::map<int32_t, Request> requests_;
};

}  // namespace hexar
