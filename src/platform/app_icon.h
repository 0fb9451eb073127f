#pragma once

#include <cstdint>
#include <vector>

struct SDL_Window;

namespace hexar::platform {

// A square RGBA image, 8 bits a channel, rows top to bottom, straight
// (not premultiplied) alpha.
struct IconImage {
    int size = 0;
    std::vector<uint8_t> rgba;
};

// The application icon drawn at `size` x `size` pixels (at least 1): a rounded
// square with a deep blue to teal gradient carrying a white ring with a tail
// and a play triangle. Edges are anti-aliased at every size, so the same
// drawing serves window icons, dialog icons and the installed 256 px file.
IconImage DrawAppIcon(int size);

// Gives `window` the application icon. False when the window is null or SDL
// refuses the image.
bool SetWindowIcon(SDL_Window* window);

}  // namespace hexar::platform
