#pragma once

#include <cstdint>

namespace hexar {

// Seconds since the process started (monotonic clock). Input time stamps and
// the replay clock use it.
double ProgramSeconds();

// The monotonic clock in seconds. Network time stamps and round trips use it.
double CounterSeconds();

// The monotonic clock as a tick count; one tick is a nanosecond.
int64_t CounterTicks();

// A monotonic clock fixed at its owner's construction.
struct PerfClock {
    int64_t frequency = 1'000'000'000;
    double secondsPerTick = 1e-9;
    double millisecondsPerTick = 1e-6;
    int64_t start = CounterTicks();

    double SecondsSinceStart() const { return double(CounterTicks() - start) * secondsPerTick; }
};

}  // namespace hexar
