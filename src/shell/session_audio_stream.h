#pragma once

#include <memory>

#include "session/collaborators.h"

namespace hexar {

// The session's audio stream: the Vorbis decoding chain and thread, playing
// on the desktop's sound server.
std::unique_ptr<IAudioStream> CreateSessionAudioStream();

}  // namespace hexar
