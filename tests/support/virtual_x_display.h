#pragma once

// A virtual X display (Xvfb) of a test's own: the display the test programs
// open their windows on, or a second one beside it (what the host captures
// and plays input into).

#include <sys/types.h>

#include <string>

namespace hexar::testing_support {

class VirtualXDisplay {
public:
    // Starts Xvfb with one screen of `width` x `height` at 24 bits, on a
    // display number it picks itself.
    VirtualXDisplay(int width, int height);
    ~VirtualXDisplay();
    VirtualXDisplay(const VirtualXDisplay&) = delete;
    VirtualXDisplay& operator=(const VirtualXDisplay&) = delete;

    // ":N", or empty when Xvfb did not start.
    const std::string& Name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace hexar::testing_support
