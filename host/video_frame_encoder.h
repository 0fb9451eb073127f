#pragma once

// The render server's picture coding: every rendered frame of the scene
// becomes the payload of one VideoFrame message, a JPEG image (decoder kinds
// 2 and 3) or an H.264 frame payload (decoder kind 4), as the options say.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/h264_stream_writer.h"
#include "host/streaming_servers.h"

namespace qorvan::host {

// What one rendered frame gives to send.
struct EncodedVideoFrame {
    // The VideoFrame payload; empty when this frame gives nothing to send.
    std::vector<uint8_t> payload;
    // H.264: hexar::h264::HashPicture of the encoder's reconstructed picture
    // of this payload, which is what a decoder must show for it. JPEG has
    // no reconstructed picture, so none.
    std::optional<uint64_t> pictureHash;
    // An H.264 P picture: it predicts from the picture before.
    bool predicted = false;
};

class VideoFrameEncoder {
public:
    virtual ~VideoFrameEncoder() = default;

    // The video of one RGB frame (3 bytes a pixel) of the options' size.
    // Nothing, with `error` set, when the stream cannot go on.
    virtual std::optional<EncodedVideoFrame> Encode(const uint8_t* rgb, std::string* error) = 0;

    // Whether EncodeI420 can be used: the encoder codes 4:2:0 pictures, so
    // a source that gives them saves the conversion.
    virtual bool TakesI420() const { return false; }
    // Encode with the frame as 8-bit 4:2:0 planes: `y` rows of the options'
    // width, `u` and `v` rows of half that. Only for an encoder that
    // TakesI420(); as Encode otherwise.
    virtual std::optional<EncodedVideoFrame> EncodeI420(const uint8_t* y, const uint8_t* u,
                                                        const uint8_t* v, std::string* error);
};

// One encoder per viewer: an H.264 viewer's stream starts with an IDR
// picture, and no picture of an earlier viewer's stream is still inside the
// encoder's frame threads. Nothing, with `error` set, when the encoder
// refuses the options.
std::unique_ptr<VideoFrameEncoder> CreateVideoFrameEncoder(const StreamingOptions& options,
                                                           std::string* error);

// The stream writer's settings for the options' picture and H.264 choices.
H264StreamSettings H264SettingsFor(const StreamingOptions& options);

}  // namespace qorvan::host
