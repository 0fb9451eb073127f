#pragma once

#include <cstdint>
#include <string>

#include "foundation/errors.h"
#include "session/session_types.h"

namespace hexar {

// What the session tells the user interface: its events and status bits, the
// errors and the lobby's notifications, and the game server's wishes for the
// cursor. The session calls it on whichever thread raised the cause (UI,
// "Lobby" or the socket manager) and outside its locks. Each call does
// nothing unless overridden.
class ISessionObserver {
public:
    virtual ~ISessionObserver() = default;

    virtual void OnEvent(Event event) { (void)event; }
    virtual void OnStatusChanged(Status status, bool value) {
        (void)status;
        (void)value;
    }
    // `text` may be null.
    virtual void OnError(const Error::Client& code, const char* text) {
        (void)code;
        (void)text;
    }
    virtual void ReportCloudNotification(const std::string& text) { (void)text; }

    virtual void SetCursorVisible(bool visible) { (void)visible; }
    // left, top, right, bottom in view pixels, or all 0x7FFFFFFF for none.
    virtual void SetCursorClipRect(const int32_t rect[4]) { (void)rect; }
    virtual void SetCursorPosition(int32_t x, int32_t y) {
        (void)x;
        (void)y;
    }
};

}  // namespace hexar
