#include "session/cumora.h"
#include "session/session_log.h"

namespace hexar {

bool Cumora::InitializeNetworking() {
    if (!SocketCommon::PrepareProcessForSockets()) {
        LOG_ERROR(SessionLogger(), "Failed to initialize network layer.");
        return false;
    }
    game_.InstallCallback();
    render_.InstallCallbacks();
    return true;
}

void Cumora::ShutdownNetworking() {
    // SetCallback takes each socket's lock, so a callback running on the
    // manager thread finishes before this returns.
    render_.RemoveCallbacks();
    game_.RemoveCallback();
    // The lobby thread calls hooks for an answer. Subclasses call this from
    // their destructors: after the most derived one, the object's type
    // changes under any hook still running, so answers are dropped from here
    // on (the destructor's StopGame request is still sent).
    lobby_.EndAnswers();
}

}  // namespace hexar
