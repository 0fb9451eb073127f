#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/game_controllers.h"
#include "platform/window_events.h"
#include "session/input_sink.h"
#include "session/session_types.h"
#include "shell/gui_mode.h"
#include "shell/input_capture_host.h"
#include "shell/view_input_records.h"

namespace hexar {

// Turns the video view's input events into input records for the game server: keys, mouse,
// wheel, their raw input records and gamepads, with the local shortcuts, the focus, and the
// system cursor as the game server asks for it (shown, hidden, confined, moved). What it builds
// goes to an input sink (the session). Lives in the window client, which forwards the view's
// input events, the session observer's cursor calls and events, and its timer tick here.
//
// Threads: everything runs on the UI thread (the one that constructs it), except
// SetCursorVisible, SetCursorClipRect and SetCursorPosition, which the game connection calls on
// the socket thread. Those store under the clip lock and post a cursor request, so the cursor
// itself is only ever touched on the UI thread.
class WindowInputCapture {
public:
    // One controller slot: its state at the last two polls.
    struct GamepadSlot {
        platform::GamepadState current;
        platform::GamepadState previous;
        bool connected = false;
    };

    WindowInputCapture(IInputSink& sink, IInputCaptureHost& host, std::function<GuiMode()> guiMode,
                       platform::IGamepadSource& gamepads);
    WindowInputCapture(const WindowInputCapture&) = delete;
    WindowInputCapture& operator=(const WindowInputCapture&) = delete;

    // One input event of the view. Whether the window's own handling of it goes on: false when
    // it is swallowed (Alt+key in game stays the game's, so the window's Alt+F4 does not close
    // it). Also tracks the pointer over the view: the first motion after it came in marks it
    // inside, its leaving marks it outside.
    bool HandleInput(const platform::InputEvent& event);

    // A cursor request posted through the host, back on the UI thread.
    void HandleCursorRequest(const CursorRequest& request);

    // --- the game server's cursor requests, from the session's observer (any thread) ---
    void SetCursorVisible(bool visible);
    // rect: left, top, right, bottom in view pixels, or all 0x7FFFFFFF for no confinement.
    void SetCursorClipRect(const int32_t rect[4]);
    void SetCursorPosition(int32_t x, int32_t y);

    // --- focus, hover and session events (UI thread) ----------------------------
    void SetFocused(bool focused);
    void SetMouseInside(bool inside);
    // The cursor reactions to OnGameStarted, OnStoppingGame and OnGameStopped; other events do
    // nothing.
    void OnSessionEvent(Event event);

    // --- cursor ------------------------------------------------------------------
    void ApplyCursorClip();
    void SetCursorClipEnabled(bool enabled);
    void ShowSystemCursor(bool show);

    // --- gamepads (UI thread, on every tick) ---------------------------------------
    // PollGamepads then SendGamepadChanges, unless quitting.
    void TickGamepads();
    void PollGamepads();
    void SendGamepadChanges();

    // Set when the view receives its quit message: the per-tick work stops.
    void SetQuitting() { quitting_ = true; }
    bool IsQuitting() const { return quitting_; }

    bool IsFocused() const { return focused_; }
    bool IsMouseInside() const { return mouseInside_; }
    // The game server's last wish for the cursor.
    bool WantsCursorVisible() const { return cursorVisible_; }
    CursorClipRect ClipRect() const;
    // A confinement rectangle is set (not NoClipRect).
    bool HasClipRect() const;
    bool IsClipEnabled() const;
    const GamepadSlot& Gamepad(uint32_t index) const { return gamepads_.at(index); }

private:
    bool InGame() const;
    bool MouseOk() const { return focused_ && mouseInside_; }
    bool OnUiThread() const { return std::this_thread::get_id() == uiThread_; }
    bool HandleKey(const platform::KeyEvent& event);
    void HandlePointerMotion(const platform::PointerMotion& motion);
    void HandlePointerButton(const platform::PointerButtonEvent& event);
    void HandleWheel(const platform::WheelEvent& wheel);
    void HandleFocusChange(bool focused);
    void HandlePointerLeft();
    // A raw mouse record, sent while the pointer may be used.
    void SendRawMouse(const RawInputEvent& record);
    // Local shortcuts of a key-down; true when the key is consumed.
    bool HandleShortcut(const GameKey& key);
    void HandleKeyDown(const GameKey& key);
    void SendKey(InputEventKind kind, uint8_t key);
    bool HandleSystemKeyDown(const GameKey& key);
    bool HandleSystemKeyUp(const GameKey& key);
    void SendWheel(int16_t delta, bool horizontal);
    // View pixels to the remote video's pixels.
    void MapToVideo(int viewX, int viewY, float& x, float& y) const;

    IInputSink& sink_;
    IInputCaptureHost& host_;
    std::function<GuiMode()> guiMode_;
    platform::IGamepadSource& gamepadSource_;
    const std::thread::id uiThread_;

    std::atomic<bool> focused_{true};
    std::atomic<bool> mouseInside_{false};
    // The game server's wish for the cursor: the socket thread writes it, the UI thread reads
    // it.
    std::atomic<bool> cursorVisible_{true};
    std::atomic<bool> quitting_{false};

    // Guards the clip rectangle and the clip-enabled flag; re-entrant, since ApplyCursorClip
    // takes it again inside SetCursorClipRect and SetCursorClipEnabled.
    mutable std::recursive_mutex clipLock_;
    CursorClipRect clipRect_ = NoClipRect;
    bool clipEnabled_ = true;

    std::array<GamepadSlot, Input::kGamepadCount> gamepads_{};
};

}  // namespace hexar
