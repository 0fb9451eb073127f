/*
 * Waitable events built on a mutex and a condition variable. Event keeps one flag. MultiEvent
 * keeps an array of flags behind a single mutex and condition variable, so each Set wakes every
 * waiter to recheck its own predicate. Flags change only under the mutex, and notifications go out
 * after it is released.
 */
#include "foundation/threading_event.h"

#include <algorithm>
#include <chrono>

#include "foundation/termination.h"

namespace hexar::threading {

Event::Event(bool manualReset, bool initiallySignalled)
    : manualReset_(manualReset), signalled_(initiallySignalled) {}

void Event::Set() {
    {
        std::lock_guard lock(lock_);
        signalled_ = true;
    }
    // A manual-reset event frees every waiter; an auto-reset event wakes one, because the first
    // waiter clears the flag.
    if (manualReset_) {
        changed_.notify_all();
    } else {
        changed_.notify_one();
    }
}

void Event::Reset() {
    std::lock_guard lock(lock_);
    signalled_ = false;
}

bool Event::Wait(uint32_t milliseconds) {
    std::unique_lock lock(lock_);
    const auto isSignalled = [this] { return signalled_; };
    if (milliseconds == kWaitForever) {
        changed_.wait(lock, isSignalled);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), isSignalled)) {
        return false;
    }
    if (!manualReset_) {
        // The flag is cleared while the lock is still held, so any other woken waiter sees false
        // and keeps waiting.
        signalled_ = false;  // this waiter takes the signal
    }
    return true;
}

// The trailing () value-initializes the array, so every event starts non-signalled.
MultiEvent::MultiEvent(size_t count) : count_(count), signalled_(new bool[count]()) {}

void MultiEvent::CheckIndex(size_t index) const {
    // A wrong index is a programming error; never touch memory outside the array.
    if (index >= count_) {
        // CloudTerminate does not return, so no caller goes on to index past count_.
        CloudTerminate("Event index %zu out of range (%zu events).", index, count_);
    }
}

void MultiEvent::Set(size_t index) {
    CheckIndex(index);
    {
        std::lock_guard lock(lock_);
        signalled_[index] = true;
    }
    // Waiters wait for different events, so every one of them must look.
    changed_.notify_all();
}

void MultiEvent::Reset(size_t index) {
    CheckIndex(index);
    std::lock_guard lock(lock_);
    signalled_[index] = false;
}

void MultiEvent::SetAll() {
    {
        std::lock_guard lock(lock_);
        std::fill_n(signalled_.get(), count_, true);
    }
    changed_.notify_all();
}

void MultiEvent::ResetAll() {
    std::lock_guard lock(lock_);
    std::fill_n(signalled_.get(), count_, false);
}

template <typename Ready>
bool MultiEvent::WaitUntil(uint32_t milliseconds, Ready ready) {
    std::unique_lock lock(lock_);
    if (milliseconds == kWaitForever) {
        // The predicate form returns only once ready is true, so spurious wake-ups never end the
        // wait.
        changed_.wait(lock, ready);
        return true;
    }
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
}

bool MultiEvent::Wait(size_t index, uint32_t milliseconds) {
    CheckIndex(index);
    return WaitUntil(milliseconds, [this, index] { return signalled_[index]; });
}

bool MultiEvent::WaitAll(uint32_t milliseconds) {
    return WaitUntil(milliseconds, [this] {
        // Every flag must be true at the same check under the lock; a flag reset before that check
        // keeps the wait going.
        return std::all_of(signalled_.get(), signalled_.get() + count_, [](bool s) { return s; });
    });
}

}  // namespace hexar::threading
