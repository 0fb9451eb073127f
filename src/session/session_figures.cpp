#include "session/session_figures.h"

#include "session/cumora.h"

namespace hexar {

SessionFigures Cumora::CollectSessionFigures() const {
    // The network threads keep writing these: the server's figures are
    // copied under the session's lock, the counters are atomics.
    SessionFigures f;
    f.lobbyPlaying = lobby_.clientsPlaying;
    f.lobbyConnected = lobby_.clientsLoggedIn;
    f.server = figures_.FrameInfoCopy();
    f.stats = figures_.RenderStatsCopy();
    f.udpLostPings = figures_.udpLost.load(std::memory_order_relaxed);
    f.qos = figures_.qosEnabled.load(std::memory_order_relaxed);
    f.bandwidthBitsPerSecond = figures_.bandwidthBitsPerSecond.load(std::memory_order_relaxed);
    f.recording = input_.IsRecording();
    f.replaying = input_.IsReplaying();
    f.inputToPhoton = figures_.inputToPhoton.Last();
    return f;
}

void Cumora::PicturePresented(uint32_t shownRecords, double presentedAt) {
    figures_.inputToPhoton.PicturePresented(shownRecords, presentedAt);
}

}  // namespace hexar
