#pragma once

#include <atomic>
#include <cstdint>

#include "session/collaborators.h"

namespace hexar {

// The terminal session's stand-in for the renderer, as far as the render
// connection asks it: the video byte rate it reports to the render server.
// The session's loop measures the rate once a second from the received-bytes
// counter (the renderer does the same on its ticks in a window).
class ConsoleStreamFigures final : public IRenderingManager {
public:
    ViewportInfo GetViewport() const override { return ViewportInfo{}; }
    void RequestSwapChainFormat(uint32_t) override {}
    double GetVideoByteRate() const override { return byteRate_.load(); }

    // `receivedBytes`: the video bytes received so far, read at `now`; the counter may wrap
    // (seconds). Updates the rate once at least a second has passed.
    void Sample(uint32_t receivedBytes, double now);

private:
    std::atomic<double> byteRate_{0};  // read on the socket thread
    uint32_t sampledBytes_ = 0;
    double sampledAt_ = -1;
};

}  // namespace hexar
