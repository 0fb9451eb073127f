/*
 * Keeps a lock-guarded map from request id to its kind and optional send time. A request added
 * here is unsent and cannot expire until MarkSent stamps it; Take and TakeExpired both remove
 * entries, so each request is settled by at most one answer or time-out.
 */
#include "session/lobby_pending_requests.h"

namespace hexar {

void PendingLobbyRequests::Add(int32_t id, LobbyMessage kind) {
    std::lock_guard lock(lock_);
    // Re-adding an id replaces its entry and clears any send time it had.
    requests_[id] = Request{kind, std::nullopt};
}

void PendingLobbyRequests::MarkSent(int32_t id, Clock::time_point now) {
    std::lock_guard lock(lock_);
    const auto found = requests_.find(id);
    if (found != requests_.end()) {
        found->second.sent = now;
    }
}

std::optional<LobbyMessage> PendingLobbyRequests::Take(int32_t id) {
    std::lock_guard lock(lock_);
    const auto found = requests_.find(id);
    if (found == requests_.end()) {
        return std::nullopt;
    }
    const LobbyMessage kind = found->second.kind;
    requests_.erase(found);
    return kind;
}

bool PendingLobbyRequests::Contains(int32_t id) const {
    std::lock_guard lock(lock_);
    return requests_.count(id) != 0;
}

std::vector<int32_t> PendingLobbyRequests::TakeExpired(Clock::time_point now,
                                                       std::chrono::milliseconds timeout) {
    std::vector<int32_t> expired;
    std::lock_guard lock(lock_);
    for (auto it = requests_.begin(); it != requests_.end();) {
        // An unsent request never expires here, however long it has waited.
        if (it->second.sent && now - *it->second.sent >= timeout) {
            expired.push_back(it->first);
            it = requests_.erase(it);
        } else {
            ++it;
        }
    }
    return expired;
}

}  // namespace hexar
