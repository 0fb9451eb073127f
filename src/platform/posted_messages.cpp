/*
 * Carries a message number and two integers across threads by packing them into an SDL user event.
 * The event type is registered once, on the first call to either function, and the event loop
 * unpacks events of that type.
 */
#include "platform/posted_messages.h"

#include <SDL.h>

#include <mutex>

namespace hexar::platform {
namespace {

// A posted message carries its two integers in the event's two pointers.
static_assert(sizeof(void*) == sizeof(uint64_t));

std::once_flag postedEventTypeOnce;
uint32_t postedEventType = uint32_t(-1);

uint32_t PostedEventType() {
    // call_once makes concurrent first calls register a single type; SDL_RegisterEvents returns
    // uint32_t(-1) when it has no event numbers left, which both functions treat as failure.
    std::call_once(postedEventTypeOnce, [] { postedEventType = SDL_RegisterEvents(1); });
    return postedEventType;
}

}  // namespace

bool PostWindowMessage(uint32_t message, uint64_t first, int64_t second) {
    const uint32_t type = PostedEventType();
    if (type == uint32_t(-1)) {
        return false;
    }
    SDL_Event event;
    SDL_zero(event);
    event.user.type = type;
    event.user.code = int32_t(message);
    event.user.data1 = reinterpret_cast<void*>(static_cast<uintptr_t>(first));
    // The signed value goes through intptr_t so that a negative number comes back unchanged.
    event.user.data2 = reinterpret_cast<void*>(static_cast<intptr_t>(second));
    return SDL_PushEvent(&event) == 1;
}

std::optional<PostedMessage> PostedWindowMessage(const SDL_Event& event) {
    const uint32_t type = PostedEventType();
    // If registration failed, every event yields nothing.
    if (type == uint32_t(-1) || event.type != type) {
        return std::nullopt;
    }
    return PostedMessage{uint32_t(event.user.code),
                         uint64_t(reinterpret_cast<uintptr_t>(event.user.data1)),
                         int64_t(reinterpret_cast<intptr_t>(event.user.data2))};
}

}  // namespace hexar::platform
