#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace hexar {

// The window's periodic timers: each fires at most once per interval, and a
// late loop never makes one fire twice in a row to catch up (a 1 ms render
// tick after a 16 ms vsync wait fires once, not sixteen times).
class WindowTimers {
public:
    using Clock = std::chrono::steady_clock;

    // Starts or restarts timer `id`; its first firing is one interval from `now`.
    void SetTimer(uint32_t id, std::chrono::milliseconds interval, Clock::time_point now);
    void KillTimer(uint32_t id);
    bool HasTimer(uint32_t id) const;

    // How long the loop may wait for events before the next timer is due
    // (zero when one is due; `ceiling` when no timer runs).
    std::chrono::milliseconds TimeUntilNext(Clock::time_point now,
                                            std::chrono::milliseconds ceiling) const;

    // The timers due at `now`, in the order they were set; each is re-armed
    // one interval after `now`.
    std::vector<uint32_t> TakeDue(Clock::time_point now);

private:
    struct Timer {
        uint32_t id;
        std::chrono::milliseconds interval;
        Clock::time_point due;
    };
    std::vector<Timer> timers_;
};

}  // namespace hexar
