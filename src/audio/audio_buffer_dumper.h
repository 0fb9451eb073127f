#pragma once

#include "audio/byte_queue.h"
#include "audio/stream_filter.h"

namespace hexar {

// The last filter of the audio chain: queues the finished samples for the
// playback thread.
class AudioBufferDumper : public StreamFilter {
public:
    explicit AudioBufferDumper(ByteQueue* pcm) : pcm_(pcm) {}

    bool Process(const uint8_t* data, uint32_t bytes) override {
        pcm_->Append(data, bytes);
        return PassDownstream(data, bytes);
    }

private:
    ByteQueue* pcm_;
};

}  // namespace hexar
