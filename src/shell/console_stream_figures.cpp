/*
 * Measures the video byte rate from a wrapping received-bytes counter, over spans of at least a
 * second.
 */
#include "shell/console_stream_figures.h"

namespace hexar {

void ConsoleStreamFigures::Sample(uint32_t receivedBytes, double now) {
    if (sampledAt_ < 0) {
        sampledAt_ = now;
        sampledBytes_ = receivedBytes;
        return;
    }
    const double elapsed = now - sampledAt_;
    if (elapsed < 1.0) {
        return;
    }
    // The unsigned difference survives a wrap: 4294967000 then 296 gives 592 bytes.
    byteRate_ = double(uint32_t(receivedBytes - sampledBytes_)) / elapsed;
    sampledAt_ = now;
    sampledBytes_ = receivedBytes;
}

}  // namespace hexar
