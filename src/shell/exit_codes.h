#pragma once

// The program's exit codes, so a script or a launcher can tell how a session
// ended. Listed in --help and in docs/decisions.md.
namespace hexar::exit_code {

// The game ended, the user quit or cancelled, or the session time-out passed.
inline constexpr int kSuccess = 0;
// The program could not start a session: no window or OpenGL 3.3, no audio
// or network layer, an unknown video decoder.
inline constexpr int kStartFailed = 1;
// The processor lacks SSE 4.2.
inline constexpr int kProcessorUnsupported = 2;
// The session ended because of an error (a lost connection, a lobby error...).
inline constexpr int kSessionError = 3;
// No launch link, or one no session can start from; also every other fatal
// end (exit code -1).
inline constexpr int kBadLaunchLink = 255;

}  // namespace hexar::exit_code
