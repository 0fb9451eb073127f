#pragma once

#include <mutex>

#include "foundation/clock.h"

namespace hexar {

// The time-out of one connection, counted from its last (re)start. The lobby
// thread starts it, the socket thread restarts and checks it and the UI
// thread stops it, so every operation holds the timer's own lock.
class ConnectionTimer {
public:
    explicit ConnectionTimer(double timeoutSeconds = 10.0) : timeoutSeconds_(timeoutSeconds) {}

    void Start() {
        std::lock_guard lock(mutex_);
        if (!running_ && timeoutSeconds_ > 0) {
            clock_.start = CounterTicks();
            running_ = true;
        }
    }
    void Restart() {
        std::lock_guard lock(mutex_);
        if (running_ && timeoutSeconds_ > 0) {
            clock_.start = CounterTicks();
        }
    }
    void Stop() {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    bool Expired() const {
        std::lock_guard lock(mutex_);
        return running_ && clock_.SecondsSinceStart() >= timeoutSeconds_;
    }

    bool IsRunning() const {
        std::lock_guard lock(mutex_);
        return running_;
    }
    double GetTimeoutSeconds() const {
        std::lock_guard lock(mutex_);
        return timeoutSeconds_;
    }
    void SetTimeoutSeconds(double seconds) {
        std::lock_guard lock(mutex_);
        timeoutSeconds_ = seconds;
    }

private:
    mutable std::mutex mutex_;
    bool running_ = false;
    PerfClock clock_;
    double timeoutSeconds_;
};

}  // namespace hexar
