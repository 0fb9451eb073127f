#pragma once

#include <cstdint>

namespace hexar {

// Where the user's side of a session stands: it picks between the status screens and the video,
// and whether input reaches the game.
enum class GuiMode : uint32_t {
    None = 0,      // start-up, no game asked for yet
    Starting = 1,  // the game is being started
    Playing = 2,   // video shown, keyboard and mouse forwarded
    Stopping = 3,  // the game is being stopped
};

}  // namespace hexar
