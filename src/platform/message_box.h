#pragma once

#include <string>

namespace hexar::platform {

// True when a graphical session is reachable (X11 or Wayland).
bool DisplayAvailable();

// A modal error box with an OK button. False when no display is available or
// the box could not be shown.
bool ShowErrorBox(const char* title, const std::string& text);

}  // namespace hexar::platform
