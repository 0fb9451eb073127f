// Arbitrary byte streams from a game server and a render server, fed to the
// session's receive handling the way the socket manager would deliver them.

#include <algorithm>
#include <cstdint>

#include "scripted_stream.h"
#include "session/cumora.h"

namespace {

// A direct-mode session: no lobby thread, idle sockets (sends go nowhere).
hexar::Cumora& Session() {
    static hexar::Cumora* session = [] {
        auto* created = new hexar::Cumora;
        return created;
    }();
    return *session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    hexar::Cumora& session = Session();
    // The first byte splits the rest between the two connections.
    const size_t split = std::min<size_t>(size - 1, (size - 1) * data[0] / 255);
    const uint8_t* game = data + 1;
    const uint8_t* render = data + 1 + split;
    fuzzing::DriveStream(
        game, split, [&](hexar::ReceiveStream& s) { session.Game().ResetReceiveState(s); },
        [&](hexar::ReceiveStream& s) { session.Game().OnReceive(s); });
    fuzzing::DriveStream(
        render, size - 1 - split,
        [&](hexar::ReceiveStream& s) { session.Render().ResetReceiveState(s); },
        [&](hexar::ReceiveStream& s) { session.Render().OnReceive(s); });
    // Frames pile up in the queue; drop them so memory stays flat.
    session.GetFrameDecoder().ResetQueue();
    return 0;
}
