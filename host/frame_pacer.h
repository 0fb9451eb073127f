#pragma once

// The render server's frame clock. Frame slots start every period from the
// start; a picture is made at most once per slot, as soon as its slot has
// begun. When making a picture takes longer than a frame, the slots that
// passed meanwhile get no picture and are counted: the stream falls behind
// by whole frames, never by a queue of late ones.

#include <chrono>
#include <cstdint>

namespace qorvan::host {

class FramePacer {
public:
    using Clock = std::chrono::steady_clock;

    FramePacer(Clock::time_point start, Clock::duration period) : start_(start), period_(period) {}

    // True when the slot `now` falls in has no picture yet; it then has one.
    bool Due(Clock::time_point now) {
        if (now < start_) {
            return false;
        }
        const int64_t slot = (now - start_) / period_;
        if (slot <= lastSlot_) {
            return false;
        }
        skipped_ += uint64_t(slot - lastSlot_ - 1);
        lastSlot_ = slot;
        return true;
    }

    // When the next slot begins.
    Clock::time_point NextSlot() const { return start_ + (lastSlot_ + 1) * period_; }

    // Slots that passed without a picture.
    uint64_t Skipped() const { return skipped_; }

private:
    Clock::time_point start_;
    Clock::duration period_;
    int64_t lastSlot_ = -1;
    uint64_t skipped_ = 0;
};

}  // namespace qorvan::host
