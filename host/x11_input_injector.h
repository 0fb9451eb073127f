#pragma once

// Plays the input records a client sends into an X display through the XTEST
// extension, as if they came from its own keyboard and mouse: keys by their
// virtual-key codes, mouse positions in video pixels (pixel (x, y) of the
// captured screen or window, as the capture streams it), buttons and wheel.
// Gamepads have no X counterpart; their records are only logged.
//
// Keys and buttons still held when the client leaves or loses the focus are
// let go, so nothing stays pressed on the desktop after it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "input/input_records.h"

namespace qorvan::host {

class X11InputInjector {
public:
    // `window` 0: the whole screen. Nothing, with `error` set, when the
    // display cannot be opened or has no XTEST extension.
    static std::unique_ptr<X11InputInjector> Open(const std::string& display, unsigned long window,
                                                  uint32_t videoWidth, uint32_t videoHeight,
                                                  std::string* error);
    ~X11InputInjector();

    // Thread-safe: a new client's session may start while the old one ends.
    void Play(const hexar::InputEvent& event);
    void ReleaseAll();

    // Records played, and records skipped (unknown keys and buttons, gamepads).
    uint64_t Played() const;
    uint64_t Skipped() const;

    // The connection and its state; Xlib's headers stay out of this one.
    struct State;

private:
    explicit X11InputInjector(std::unique_ptr<State> state);

    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
};

}  // namespace qorvan::host
