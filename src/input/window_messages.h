#pragma once

#include <cstdint>

// Message numbers of the input and window model. The key messages are part of the protocol: a
// raw keyboard record names the one its key came with. The others are the main window's own,
// posted to its event loop or raised by its timers. The values are the well-known Windows ones.
namespace hexar::wm {

// The key messages of raw keyboard records.
inline constexpr uint32_t kKeyDown = 0x0100;
inline constexpr uint32_t kKeyUp = 0x0101;
inline constexpr uint32_t kSysKeyDown = 0x0104;
inline constexpr uint32_t kSysKeyUp = 0x0105;

// The main window's messages.
inline constexpr uint32_t kClose = 0x0010;
inline constexpr uint32_t kQuit = 0x0012;
// A timer ran out; the first integer is its number.
inline constexpr uint32_t kTimer = 0x0113;
// Our own messages, posted to the UI thread by calls that arrive on other threads, since the
// system cursor may only be changed there.
// Show (first integer 1) or hide (0) the system cursor.
inline constexpr uint32_t kAppShowCursor = 2028;
// Re-apply the cursor confinement (clip rectangle or release).
inline constexpr uint32_t kAppApplyCursorClip = 2029;
// Move the pointer to the view pixel (x, y as the two integers) if it is still over the view.
inline constexpr uint32_t kAppSetCursorPosition = 2030;
// A video frame was queued (posted by the socket thread): decode and show it now instead of at
// the next 1 ms tick.
inline constexpr uint32_t kAppFrameQueued = 2031;

// One wheel notch, in the unit wheel events and wheel records carry.
inline constexpr int kWheelDelta = 120;

}  // namespace hexar::wm
