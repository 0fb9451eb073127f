#pragma once

// One connection to an X server for the host's capture and input injection.
// Xlib's default error handler ends the process on any protocol error (a
// window that went away, a picture outside a window); the host installs its
// own once, which notes the error for the thread that caused it instead.

#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace qorvan::host {

struct X11DisplayCloser {
    void operator()(Display* display) const;
};
using X11DisplayPointer = std::unique_ptr<Display, X11DisplayCloser>;

// `name` empty: $DISPLAY. Nothing, with `error` set, when it cannot be opened.
X11DisplayPointer OpenX11Display(const std::string& name, std::string* error);

// The display's name as the user would give it ($DISPLAY for an empty name).
std::string X11DisplayName(const std::string& name);

// Protocol errors of this thread's requests since the last call: the first
// one's text, or empty. Call XSync before, so the errors have arrived.
std::string TakeX11Error(Display* display);

// The size of `window` (0: the default screen's root window); false when the
// window does not exist.
bool X11AreaSize(Display* display, unsigned long window, int* width, int* height);

}  // namespace qorvan::host
