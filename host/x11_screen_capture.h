#pragma once

// Captures an X display, the whole screen or one window, through the MIT
// shared-memory extension (the X server copies the picture straight into our
// memory; without the extension, a remote display say, plain GetImage
// requests do the same more slowly). Video pixel (x, y) is pixel (x, y) of
// the captured area: an area larger than the stream is cut at the right and
// bottom, a smaller one leaves the rest of the picture black.

#include <cstdint>
#include <memory>
#include <string>

#include "host/frame_source.h"

namespace qorvan::host {

// `window` 0: the default screen. Nothing, with `error` set, when the
// display cannot be opened, the window does not exist or its pixels are not
// 32-bit true colour. A window that is unmapped or gone keeps its last
// picture (logged once until it is back); only a lost display ends the host.
std::unique_ptr<FrameSource> OpenX11ScreenCapture(const std::string& display, unsigned long window,
                                                  uint32_t width, uint32_t height,
                                                  std::string* error);

// The size of the screen or `window` of `display`; false, with `error` set,
// when either cannot be reached.
bool X11CaptureAreaSize(const std::string& display, unsigned long window, int* width, int* height,
                        std::string* error);

}  // namespace qorvan::host
