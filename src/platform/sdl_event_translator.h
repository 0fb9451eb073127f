#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/window_events.h"
#include "platform/window_scale.h"

union SDL_Event;
struct SDL_Window;

namespace hexar::platform {

// Turns the SDL events of one window into the main window's typed events: points in drawable
// pixels, wheel movement in wheel units, other windows' events left out.
class SdlEventTranslator {
public:
    using ScaleQuery = std::function<WindowScale()>;

    // The events of `window`, its scale asked at each event.
    explicit SdlEventTranslator(SDL_Window* window);
    // The events of the window with id `windowId`, at the scale `scale` gives.
    SdlEventTranslator(uint32_t windowId, ScaleQuery scale);

    // The event of `event`; nothing for other windows' events and for events the window does
    // not act on (text input, the pointer entering, controllers, quit).
    std::optional<WindowEvent> Translate(const SDL_Event& event);

private:
    std::optional<WindowEvent> TranslateButton(const SDL_Event& event) const;
    std::optional<WindowEvent> TranslateWheel(const SDL_Event& event);
    std::optional<WindowEvent> TranslateWindowEvent(const SDL_Event& event) const;
    // A point in window coordinates as drawable pixels.
    void ToDrawable(int windowX, int windowY, int& x, int& y) const;

    uint32_t windowId_;
    ScaleQuery scale_;
    // Wheel movement below a whole unit, carried into the next event so slow, precise scrolling
    // adds up instead of being lost to rounding.
    double wheelRemainderX_ = 0;
    double wheelRemainderY_ = 0;
};

}  // namespace hexar::platform
