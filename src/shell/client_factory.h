#pragma once

#include "session/collaborators.h"

namespace hexar {

// The program's parts for the session core: the audio stream, the HTTPS
// lobby transport (with the extra authority of the settings, if any), the
// dialogs and, for the window, the rendering manager.
class ClientFactory : public SessionFactory {
public:
    // `withRenderer`: the session shows its video in a window.
    explicit ClientFactory(bool withRenderer = false) : withRenderer_(withRenderer) {}

    std::unique_ptr<IAudioStream> CreateAudioStream() override;
    std::unique_ptr<ILobbyChannel> CreateLobbyChannel(Cumora& session) override;
    std::unique_ptr<IUserDialogs> CreateDialogs() override;
    std::unique_ptr<IRenderingManager> CreateRenderingManager(Cumora& session) override;

private:
    bool withRenderer_;
};

}  // namespace hexar
