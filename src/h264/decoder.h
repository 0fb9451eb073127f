#pragma once

// The software H.264 decoder of the video stream. A payload is u16 width,
// u16 height, u16 frame type (little-endian), then units of u32 byte count
// and one slice each, one slice per macroblock row, under the fixed
// sequence and picture parameters. The grid is the size rounded up to
// whole macroblocks; the output is cropped to the announced size.
//
// A frame is decoded on the worker pool in a phase of rows, where every
// row's slice is entropy-decoded and its row reconstructed, then a phase
// that deblocks the picture. A frame that breaks the stream's constraints comes out as far
// as it decoded; macroblocks it did not reach repeat the reference picture.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "h264/output_packing.h"
#include "h264/picture.h"

namespace hexar::h264 {

// How the deblocking filter runs: not at all, on the worker pool by planes
// (Normal), on the decoding thread alone (Testing, the plain filter's
// check), or on the pool by rows (Reference, the default). The numbers are
// the developer shortcut's cycle.
enum class DeblockingMode : int {
    None = 0,
    Normal = 1,
    Testing = 2,
    Reference = 3,
};

// "None", "Normal", "Testing", "Reference", else "Unknown mode?".
const char* DeblockingModeName(DeblockingMode mode);

// The mode after `mode` in the developer shortcut's cycle: (mode + 1) mod 4.
DeblockingMode NextDeblockingMode(DeblockingMode mode);

// What decoding a payload found out about the picture.
struct DecodeOutcome {
    // Every row decoded as coded: a unit for each row, read to its end as
    // an encoder ends it. A picture that is not complete differs from the
    // encoder's, and so does every picture predicted from it.
    bool complete = false;
    // Every row an intra slice: the picture depends on no earlier one.
    bool intra = false;
};

class Decoder {
public:
    // `threads` is the number of threads decoding a frame: the calling
    // thread and threads - 1 workers. 0 picks max(processor cores, 4)
    // workers.
    Decoder(int width, int height, int threads = 0);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    int Width() const;
    int Height() const;
    // Workers of the pool (the calling thread not counted).
    int WorkerCount() const;

    // Decodes one payload whose header announces this decoder's size and
    // writes the packed picture (Width() x Height() x 4 bytes) to `output`.
    DecodeOutcome DecodeFrame(const uint8_t* payload, size_t size, uint8_t* output,
                              PackedLayout layout = PackedLayout::YCbCr);

    // Decodes without packing; the picture is then in DecodedPicture().
    DecodeOutcome DecodePicture(const uint8_t* payload, size_t size);
    // The last decoded picture (the whole grid; crop to Width() x Height()),
    // valid until the next decode.
    const PictureView& DecodedPicture() const;

    // The memory the decoder holds (pictures, macroblock records, slice
    // buffers); all of it is allocated at construction.
    size_t MemoryBytes() const;

    DeblockingMode GetDeblockingMode() const;
    void SetDeblockingMode(DeblockingMode mode);
    // The next mode of the cycle (NextDeblockingMode).
    DeblockingMode CycleDeblockingMode();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace hexar::h264
