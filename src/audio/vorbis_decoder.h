#pragma once

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstdint>

#include "audio/byte_queue.h"
#include "audio/stream_filter.h"

namespace hexar {

// Decodes an Ogg Vorbis byte stream into interleaved 32-bit float frames and
// passes each decoded run downstream. Input may be cut anywhere; the Ogg sync
// layer joins pages across blocks. After an end-of-stream page the decoder
// waits for the next stream's headers, so chained streams play on.
class VorbisDecoder : public StreamFilter {
public:
    enum class State { WaitingForStream, Header1, Header2, Header3, Decoding };

    VorbisDecoder();
    ~VorbisDecoder() override;

    bool Process(const uint8_t* data, uint32_t bytes) override;

    State CurrentState() const { return state_; }
    // Channel count and rate of the current stream (0 before its first header).
    int Channels() const { return info_.channels; }
    long Rate() const { return info_.rate; }

private:
    bool RunState(const uint8_t* data, uint32_t bytes);
    bool WaitForStream();
    bool ReadHeader();
    bool Decode();
    // Takes the next packet, pulling one more page into the stream if needed.
    bool NextPacket(ogg_packet& packet);
    bool NextPage();
    int PacketOut(ogg_packet& packet);
    void ClearStream();

    State state_ = State::WaitingForStream;
    vorbis_info info_{};
    vorbis_comment comment_{};
    vorbis_dsp_state dsp_{};
    vorbis_block block_{};
    ogg_sync_state sync_{};
    ogg_stream_state stream_{};
    ogg_page page_{};
    ByteQueue output_;

    // Which library structures are initialised, so teardown clears exactly those.
    bool syncReady_ = false;
    bool infoReady_ = false;
    bool commentReady_ = false;
    bool streamReady_ = false;
    bool dspReady_ = false;
    bool blockReady_ = false;
};

}  // namespace hexar
