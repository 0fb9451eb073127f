#include "foundation/process_counters.h"

#include <atomic>

namespace hexar::counters {
namespace {

std::atomic<uint32_t> g_counters[kCounterCount];

std::atomic<uint32_t>& CounterOf(Counter counter) {
    return g_counters[static_cast<int>(counter)];
}

}  // namespace

// Relaxed ordering: the counters are statistics and order nothing else.
void Add(Counter counter, uint32_t amount) {
    CounterOf(counter).fetch_add(amount, std::memory_order_relaxed);
}

uint32_t Read(Counter counter) {
    return CounterOf(counter).load(std::memory_order_relaxed);
}

uint32_t TakeAndReset(Counter counter) {
    return CounterOf(counter).exchange(0, std::memory_order_relaxed);
}

}  // namespace hexar::counters
