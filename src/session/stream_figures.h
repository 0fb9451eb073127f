#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "protocol/wire_messages.h"
#include "session/input_to_photon.h"

namespace hexar {

// The figures the connections measure while the game streams: the render
// server's frame figures and the round trips, the pings, the bandwidth test,
// the presentation rate and input to photon. The statistics overlay, the
// console's status lines and the Stats message read them.
//
// The render connection writes most of them on the socket manager thread;
// the server's figures are kept under `lock`, the counters are atomics.
struct StreamFigures {
    RenderStats RenderStatsCopy() const {
        std::lock_guard guard(lock);
        return renderStats;
    }
    FrameInfo FrameInfoCopy() const {
        std::lock_guard guard(lock);
        return frameInfo;
    }

    mutable std::mutex lock;
    RenderStats renderStats;
    FrameInfo frameInfo;
    // The Measure stamp whose round trip renderStats holds: the server
    // echoes its newest stamp in every FrameInfo, and only the first echo
    // of a stamp times its round trip.
    uint32_t timedMeasureStamp = 0;

    // Who the render server says this client is, for the metrics prefix.
    uint32_t renderClientNumber = 0, renderGpuNumber = 0;
    std::string metricsPrefix;

    // Atomic so that a reader on another thread (tests) sees the messages
    // received before it.
    std::atomic<double> bandwidthStart{0};
    // Written on the socket manager thread, read by the overlay and the UI.
    std::atomic<bool> bandwidthRequested{false};
    std::atomic<double> bandwidthBitsPerSecond{0};
    std::atomic<bool> qosEnabled{false};
    // The UI thread counts pings up, the socket thread resets the count.
    std::atomic<uint32_t> udpPingSequence{0};
    // The socket thread's; tests read it.
    std::atomic<uint32_t> udpLastSequence{0};
    std::atomic<uint32_t> udpLost{0};

    // Seconds between presented pictures, averaged; the renderer updates it
    // on the UI thread through std::atomic_ref.
    double frameIntervalAverage = 0.1;

    // Key presses timed to the first picture that shows the game got them.
    InputToPhoton inputToPhoton;
};

}  // namespace hexar
