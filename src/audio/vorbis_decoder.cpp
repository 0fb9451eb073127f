/*
 * Decodes an Ogg Vorbis byte stream, block by block, into interleaved 32-bit float samples and
 * passes each block's output downstream. Incoming bytes go into the Ogg sync layer. A state
 * machine then waits for a stream's first page, feeds its three header packets to libvorbis and
 * decodes the audio packets that follow. At the end of a logical stream it clears the per-stream
 * state and starts over, so chained streams play in sequence. The Ready_ flags record which libogg
 * and libvorbis structures are initialised, so cleanup clears only those.
 */
#include "audio/vorbis_decoder.h"

#include <cstring>

namespace hexar {

// Info and comment are set up here and again after each stream ends, since ClearStream clears them
// along with the stream.
VorbisDecoder::VorbisDecoder() {
    syncReady_ = ogg_sync_init(&sync_) == 0;
    vorbis_info_init(&info_);
    infoReady_ = true;
    vorbis_comment_init(&comment_);
    commentReady_ = true;
}

VorbisDecoder::~VorbisDecoder() {
    ClearStream();
    if (syncReady_)
        ogg_sync_clear(&sync_);
    syncReady_ = false;
}

// Clears in the reverse order of setup: block, dsp, stream, comment, info. The sync layer is kept,
// so buffered bytes of a following stream survive.
void VorbisDecoder::ClearStream() {
    if (blockReady_)
        vorbis_block_clear(&block_);
    if (dspReady_)
        vorbis_dsp_clear(&dsp_);
    if (streamReady_)
        ogg_stream_clear(&stream_);
    if (commentReady_)
        vorbis_comment_clear(&comment_);
    if (infoReady_)
        vorbis_info_clear(&info_);
    blockReady_ = dspReady_ = streamReady_ = commentReady_ = infoReady_ = false;
}

// Whatever was decoded is passed on even when decoding failed. The result is false if either
// decoding or a downstream filter failed.
bool VorbisDecoder::Process(const uint8_t* data, uint32_t bytes) {
    const bool decoded = RunState(data, bytes);
    if (output_.UnreadSize() == 0)
        return decoded;
    const bool passed = PassDownstream(output_.Unread(), output_.UnreadSize());
    output_.Clear();
    return decoded && passed;
}

// With zero bytes the state machine only works on data already buffered. Running out of data
// returns true, because waiting for more is not a failure.
bool VorbisDecoder::RunState(const uint8_t* data, uint32_t bytes) {
    if (!syncReady_)
        return false;
    if (bytes != 0) {
        char* buffer = ogg_sync_buffer(&sync_, long(bytes));
        if (buffer == nullptr)
            return false;
        std::memcpy(buffer, data, bytes);
        if (ogg_sync_wrote(&sync_, long(bytes)) != 0)
            return false;
    }
    switch (state_) {
        case State::WaitingForStream:
            return WaitForStream();
        case State::Header1:
        case State::Header2:
        case State::Header3:
            return ReadHeader();
        case State::Decoding:
            return Decode();
    }
    return false;
}

bool VorbisDecoder::NextPage() {
    int result;
    // -1 means bytes before a page were skipped; a page may still follow.
    while ((result = ogg_sync_pageout(&sync_, &page_)) == -1) {
    }
    return result == 1;
}

// Opens the logical stream by the serial number of the first complete page found.
bool VorbisDecoder::WaitForStream() {
    if (!NextPage())
        return true;
    if (streamReady_)
        ogg_stream_clear(&stream_);
    streamReady_ = false;
    if (ogg_stream_init(&stream_, ogg_page_serialno(&page_)) != 0)
        return false;
    streamReady_ = true;
    if (ogg_stream_pagein(&stream_, &page_) < 0)
        return false;
    state_ = State::Header1;
    return ReadHeader();
}

int VorbisDecoder::PacketOut(ogg_packet& packet) {
    int result;
    // -1 reports a hole in the data; the packet after it follows.
    while ((result = ogg_stream_packetout(&stream_, &packet)) == -1) {
    }
    return result;
}

// At most one new page is read per call, so false means more bytes are needed.
bool VorbisDecoder::NextPacket(ogg_packet& packet) {
    if (PacketOut(packet) == 1)
        return true;
    if (!NextPage())
        return false;
    // A page of another stream is refused here and so skipped.
    ogg_stream_pagein(&stream_, &page_);
    return PacketOut(packet) == 1;
}

// An incomplete header sequence returns true and resumes in the same state on the next Process.
bool VorbisDecoder::ReadHeader() {
    while (state_ != State::Decoding) {
        ogg_packet packet;
        if (!NextPacket(packet))
            return true;
        if (vorbis_synthesis_headerin(&info_, &comment_, &packet) < 0)
            return false;
        if (state_ == State::Header1) {
            state_ = State::Header2;
        } else if (state_ == State::Header2) {
            state_ = State::Header3;
        } else {
            // The dsp state is cleared here because dspReady_ is not set yet and ClearStream would
            // skip it.
            if (vorbis_synthesis_init(&dsp_, &info_) != 0) {
                vorbis_dsp_clear(&dsp_);
                return false;
            }
            dspReady_ = true;
            vorbis_block_init(&dsp_, &block_);
            blockReady_ = true;
            state_ = State::Decoding;
        }
    }
    return Decode();
}

bool VorbisDecoder::Decode() {
    ogg_packet packet;
    while (NextPacket(packet)) {
        if (vorbis_synthesis(&block_, &packet) != 0 ||
            vorbis_synthesis_blockin(&dsp_, &block_) != 0)
            return false;
        float** pcm = nullptr;
        const int frames = vorbis_synthesis_pcmout(&dsp_, &pcm);
        if (frames > 0) {
            const int channels = info_.channels;
            // Four bytes per sample: for example, 1024 stereo frames reserve 8192 bytes.
            uint8_t* area = output_.Reserve(uint32_t(frames) * uint32_t(channels) * 4);
            if (area == nullptr)
                return false;
            float* out = reinterpret_cast<float*>(area);
            // libvorbis returns one array per channel; this loop interleaves them frame by frame.
            for (int frame = 0; frame < frames; ++frame)
                for (int channel = 0; channel < channels; ++channel)
                    std::memcpy(out++, &pcm[channel][frame], sizeof(float));
            // Marks the frames as consumed, so pcmout does not return them again.
            if (vorbis_synthesis_read(&dsp_, frames) != 0)
                return false;
        }
        // The stream ends after its last packet, not at the first packet of
        // its last page: the rest of that page is still played.
        if (packet.e_o_s) {
            // End of this stream: get ready for the headers of the next one.
            ClearStream();
            vorbis_info_init(&info_);
            infoReady_ = true;
            vorbis_comment_init(&comment_);
            commentReady_ = true;
            state_ = State::WaitingForStream;
            // The next stream's pages may already be in the sync layer.
            return WaitForStream();
        }
    }
    return true;
}

}  // namespace hexar
