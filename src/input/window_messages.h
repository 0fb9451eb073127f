#pragma once

#include <cstdint>

// Window message numbers of the input and window model. The window layer translates its own
// events into these (message, wParam, lParam) triples, so the input handling reads like the
// message tables it implements. The values are the well-known Windows ones.
namespace hexar::wm {

inline constexpr uint32_t kSize = 0x0005;
inline constexpr uint32_t kActivate = 0x0006;
inline constexpr uint32_t kSetFocus = 0x0007;
inline constexpr uint32_t kKillFocus = 0x0008;
inline constexpr uint32_t kClose = 0x0010;
inline constexpr uint32_t kQuit = 0x0012;
inline constexpr uint32_t kInput = 0x00FF;
inline constexpr uint32_t kKeyDown = 0x0100;
inline constexpr uint32_t kKeyUp = 0x0101;
inline constexpr uint32_t kSysKeyDown = 0x0104;
inline constexpr uint32_t kSysKeyUp = 0x0105;
inline constexpr uint32_t kTimer = 0x0113;
inline constexpr uint32_t kMouseMove = 0x0200;
inline constexpr uint32_t kLeftButtonDown = 0x0201;
inline constexpr uint32_t kLeftButtonUp = 0x0202;
inline constexpr uint32_t kLeftButtonDoubleClick = 0x0203;
inline constexpr uint32_t kRightButtonDown = 0x0204;
inline constexpr uint32_t kRightButtonUp = 0x0205;
inline constexpr uint32_t kRightButtonDoubleClick = 0x0206;
inline constexpr uint32_t kMiddleButtonDown = 0x0207;
inline constexpr uint32_t kMiddleButtonUp = 0x0208;
inline constexpr uint32_t kMiddleButtonDoubleClick = 0x0209;
inline constexpr uint32_t kMouseWheel = 0x020A;
inline constexpr uint32_t kExtraButtonDown = 0x020B;
inline constexpr uint32_t kExtraButtonUp = 0x020C;
inline constexpr uint32_t kExtraButtonDoubleClick = 0x020D;
inline constexpr uint32_t kMouseHorizontalWheel = 0x020E;
inline constexpr uint32_t kMouseLeave = 0x02A3;
// Our own messages, posted to the UI thread by calls that arrive on other threads, since the
// system cursor may only be changed there.
// Show (wParam 1) or hide (wParam 0) the system cursor.
inline constexpr uint32_t kAppShowCursor = 2028;
// Re-apply the cursor confinement (clip rectangle or release).
inline constexpr uint32_t kAppApplyCursorClip = 2029;
// Move the pointer to the view pixel (int32 wParam, int32 lParam) if it is still over the view.
inline constexpr uint32_t kAppSetCursorPosition = 2030;
// A video frame was queued (posted by the socket thread): decode and show it now instead of at
// the next 1 ms tick.
inline constexpr uint32_t kAppFrameQueued = 2031;

// One wheel notch, in the unit wheel messages and wheel records carry.
inline constexpr int kWheelDelta = 120;

// lParam bit of the key messages: Alt was down when the key changed.
inline constexpr uint64_t kAltContextBit = uint64_t(1) << 29;

}  // namespace hexar::wm
