#include "host/x11_display.h"

#include <cstdlib>
#include <mutex>

#include "foundation/logging.h"
#include "foundation/logging_setup.h"

namespace qorvan::host {
namespace {

hexar::log::Logger logger("Host.X11");

// Xlib calls the handler on the thread whose request failed (while it reads
// the reply or syncs), so each thread sees its own errors.
thread_local int pendingErrorCode = 0;
thread_local unsigned char pendingRequestCode = 0;

int NoteError(Display*, XErrorEvent* event) {
    if (pendingErrorCode == 0) {
        pendingErrorCode = event->error_code;
        pendingRequestCode = event->request_code;
    }
    return 0;
}

// Xlib ends the process when this returns; the line says why first.
int LostDisplay(Display* display) {
    LOG_ERROR(logger, "Lost the connection to the X display %s; the host ends.",
              DisplayString(display));
    hexar::FlushLogging();
    return 0;
}

void PrepareXlib() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Capture and injection use their own connections from their own
        // threads; Xlib's shared state needs its locks for that.
        XInitThreads();
        XSetErrorHandler(NoteError);
        XSetIOErrorHandler(LostDisplay);
    });
}

}  // namespace

void X11DisplayCloser::operator()(Display* display) const {
    if (display != nullptr) {
        XCloseDisplay(display);
    }
}

std::string X11DisplayName(const std::string& name) {
    if (!name.empty()) {
        return name;
    }
    const char* environment = std::getenv("DISPLAY");
    return environment != nullptr ? environment : "";
}

X11DisplayPointer OpenX11Display(const std::string& name, std::string* error) {
    PrepareXlib();
    const std::string shown = X11DisplayName(name);
    if (shown.empty()) {
        *error = "no X display given and DISPLAY is not set";
        return nullptr;
    }
    X11DisplayPointer display(XOpenDisplay(shown.c_str()));
    if (!display) {
        *error = "cannot open the X display '" + shown + "'";
    }
    return display;
}

std::string TakeX11Error(Display* display) {
    if (pendingErrorCode == 0) {
        return {};
    }
    char text[256] = {};
    XGetErrorText(display, pendingErrorCode, text, sizeof(text));
    std::string message =
        std::string(text) + " (request " + std::to_string(unsigned(pendingRequestCode)) + ")";
    pendingErrorCode = 0;
    pendingRequestCode = 0;
    return message;
}

bool X11AreaSize(Display* display, unsigned long window, int* width, int* height) {
    if (window == 0) {
        *width = DisplayWidth(display, DefaultScreen(display));
        *height = DisplayHeight(display, DefaultScreen(display));
        return true;
    }
    XWindowAttributes attributes{};
    const Status status = XGetWindowAttributes(display, window, &attributes);
    XSync(display, False);
    if (status == 0 || !TakeX11Error(display).empty()) {
        return false;
    }
    *width = attributes.width;
    *height = attributes.height;
    return true;
}

}  // namespace qorvan::host
