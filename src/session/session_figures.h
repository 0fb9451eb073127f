#pragma once

#include <cstdint>
#include <optional>

#include "protocol/wire_messages.h"

namespace hexar {

// What the statistics overlay shows of the session beside the renderer's
// own figures.
struct SessionFigures {
    int32_t lobbyPlaying = 0;
    int32_t lobbyConnected = 0;
    // The render server's last frame figures and the round trips measured.
    FrameInfo server{};
    RenderStats stats{};
    uint32_t udpLostPings = 0;
    bool qos = false;
    double bandwidthBitsPerSecond = 0;
    bool recording = false;
    bool replaying = false;
    // Key press to the first presented picture that shows it, in seconds.
    std::optional<double> inputToPhoton;
};

// The session as the renderer sees it; both calls are safe on the render
// thread while the network threads run.
class ISessionFigureSource {
public:
    virtual ~ISessionFigureSource() = default;
    // The figures as they stand; copied under the session's lock or read
    // from atomics, so they may be of slightly different moments.
    virtual SessionFigures CollectSessionFigures() const = 0;
    // A picture showing the first `shownRecords` input records was presented.
    virtual void PicturePresented(uint32_t shownRecords, double presentedAt) = 0;
};

}  // namespace hexar
