#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace hexar::threading {

// Wait without a time limit.
constexpr uint32_t kWaitForever = 0xFFFFFFFF;

// An event a thread can wait on. A manual-reset event stays signalled until
// Reset and releases every waiter; an auto-reset event releases one waiter
// and becomes non-signalled again with that.
class Event {
public:
    explicit Event(bool manualReset, bool initiallySignalled = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();

    // True when the event was signalled within `milliseconds` (kWaitForever
    // waits without limit), false on time-out.
    bool Wait(uint32_t milliseconds = kWaitForever);

private:
    const bool manualReset_;
    bool signalled_;
    std::mutex lock_;
    std::condition_variable changed_;
};

// A fixed array of manual-reset events, created non-signalled.
class MultiEvent {
public:
    explicit MultiEvent(size_t count);
    MultiEvent(const MultiEvent&) = delete;
    MultiEvent& operator=(const MultiEvent&) = delete;

    size_t Size() const { return count_; }

    void Set(size_t index);
    void Reset(size_t index);
    void SetAll();
    void ResetAll();

    // True when event `index` was signalled within `milliseconds`.
    bool Wait(size_t index, uint32_t milliseconds = kWaitForever);

    // True when all events were signalled at the same time within `milliseconds`.
    bool WaitAll(uint32_t milliseconds = kWaitForever);

private:
    void CheckIndex(size_t index) const;

    template <typename Ready>
    bool WaitUntil(uint32_t milliseconds, Ready ready);

    const size_t count_;
    std::unique_ptr<bool[]> signalled_;
    std::mutex lock_;
    std::condition_variable changed_;
};

}  // namespace hexar::threading
