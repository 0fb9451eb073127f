#pragma once

#include <cstdint>

// Process-wide 32-bit counters of received data and frames. The connections,
// the decoder and the renderer add to them from their own threads; the
// statistics turn them into per-second rates and clear them. Counters wrap
// around at 2^32.

namespace hexar::counters {

enum class Counter : int {
    AudioBytesReceived,
    VideoBytesReceived,
    OtherBytesReceived,
    FramesReceived,
    FramesDecoded,
    FramesPresented,
};
constexpr int kCounterCount = 6;

void Add(Counter counter, uint32_t amount = 1);

// The current value, leaving the counter as it is.
uint32_t Read(Counter counter);

// The current value, setting the counter to 0 in the same atomic step, so no
// increment is lost between reading and clearing.
uint32_t TakeAndReset(Counter counter);

}  // namespace hexar::counters
