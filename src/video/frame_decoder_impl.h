#pragma once

#include <cstdint>

#include "video/frame_record.h"

namespace hexar {

// Where a decoder that deblocks on the graphics device writes its results.
// Nothing in the client attaches one yet; the type exists for the interface.
struct GpuOutputTarget {
    void* macroblockInfoBuffer = nullptr;
};

// One video decoder, chosen by decoder kind. The frame queue calls Decode on
// the UI thread and CanReplaceQueued on the socket thread, possibly at the
// same time, so CanReplaceQueued must read nothing but the payload it is
// given.
class IFrameDecoderImpl {
public:
    IFrameDecoderImpl() = default;
    virtual ~IFrameDecoderImpl() = default;
    IFrameDecoderImpl(const IFrameDecoderImpl&) = delete;
    IFrameDecoderImpl& operator=(const IFrameDecoderImpl&) = delete;

    // Turns frame.data[0, dataSize) into pixels, pixelSize, width and height.
    // A frame it cannot decode keeps its pixels; width and height say as much
    // of the size as was learned, and never more than the pixels hold. A
    // decoder that can tell sets frame.damaged when the picture is not the
    // one the stream coded.
    virtual void Decode(FrameRecord& frame) = 0;

    // Whether Decode should also digest the decoded planes (FrameRecord's
    // digest) for the frame log; decoders that cannot ignore it.
    virtual void SetDigestPictures(bool on) { (void)on; }

    // The format the next frames should come in. A decoder that can make it
    // sets FrameRecord::pixelFormat accordingly; the others ignore it.
    virtual void SetPreferredPixelFormat(FramePixelFormat format) { (void)format; }

    // Whether a frame with this payload may take the place of the newest
    // queued frame when the queue is full.
    virtual bool CanReplaceQueued(const uint8_t* payload, uint32_t size) {
        (void)payload;
        (void)size;
        return true;
    }

    virtual int CycleDeblockingMode() { return 0; }
    virtual int GetDeblockingMode() { return 0; }
    virtual const char* GetDeblockingModeName() { return "Unknown"; }

    virtual GpuOutputTarget* AttachGpuOutput(GpuOutputTarget* target, void* device, void* context) {
        (void)device;
        (void)context;
        if (target != nullptr) {
            target->macroblockInfoBuffer = nullptr;
        }
        return target;
    }

    virtual bool RunGpuDeblocking() { return false; }
};

}  // namespace hexar
