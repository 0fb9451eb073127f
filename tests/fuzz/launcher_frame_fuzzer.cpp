// Arbitrary byte streams from the local launcher: u32-length-framed JSON
// answers, fed to the session's launcher receive handling the way the socket
// manager would deliver them, and handled as answers to pending requests of
// every kind.

#include <cstdint>
#include <vector>

#include "foundation/errors.h"
#include "scripted_stream.h"
#include "session/cumora.h"
#include "session/launch_arguments.h"
#include "session/web_uri.h"

namespace {

// Thrown by the hook that runs just before the session would end the process
// (an answer that is not JSON): the rest of the stream is never read then.
struct ProcessEnd {};

class LauncherSession final : public hexar::Cumora, public hexar::ISessionObserver {
public:
    LauncherSession() {
        SetObserver(this);
        // A lobby-mode session without a transport: its lobby thread takes
        // the queued requests and sends nothing.
        ParseLaunchArguments(*this, {}, hexar::WebUri("qorvan://fuzz@127.0.0.1/runDev"));
        // A game socket that already has a handle makes every connection
        // attempt fail at once, so an answer that starts a game is parsed
        // and acted on without touching the network or waiting.
        Game().GetSocket().Create(false);
    }

    void OnError(const hexar::Error::Client& code, const char* text) override {
        (void)text;
        if (code == hexar::Error::JSON) {
            throw ProcessEnd{};
        }
    }

    // One request of every kind waiting for its answer, with the kind's
    // number as its id, as the seeds' answers expect.
    void KeepRequestsPending() {
        for (const hexar::LobbyMessage kind :
             {hexar::LobbyMessage::StartGame, hexar::LobbyMessage::StopGame,
              hexar::LobbyMessage::Status, hexar::LobbyMessage::Settings}) {
            const auto id = static_cast<int32_t>(kind);
            if (!Lobby().IsRequestPending(id)) {
                Lobby().SendRPC(id, kind, "ping");
            }
        }
    }
};

LauncherSession& Session() {
    static auto* session = new LauncherSession;
    return *session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LauncherSession& session = Session();
    session.KeepRequestsPending();
    try {
        fuzzing::DriveStream(
            data, size,
            [&](hexar::ReceiveStream& s) { session.Lobby().Launcher().ResetReceiveState(s); },
            [&](hexar::ReceiveStream& s) { session.Lobby().Launcher().OnReceive(s); });
    } catch (const ProcessEnd&) {
    }
    return 0;
}
