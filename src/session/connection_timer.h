#pragma once

#include "foundation/clock.h"

namespace hexar {

// The time-out of one connection, counted from its last (re)start.
class ConnectionTimer {
public:
    explicit ConnectionTimer(double timeoutSeconds = 10.0) : timeoutSeconds_(timeoutSeconds) {}

    void Start() {
        if (!running_ && timeoutSeconds_ > 0) {
            clock_.start = CounterTicks();
            running_ = true;
        }
    }
    void Restart() {
        if (running_ && timeoutSeconds_ > 0) {
            clock_.start = CounterTicks();
        }
    }
    void Stop() { running_ = false; }
    bool Expired() const { return running_ && clock_.SecondsSinceStart() >= timeoutSeconds_; }

    bool IsRunning() const { return running_; }
    double GetTimeoutSeconds() const { return timeoutSeconds_; }
    void SetTimeoutSeconds(double seconds) { timeoutSeconds_ = seconds; }

private:
    bool running_ = false;
    PerfClock clock_;
    double timeoutSeconds_;
};

}  // namespace hexar
