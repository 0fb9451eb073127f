#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace hexar {

// What became of the video frames since the frame decoder was made; the
// statistics overlay, the session's closing figures and the benchmarks
// read them.
struct VideoPipelineCounts {
    // Frames that arrived whole.
    uint64_t received = 0;
    // Frames the decoder decoded.
    uint64_t decoded = 0;
    // Decoded pictures that a newer one replaced before the screen took
    // them: decoded (later pictures predict from them), just not shown.
    uint64_t skippedForDisplay = 0;
    // Frames lost: no room in the queue, cut short in transfer, refused by
    // the decoder or decoded as something else than the stream coded.
    uint64_t lost = 0;
    // Frames that arrived while the picture was frozen after a loss,
    // waiting for a picture that depends on no earlier one.
    uint64_t frozen = 0;
    // Frames passed over, undecoded, because the decoder had fallen far
    // behind and an intra picture after them was already waiting.
    uint64_t passedOver = 0;
};

// "<received> received, <decoded> decoded, <skipped> skipped for display,
// <lost> lost, <frozen> frozen, <passed> passed over to catch up", as the
// session prints it at its end.
std::string VideoPipelineSummary(const VideoPipelineCounts& counts);

// The same figures as the threads of the video path keep them.
struct VideoPipelineCounters {
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> decoded{0};
    std::atomic<uint64_t> skippedForDisplay{0};
    std::atomic<uint64_t> lost{0};
    std::atomic<uint64_t> frozen{0};
    std::atomic<uint64_t> passedOver{0};

    VideoPipelineCounts Read() const {
        constexpr auto relaxed = std::memory_order_relaxed;
        return {received.load(relaxed), decoded.load(relaxed), skippedForDisplay.load(relaxed),
                lost.load(relaxed),     frozen.load(relaxed),  passedOver.load(relaxed)};
    }
};

}  // namespace hexar
