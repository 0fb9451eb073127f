#pragma once

#include <cstdint>

#include "platform/system_cursor.h"
#include "session/viewport_info.h"

namespace hexar {

// A cursor confinement rectangle in view pixels (left, top, right, bottom).
using CursorClipRect = platform::CursorRect;

// The rectangle that means "no confinement".
inline constexpr int32_t kNoClipValue = 0x7FFFFFFF;
inline constexpr CursorClipRect NoClipRect{kNoClipValue, kNoClipValue, kNoClipValue, kNoClipValue};

constexpr bool IsNoClipRect(const CursorClipRect& rect) {
    return rect.left == kNoClipValue && rect.top == kNoClipValue && rect.right == kNoClipValue &&
           rect.bottom == kNoClipValue;
}

// A change to the system cursor that input capture asks for from another thread: the UI thread
// carries it out, as only it may touch the cursor.
struct CursorRequest {
    enum class Kind {
        Show,
        Hide,
        ApplyClip,  // re-apply the confinement (clip rectangle or release)
        MoveTo,     // move the pointer to the view pixel (x, y) if it is still over the view
    };
    Kind kind = Kind::Show;
    int32_t x = 0, y = 0;
};

// What input capture needs from the window that owns it: the main window, the renderer's
// settings, the UI thread's event loop and the system cursor.
class IInputCaptureHost {
public:
    virtual ~IInputCaptureHost() = default;

    // --- the window and the renderer (UI thread) ------------------------------
    // Makes the view's client area width x height pixels, centred on the screen or keeping the
    // window's top-left corner.
    virtual void ResizeClientArea(int width, int height, bool centre) = 0;
    virtual bool IsFullscreen() const = 0;
    virtual void SetFullscreen(bool on) = 0;
    virtual void ToggleVsync() = 0;
    virtual void ToggleStatistics() = 0;
    // The next of the renderer's video filters (a developer shortcut).
    virtual void CycleVideoFilter() = 0;
    // The rendering manager's current geometry of the video in the view.
    virtual ViewportInfo GetViewport() const = 0;

    // --- any thread -------------------------------------------------------------
    // Queues a request for the UI thread, which hands it back to HandleCursorRequest.
    virtual void PostCursorRequest(const CursorRequest& request) = 0;

    // --- the system cursor over the view (UI thread) -----------------------------
    virtual void ShowSystemCursor(bool show) = 0;
    // Keeps the pointer inside `rect` (view pixels); does nothing until the view exists.
    virtual void ConfineCursor(const CursorClipRect& rect) = 0;
    virtual void ReleaseCursor() = 0;
    // Moves the pointer to the view pixel (x, y).
    virtual void WarpCursor(int x, int y) = 0;
};

}  // namespace hexar
