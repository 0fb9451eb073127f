/*
 * Keeps periodic timers as id, interval and next due time. The event loop asks TimeUntilNext how
 * long it may sleep, then calls TakeDue for the ids to fire. TakeDue re-arms each timer from the
 * current time, so a late loop fires a timer once rather than catching up.
 */
#include "shell/window_timers.h"

#include <algorithm>

namespace hexar {

void WindowTimers::SetTimer(uint32_t id, std::chrono::milliseconds interval,
                            Clock::time_point now) {
    // Killing first keeps ids unique, so setting an existing id restarts it instead of adding a
    // second timer.
    KillTimer(id);
    timers_.push_back(Timer{id, interval, now + interval});
}

void WindowTimers::KillTimer(uint32_t id) {
    std::erase_if(timers_, [id](const Timer& timer) { return timer.id == id; });
}

bool WindowTimers::HasTimer(uint32_t id) const {
    return std::any_of(timers_.begin(), timers_.end(),
                       [id](const Timer& timer) { return timer.id == id; });
}

std::chrono::milliseconds WindowTimers::TimeUntilNext(Clock::time_point now,
                                                      std::chrono::milliseconds ceiling) const {
    std::chrono::milliseconds wait = ceiling;
    for (const Timer& timer : timers_) {
        // Any overdue timer ends the scan at once with zero.
        if (timer.due <= now) {
            return std::chrono::milliseconds(0);
        }
        // Rounded up, so the loop never wakes a little early and spins.
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(timer.due - now));
    }
    return wait;
}

std::vector<uint32_t> WindowTimers::TakeDue(Clock::time_point now) {
    std::vector<uint32_t> due;
    for (Timer& timer : timers_) {
        if (timer.due <= now) {
            due.push_back(timer.id);
            // Re-armed from now, not from the old due time: a 1 ms timer checked 16 ms late is
            // next due at now + 1 ms.
            timer.due = now + timer.interval;
        }
    }
    return due;
}

}  // namespace hexar
