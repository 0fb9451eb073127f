#pragma once

// A virtual X display of its own for a test, beside the one the client's
// window is on: what the host captures and plays input into.

#include <sys/types.h>

#include <string>

namespace hexar::testing_support {

class SecondXDisplay {
public:
    // Starts Xvfb with one screen of `width` x `height` at 24 bits, on a
    // display number it picks itself.
    SecondXDisplay(int width, int height);
    ~SecondXDisplay();
    SecondXDisplay(const SecondXDisplay&) = delete;
    SecondXDisplay& operator=(const SecondXDisplay&) = delete;

    // ":N", or empty when Xvfb did not start.
    const std::string& Name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace hexar::testing_support
