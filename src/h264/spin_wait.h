#pragma once

// Short waits between the decoder's threads. A thread that goes to sleep
// takes tens of microseconds to wake, as long as a macroblock row takes to
// decode, so a thread with a core of its own first watches for a while.

#include <chrono>

namespace hexar::h264 {

// How long a thread watches before it sleeps: longer than most waits for a
// row or a band of packing, short enough that a thread with nothing left to
// do gives its core back soon.
constexpr std::chrono::microseconds kSpinBeforeSleeping{50};

// Calls `done` until it returns true or `limit` has passed, pausing the
// processor between calls; returns its last answer.
template <typename Done>
bool SpinUntil(Done done, std::chrono::nanoseconds limit) {
    // The clock is read once every few calls: reading it costs more than a
    // pause.
    constexpr int kCallsPerClockRead = 16;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (int i = 0; i < kCallsPerClockRead; ++i) {
            if (done()) {
                return true;
            }
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
    }
}

}  // namespace hexar::h264
