/*
 * Shows native modal boxes through SDL, but first checks the environment for an X11 or Wayland
 * display, so a run with neither reports failure instead of trying. Neither box names a parent
 * window.
 */
#include "platform/message_box.h"

#include <SDL.h>

#include <cstdlib>

namespace hexar::platform {
namespace {

// An empty value counts as unset, the same as a missing variable.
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

std::optional<bool> ShowQuestionBox(const char* title, const std::string& text, bool withCancel) {
    if (!DisplayAvailable()) {
        return std::nullopt;
    }
    // The ids 1 and 0 are what the result is compared against; Enter picks OK and Escape picks
    // Cancel.
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "OK"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "Cancel"},
    };
    // With `withCancel` false the count is 1, so only the first entry, OK, is shown.
    const SDL_MessageBoxData box{SDL_MESSAGEBOX_INFORMATION, nullptr, title,  text.c_str(),
                                 withCancel ? 2 : 1,         buttons, nullptr};
    int pressed = -1;
    if (SDL_ShowMessageBox(&box, &pressed) != 0) {
        return std::nullopt;
    }
    // Any id other than OK's 1, including the untouched -1, reads as false.
    return pressed == 1;
}

}  // namespace hexar::platform
