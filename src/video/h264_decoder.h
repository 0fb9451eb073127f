#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "h264/decoder.h"
#include "video/frame_decoder_impl.h"

namespace hexar {

// The decoder of kind 4: the software H.264 decoder behind the frame queue.
// It holds no decoder until the first frame announces a size, and replaces
// it whenever a frame announces another one (the new decoder starts in the
// Reference deblocking mode, with new workers).
//
// A payload shorter than its header, or announcing a size of 0 or one whose
// picture would exceed hexar::kMaxPixelBytes, decodes nothing: the frame
// keeps its pixels and size, and is marked damaged. So does a payload of
// another size than the decoder's unless it can start a stream at that
// size (an intra picture with a slice for every macroblock row), and a
// change of size beyond kMaxDecoderChangesPerSecond: a header of a few bytes
// must not make the decoder allocate a huge picture, nor make it do so
// again and again. So is a picture whose
// rows the decoder could not read as coded, and a predicted picture decoded
// without the picture it predicts from (the first after a new decoder).
class H264Decoder : public hexar::IFrameDecoderImpl {
public:
    H264Decoder();
    ~H264Decoder() override;

    void Decode(hexar::FrameRecord& frame) override;
    // Bgra: the picture is packed as RGB (B, G, R, 255) instead of YCbCr.
    void SetPreferredPixelFormat(hexar::FramePixelFormat format) override { preferred_ = format; }
    void SetDigestPictures(bool on) override { digest_ = on; }
    // True exactly for the replaceable frame type (2).
    bool CanReplaceQueued(const uint8_t* payload, uint32_t size) override;
    // 0 without a decoder. These three may run on another thread than
    // Decode (the UI thread while a decoding thread decodes): the mode is
    // kept here and handed to the decoder before each frame.
    int CycleDeblockingMode() override;
    int GetDeblockingMode() override;
    // "No decoder available" without a decoder.
    const char* GetDeblockingModeName() override;

    // The decoder in use, or null before the first decodable frame; only on
    // the thread that decodes.
    const hexar::h264::Decoder* SoftwareDecoder() const { return decoder_.get(); }

    static constexpr int kMaxDecoderChangesPerSecond = 4;

private:
    bool StartsStreamAt(const hexar::FrameRecord& frame, uint16_t height) const;
    bool AllowDecoderChange(uint16_t width, uint16_t height);

    std::unique_ptr<hexar::h264::Decoder> decoder_;
    double changeWindowStart_ = -1e9;
    int changesInWindow_ = 0;
    bool changeRefusalLogged_ = false;
    std::atomic<bool> hasDecoder_{false};
    std::atomic<h264::DeblockingMode> mode_{h264::DeblockingMode::None};  // with a decoder
    hexar::FramePixelFormat preferred_ = hexar::FramePixelFormat::Native;
    bool digest_ = false;
    // The decoder holds a picture the stream coded, so a predicted picture
    // has its reference.
    bool hasReference_ = false;
};

}  // namespace hexar
