#pragma once

#include <cstdint>

#include "session/viewport_info.h"

namespace hexar {

// Stores the window's client-area size (integers, floats, aspect) and
// recomputes the letterbox.
void SetViewportDisplaySize(ViewportInfo& viewport, uint16_t width, uint16_t height);

// Stores the video frame's size and recomputes the letterbox. False (nothing
// changes) when the size is the one already stored.
bool SetViewportRenderedSize(ViewportInfo& viewport, uint16_t width, uint16_t height);

// Fits the video into the window keeping its aspect: bars above and below
// when the window is relatively taller, left and right otherwise.
void ComputeLetterbox(ViewportInfo& viewport);

}  // namespace hexar
