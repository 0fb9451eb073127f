#pragma once

// Where the render server's pictures come from: the synthetic scene, a
// recorded clip, or a live picture source such as a captured X display. The render server asks
// its source for one picture per frame slot of its own clock; a source never
// queues pictures of its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/streaming_servers.h"

namespace qorvan::host {

class FrameSource {
public:
    virtual ~FrameSource() = default;

    // Fills `rgb` (3 bytes a pixel, top row first, the options' size) with
    // picture `frameNumber` of this viewer's stream. False, with `error`
    // set, when the stream cannot go on.
    virtual bool Fill(uint64_t frameNumber, uint8_t* rgb, std::string* error) = 0;

    // Whether FillI420 can be used: a source that makes its pictures itself
    // can give 8-bit 4:2:0 planes without the RGB picture in between.
    virtual bool FillsI420() const { return false; }
    // Fills `y` (rows of the options' width), `u` and `v` (rows of half
    // that, half as many) with picture `frameNumber`: what Fill and then
    // ConvertRgbToI420 (h264_stream_writer.h) would give. Only for a source
    // that FillsI420(); false, with `error` set, when the stream cannot go on.
    virtual bool FillI420(uint64_t frameNumber, uint8_t* y, uint8_t* u, uint8_t* v,
                          std::string* error);

    // How many input records the game had received when the last picture
    // was made, for a source whose pictures show it; nothing for others.
    virtual std::optional<uint64_t> InputRecordsShown() const { return std::nullopt; }
};

// The source the options name, one per viewer. Nothing, with `error` set,
// when it cannot be opened.
std::unique_ptr<FrameSource> CreateFrameSource(const StreamingOptions& options, std::string* error);

}  // namespace qorvan::host
