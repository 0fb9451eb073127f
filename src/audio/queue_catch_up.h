#pragma once

namespace hexar {

// Decides when the playback queue has grown beyond what the speed correction
// can bring back in reasonable time, and how much sound to skip to return to
// the target. At most 1 % faster playback drains 10 ms a second, so the
// 300-400 ms a device gathers while it starts (a sound server finishing what
// it rendered ahead, a sink waking up) or a burst after a network stall would
// lag behind the picture for half a minute. Skipping once is one audible
// jump instead.
//
// Works on the part of the queue the stream itself holds in the device, not
// the device's own latency: that part can always drain, so a device with a
// long fixed latency never makes the rule skip again and again.
class QueueCatchUp {
public:
    // Queued seconds above which the speed correction is at its limit.
    static constexpr double kThreshold = 0.1625;
    // How long the queue must stay above it before sound is skipped, so a
    // short burst is left to the speed correction.
    static constexpr double kPatienceSeconds = 0.5;
    // Where a skip brings the queue.
    static constexpr double kTarget = 0.1;

    // One measurement of the queue at `nowSeconds` (any monotonic clock).
    // Returns the seconds of sound to skip now; 0 almost always.
    double Observe(double nowSeconds, double queuedSeconds);

private:
    bool above_ = false;
    double aboveSince_ = 0.0;
    double lowestAbove_ = 0.0;
};

}  // namespace hexar
