#pragma once

#include "session/collaborators.h"

namespace hexar {

// The program's parts for the session core: the audio stream, the HTTPS
// lobby transport (with the extra authority of the settings, if any) and the
// dialogs. The window client and the terminal session keep their renderer.
class ClientFactory : public SessionFactory {
public:
    std::unique_ptr<IAudioStream> CreateAudioStream() override;
    std::unique_ptr<ILobbyChannel> CreateLobbyChannel(Cumora& session) override;
    std::unique_ptr<IUserDialogs> CreateDialogs() override;
};

}  // namespace hexar
