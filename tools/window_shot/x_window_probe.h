#pragma once

// Looks at the windows of an X display from outside, as a user would see
// them: finds a top-level window by its title and reads back its pixels.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hexar::testing_support {

struct WindowShot {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel, top row first

    const uint8_t* At(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

class XWindowProbe {
public:
    // Opens `display` (e.g. ":5"); Valid() is false when it cannot.
    explicit XWindowProbe(const std::string& display);
    ~XWindowProbe();
    XWindowProbe(const XWindowProbe&) = delete;
    XWindowProbe& operator=(const XWindowProbe&) = delete;

    bool Valid() const { return display_ != nullptr; }

    // The first mapped window whose title starts with `prefix`.
    std::optional<unsigned long> FindWindow(const std::string& prefix);
    std::string Title(unsigned long window);
    // The window's contents, or nothing when it is not viewable.
    std::optional<WindowShot> Capture(unsigned long window);

private:
    std::optional<unsigned long> Search(unsigned long window, const std::string& prefix, int depth);

    void* display_ = nullptr;  // Display*
};

// Writes a shot as a binary PPM (a format any image viewer opens).
bool WritePpm(const WindowShot& shot, const std::string& path);

}  // namespace hexar::testing_support
