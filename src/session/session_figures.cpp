#include "session/session_figures.h"

#include "session/cumora.h"

namespace hexar {

SessionFigures Cumora::CollectSessionFigures() const {
    // The network threads keep writing these: the server's figures are
    // copied under the session's lock, the counters are atomics.
    SessionFigures f;
    f.lobbyPlaying = lobbyClientsPlaying;
    f.lobbyConnected = lobbyClientsLoggedIn;
    f.server = FrameInfoCopy();
    f.stats = RenderStatsCopy();
    f.udpLostPings = udpLost.load(std::memory_order_relaxed);
    f.qos = qosEnabled.load(std::memory_order_relaxed);
    f.bandwidthBitsPerSecond = bandwidthBitsPerSecond.load(std::memory_order_relaxed);
    f.recording = IsRecording();
    f.replaying = IsReplaying();
    f.inputToPhoton = inputToPhoton.Last();
    return f;
}

void Cumora::PicturePresented(uint32_t shownRecords, double presentedAt) {
    inputToPhoton.PicturePresented(shownRecords, presentedAt);
}

}  // namespace hexar
