#include "session/cumora.h"
#include "session/session_log.h"

namespace hexar {

bool Cumora::InitializeNetworking() {
    if (!SocketCommon::Startsockets()) {
        LOG_ERROR(SessionLogger(), "Failed to initialize network layer.");
        return false;
    }
    gameSocket.SetCallback(&Cumora::GameSocketCallback, this);
    renderSocket.SetCallback(&Cumora::RenderSocketCallback, this);
    querySocket.SetCallback(&Cumora::QuerySocketCallback, this);
    return true;
}

void Cumora::ShutdownNetworking() {
    // SetCallback takes each socket's lock, so a callback running on the
    // manager thread finishes before this returns.
    querySocket.SetCallback(nullptr, nullptr);
    renderSocket.SetCallback(nullptr, nullptr);
    gameSocket.SetCallback(nullptr, nullptr);
}

}  // namespace hexar
