#include "platform/message_box.h"

#include <SDL.h>

#include <cstdlib>

namespace hexar::platform {
namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

bool DisplayAvailable() {
    return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
}

bool ShowErrorBox(const char* title, const std::string& text) {
    if (!DisplayAvailable()) {
        return false;
    }
    // Works before SDL_Init and without a window of our own.
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text.c_str(), nullptr) == 0;
}

}  // namespace hexar::platform
