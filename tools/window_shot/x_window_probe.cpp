#include "x_window_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fstream>

namespace hexar::testing_support {
namespace {

Display* AsDisplay(void* display) {
    return static_cast<Display*>(display);
}

// Xvfb reports errors for windows that vanish between listing and reading;
// a probe must shrug them off rather than end the test program.
int IgnoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

XWindowProbe::XWindowProbe(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ != nullptr) {
        XSetErrorHandler(IgnoreXErrors);
    }
}

XWindowProbe::~XWindowProbe() {
    if (display_ != nullptr) {
        XCloseDisplay(AsDisplay(display_));
    }
}

std::string XWindowProbe::Title(unsigned long window) {
    Display* display = AsDisplay(display_);
    // Toolkits name windows through the UTF-8 property; some set only that.
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                           &remaining, &data) == Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
        if (!title.empty()) {
            return title;
        }
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

std::optional<unsigned long> XWindowProbe::Search(unsigned long window, const std::string& prefix,
                                                  int depth) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(AsDisplay(display_), window, &attributes) != 0 &&
        attributes.map_state == IsViewable && Title(window).rfind(prefix, 0) == 0) {
        return window;
    }
    if (depth == 0) {
        return std::nullopt;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(AsDisplay(display_), window, &root, &parent, &children, &count) == 0) {
        return std::nullopt;
    }
    std::optional<unsigned long> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        found = Search(children[i], prefix, depth - 1);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

std::optional<unsigned long> XWindowProbe::FindWindow(const std::string& prefix) {
    if (display_ == nullptr) {
        return std::nullopt;
    }
    return Search(DefaultRootWindow(AsDisplay(display_)), prefix, 3);
}

std::optional<WindowShot> XWindowProbe::Capture(unsigned long window) {
    Display* display = AsDisplay(display_);
    XWindowAttributes attributes;
    if (display == nullptr || XGetWindowAttributes(display, window, &attributes) == 0 ||
        attributes.map_state != IsViewable) {
        return std::nullopt;
    }
    XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width),
                              unsigned(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return std::nullopt;
    }
    WindowShot shot;
    shot.width = attributes.width;
    shot.height = attributes.height;
    shot.rgb.resize(size_t(shot.width) * shot.height * 3);
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            uint8_t* out = &shot.rgb[(size_t(y) * shot.width + x) * 3];
            out[0] = uint8_t((pixel & image->red_mask) >> 16);
            out[1] = uint8_t((pixel & image->green_mask) >> 8);
            out[2] = uint8_t(pixel & image->blue_mask);
        }
    }
    XDestroyImage(image);
    return shot;
}

bool WritePpm(const WindowShot& shot, const std::string& path) {
    std::ofstream file(path, std::ios::binary);
    file << "P6\n" << shot.width << ' ' << shot.height << "\n255\n";
    file.write(reinterpret_cast<const char*>(shot.rgb.data()), std::streamsize(shot.rgb.size()));
    return bool(file);
}

}  // namespace hexar::testing_support
