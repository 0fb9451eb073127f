#include "foundation/clock.h"

#include <time.h>

namespace hexar {
namespace {

// Captured during static initialisation, so ProgramSeconds counts from start-up.
const int64_t gProgramStartTicks = CounterTicks();

}  // namespace

int64_t CounterTicks() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

double CounterSeconds() {
    return double(CounterTicks()) * 1e-9;
}

double ProgramSeconds() {
    return double(CounterTicks() - gProgramStartTicks) * 1e-9;
}

}  // namespace hexar
