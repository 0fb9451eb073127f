/*
 * Keeps only the SDL events of one window, matched by id, and turns them into typed window events.
 * Pointer positions are rescaled from window coordinates into drawable pixels by the scale query,
 * which runs on each pointer or resize event, so size changes are picked up as they happen. Wheel
 * movement becomes whole wheel units, with a fractional remainder kept for each axis, so the
 * translator holds state and should see each wheel event once, in order.
 */
#include "platform/sdl_event_translator.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "input/window_messages.h"

namespace hexar::platform {
namespace {

// Buttons beyond X2 have no PointerButton, and TranslateButton drops them.
std::optional<PointerButton> ButtonOf(uint8_t sdlButton) {
    switch (sdlButton) {
        case SDL_BUTTON_LEFT:
            return PointerButton::Left;
        case SDL_BUTTON_RIGHT:
            return PointerButton::Right;
        case SDL_BUTTON_MIDDLE:
            return PointerButton::Middle;
        case SDL_BUTTON_X1:
            return PointerButton::Extra1;
        case SDL_BUTTON_X2:
            return PointerButton::Extra2;
        default:
            return std::nullopt;
    }
}

// `notches` (SDL's fractional amount) plus what was left over, as whole wheel units; the rest is
// kept for the next event.
int16_t WheelUnits(double notches, double& remainder) {
    // Example: 0.4 units rounds to 0 and leaves 0.4; the next 0.4 makes 0.8, which rounds to 1 and
    // leaves -0.2, so two small turns give one unit.
    const double units = notches * wm::kWheelDelta + remainder;
    const long rounded = std::lround(units);
    remainder = units - double(rounded);
    // The clamp keeps a very large movement from wrapping when it is narrowed to 16 bits.
    return int16_t(std::clamp(rounded, long(INT16_MIN), long(INT16_MAX)));
}

}  // namespace

// The lambda keeps the raw window pointer, so the window has to outlive the translator.
SdlEventTranslator::SdlEventTranslator(SDL_Window* window)
    : windowId_(SDL_GetWindowID(window)), scale_([window] { return QueryWindowScale(window); }) {}

SdlEventTranslator::SdlEventTranslator(uint32_t windowId, ScaleQuery scale)
    : windowId_(windowId), scale_(std::move(scale)) {}

std::optional<WindowEvent> SdlEventTranslator::Translate(const SDL_Event& event) {
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (event.key.windowID != windowId_) {
                return std::nullopt;
            }
            // The keysym is passed on untranslated, and a nonzero `repeat` marks an auto-repeated
            // press.
            return InputEvent{
                KeyEvent{event.key.keysym, event.type == SDL_KEYDOWN, event.key.repeat != 0}};
        case SDL_MOUSEMOTION: {
            if (event.motion.windowID != windowId_) {
                return std::nullopt;
            }
            // Relative motion stays in window units; only the absolute position is rescaled.
            PointerMotion motion{0, 0, event.motion.xrel, event.motion.yrel};
            ToDrawable(event.motion.x, event.motion.y, motion.x, motion.y);
            return InputEvent{motion};
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            return event.button.windowID == windowId_ ? TranslateButton(event) : std::nullopt;
        case SDL_MOUSEWHEEL:
            return event.wheel.windowID == windowId_ ? TranslateWheel(event) : std::nullopt;
        case SDL_WINDOWEVENT:
            return event.window.windowID == windowId_ ? TranslateWindowEvent(event) : std::nullopt;
        default:
            // Text input gives nothing: the game reads keys, not characters.
            return std::nullopt;
    }
}

std::optional<WindowEvent> SdlEventTranslator::TranslateButton(const SDL_Event& event) const {
    const SDL_MouseButtonEvent& sdl = event.button;
    const std::optional<PointerButton> button = ButtonOf(sdl.button);
    if (!button) {
        return std::nullopt;
    }
    // `clicks` is SDL's count within a quick series and is passed on unchanged.
    PointerButtonEvent pressed{*button, sdl.type == SDL_MOUSEBUTTONDOWN, sdl.clicks, 0, 0};
    ToDrawable(sdl.x, sdl.y, pressed.x, pressed.y);
    return InputEvent{pressed};
}

std::optional<WindowEvent> SdlEventTranslator::TranslateWheel(const SDL_Event& event) {
    const SDL_MouseWheelEvent& wheel = event.wheel;
    // SDL's fractional amounts where it has them (touchpads, high-resolution wheels).
    const auto amount = [](float precise, int32_t whole) {
        // A precise amount of zero falls back to the integer count.
        return precise != 0.0f ? double(precise) : double(whole);
    };
    const WheelEvent turned{WheelUnits(amount(wheel.preciseY, wheel.y), wheelRemainderY_),
                            WheelUnits(amount(wheel.preciseX, wheel.x), wheelRemainderX_)};
    // Movement that only fed the remainders produces no event.
    if (turned.vertical == 0 && turned.horizontal == 0) {
        return std::nullopt;
    }
    return InputEvent{turned};
}

std::optional<WindowEvent> SdlEventTranslator::TranslateWindowEvent(const SDL_Event& event) const {
    switch (event.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            return InputEvent{FocusChange{true}};
        case SDL_WINDOWEVENT_FOCUS_LOST:
            return InputEvent{FocusChange{false}};
        case SDL_WINDOWEVENT_LEAVE:
            return InputEvent{PointerLeft{}};
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED: {
            // The size is read from the window now, not from the event's data, so it comes out in
            // drawable pixels.
            const WindowScale scale = scale_();
            return ViewResized{scale.drawableWidth, scale.drawableHeight};
        }
        case SDL_WINDOWEVENT_CLOSE:
            return CloseRequested{};
        default:
            return std::nullopt;
    }
}

void SdlEventTranslator::ToDrawable(int windowX, int windowY, int& x, int& y) const {
    const WindowScale scale = scale_();
    double drawableX = windowX;
    double drawableY = windowY;
    // A zero size (no window, or one with no size yet) leaves the point unscaled instead of
    // dividing by zero.
    if (scale.windowWidth > 0 && scale.windowHeight > 0) {
        drawableX = drawableX * scale.drawableWidth / scale.windowWidth;
        drawableY = drawableY * scale.drawableHeight / scale.windowHeight;
    }
    // Example: with a window 800 wide and a drawable 1200 wide, x 101 becomes 151.5 and then 151;
    // floor also sends -0.5 to -1, not 0.
    x = int(std::floor(drawableX));
    y = int(std::floor(drawableY));
}

}  // namespace hexar::platform
