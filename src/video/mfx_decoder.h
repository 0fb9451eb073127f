#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "video/frame_decoder_impl.h"
#include "video/h264_decoder.h"
#include "video/mfx_frame_allocator.h"
#include "video/mfx_session.h"

namespace hexar {

// The decoder of kind 5 ("mfx"): H.264 on the graphics hardware through the
// media SDK, falling back to the SDK's software implementation, with the
// picture handed back as (Y, Cb, Cr, 255) pixels.
//
// The frame payload carries no parameter sets, so each payload is turned
// into an Annex B access unit first: start codes, an ordinary slice header
// per slice, and the stream's fixed SPS and PPS before every IDR picture.
// The same payloads thus serve this decoder and the software one.
//
// Nothing happens until the first frame: it opens the session (hardware
// first, then software, API 1.0), reads the stream header and sets up the
// decoder with one system-memory surface. A frame that fails comes out
// 0 x 0 (the renderer shows nothing new) and the next frame tries again;
// until an IDR picture arrives there is no header to read.
//
// When no implementation can decode the stream (none can be opened, or the
// one opened refuses to set up a decoder for it), the software H.264
// decoder of kind 4 takes over for the rest of the stream, starting with
// the frame that failed: asking for the hardware decoder on a machine
// without one must not cost the picture. One WARN line gives the reason,
// and DisplayName and StatusNote tell the statistics overlay.
//
// Runs on the frame decoder's decoding thread; one Decode blocks for at most
// one sync wait.
class MFXDecoder : public hexar::IFrameDecoderImpl {
public:
    // Calls the SDK repeats while it asks for more data, with the same
    // complete access unit, before the frame fails.
    static constexpr int kMaxMoreDataCalls = 4;
    // The one wait for a frame's decoding to finish.
    static constexpr mfxU32 kSyncWaitMilliseconds = 1000;

    // Which implementation the session runs on.
    enum class Implementation { None, Hardware, Software };

    // On the SDK's dispatcher.
    MFXDecoder();
    explicit MFXDecoder(std::unique_ptr<hexar::MfxSession> session);
    ~MFXDecoder() override;

    void Decode(hexar::FrameRecord& frame) override;
    // Passed on to the software decoder once it has taken over; the media
    // SDK's pictures are always YCbCr and never digested.
    void SetPreferredPixelFormat(hexar::FramePixelFormat format) override { preferred_ = format; }
    void SetDigestPictures(bool on) override { digest_ = on; }
    // The software decoder's, once it has taken over; the base's otherwise.
    // Any thread.
    int CycleDeblockingMode() override;
    int GetDeblockingMode() override;
    const char* GetDeblockingModeName() override;
    // The H.264 stream's rule: only predicted frames may take the place of a
    // queued frame, so an IDR picture (with the parameter sets the decoder
    // starts from) is never dropped for a later frame.
    bool CanReplaceQueued(const uint8_t* payload, uint32_t size) override;

    Implementation GetImplementation() const { return implementation_; }
    // True while a decoder is set up and frames are decoded.
    bool IsInitialized() const { return decode_ != nullptr; }
    // True when the last set-up failed for want of a working implementation
    // (not merely for want of an IDR picture).
    bool IsUnavailable() const { return unavailable_; }
    // The statistics overlay's line about this decoder, or null when there
    // is nothing to tell. Any thread: it is worked out after each decode.
    const char* StatusNote() const { return statusNote_.load(); }
    // True once the software decoder decodes in place of the media SDK.
    // Any thread.
    bool IsSoftwareFallback() const { return fallback_.load() != nullptr; }
    // The name of the decoder in use, for the statistics overlay's decoder
    // line: "MFX", or the software decoder's once it has taken over. Any
    // thread.
    const char* DisplayName() const;

private:
    const char* CurrentStatusNote() const;

    std::atomic<const char*> statusNote_{nullptr};
    struct Picture {
        bool decoded = false;
        uint16_t width = 0;
        uint16_t height = 0;
    };

    // Decodes one payload; when it gets as far as the picture, writes it into
    // frame's pixels.
    Picture DecodeFrame(const uint8_t* payload, uint32_t size, hexar::FrameRecord& frame);
    mfxStatus InitializeDecoder(mfxBitstream& bitstream);
    mfxStatus OpenSession();
    // Drops the decoder and its surface, so that the next frame sets up
    // anew (for a stream whose parameters changed).
    void ReleaseDecoder();
    // Whether the surface of the last frame is free again; false while the
    // runtime still works on it.
    bool PreviousDecodeFinished();
    bool ConvertSurface(mfxFrameSurface1& surface, hexar::FrameRecord& frame, Picture& picture);
    // Marks the decoder unavailable; the first reason is logged.
    void ReportUnavailable(const std::string& reason);
    // Makes the software decoder take over; false when it cannot be had.
    bool StartSoftwareFallback();
    void DecodeInSoftware(hexar::FrameRecord& frame);

    std::unique_ptr<hexar::MfxSession> session_;
    std::unique_ptr<hexar::MfxDecodeObject> decode_;
    std::unique_ptr<hexar::SysMemFrameAllocator> allocator_;
    mfxVideoParam videoParam_{};
    mfxFrameSurface1 workSurface_{};
    mfxSyncPoint syncPoint_ = nullptr;

    mfxFrameAllocResponse surfaces_{};
    bool sessionOpen_ = false;
    bool decodePending_ = false;  // the sync wait ran out on syncPoint_
    Implementation implementation_ = Implementation::None;
    bool unavailable_ = false;
    bool unavailableLogged_ = false;
    std::vector<uint8_t> accessUnit_;
    hexar::FramePixelFormat preferred_ = hexar::FramePixelFormat::Native;
    bool digest_ = false;
    // The software decoder, once it has taken over: owned by fallbackOwner_,
    // published through fallback_ for the overlay's thread.
    std::unique_ptr<H264Decoder> fallbackOwner_;
    std::atomic<H264Decoder*> fallback_{nullptr};
};

}  // namespace hexar
