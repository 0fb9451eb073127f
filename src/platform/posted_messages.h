#pragma once

#include <cstdint>
#include <optional>

union SDL_Event;

// Messages for the thread that runs the SDL event loop, posted from any thread through SDL's
// event queue: a number (input/window_messages.h) and two integers.
namespace hexar::platform {

struct PostedMessage {
    uint32_t message = 0;
    uint64_t first = 0;
    int64_t second = 0;
};

// Posts a message to the event loop; safe from any thread. False when SDL's event queue refused
// it (not initialised, or full).
bool PostWindowMessage(uint32_t message, uint64_t first, int64_t second);

// The message of an event PostWindowMessage posted; nothing for other events.
std::optional<PostedMessage> PostedWindowMessage(const SDL_Event& event);

}  // namespace hexar::platform
