/*
 * Clamps a time-out a peer chose into the allowed seconds and warns, naming the value, when the
 * clamp changed it.
 */
#include "session/lobby_limits.h"

#include <algorithm>

#include "session/session_log.h"

namespace hexar {

int32_t BoundedPeerTimeout(int32_t seconds, const char* what) {
    // For example, 0 becomes 1 and 900 becomes 300.
    const int32_t bounded = std::clamp(seconds, kMinPeerTimeoutSeconds, kMaxPeerTimeoutSeconds);
    if (bounded != seconds) {
        LOG_WARN(SessionLogger(), "%s of %d s is outside %d-%d s; using %d s.", what, int(seconds),
                 int(kMinPeerTimeoutSeconds), int(kMaxPeerTimeoutSeconds), int(bounded));
    }
    return bounded;
}

}  // namespace hexar
