#pragma once

#include <optional>
#include <string>

namespace hexar::platform {

// True when a graphical session is reachable (X11 or Wayland).
bool DisplayAvailable();

// A modal error box with an OK button. False when no display is available or
// the box could not be shown.
bool ShowErrorBox(const char* title, const std::string& text);

// A modal box with OK (and Cancel when `withCancel`): true for OK, false for
// Cancel or a closed box; nothing when no box could be shown.
std::optional<bool> ShowQuestionBox(const char* title, const std::string& text, bool withCancel);

}  // namespace hexar::platform
