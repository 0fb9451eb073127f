#pragma once

#include <cstdint>

namespace hexar {

// Lobby and launcher answers are small JSON texts; one is held in memory
// whole, so a longer one means a broken or hostile peer.
constexpr uint32_t kMaxLobbyAnswerBytes = 16u << 20;

// How long a lobby or launcher request may wait for its answer, until the
// lobby's settings answer says otherwise (within the bounds below).
constexpr int32_t kDefaultLobbyTimeoutSeconds = 15;

// Waits whose length a peer chooses: the lobby's query_timeout and the game
// and render servers' TimeoutInSec. A value of 0 or below would mean no
// time-out at all, and a very long one is as good as none.
constexpr int32_t kMinPeerTimeoutSeconds = 1;
constexpr int32_t kMaxPeerTimeoutSeconds = 300;

// A time-out a peer chose, in seconds, within the bounds above; a correction
// is logged with `what` naming the value.
int32_t BoundedPeerTimeout(int32_t seconds, const char* what);

}  // namespace hexar
