// qorvan-window-shot: saves what a window of the X display shows as a PNG.
// The demo uses it to show what the client drew under a virtual display.
//
//   qorvan-window-shot <title prefix> <file.png>     (the display of $DISPLAY)

#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "x_window_probe.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <window title prefix> <file.png>\n", argv[0]);
        return 2;
    }
    const char* display = std::getenv("DISPLAY");
    hexar::testing_support::XWindowProbe probe(display != nullptr ? display : "");
    if (!probe.Valid()) {
        std::fprintf(stderr, "cannot open the display '%s'\n", display != nullptr ? display : "");
        return 1;
    }
    const auto window = probe.FindWindow(argv[1]);
    const auto shot = window ? probe.Capture(*window) : std::nullopt;
    if (!shot) {
        std::fprintf(stderr, "no visible window titled '%s...'\n", argv[1]);
        return 1;
    }
    if (stbi_write_png(argv[2], shot->width, shot->height, 3, shot->rgb.data(), shot->width * 3) ==
        0) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
