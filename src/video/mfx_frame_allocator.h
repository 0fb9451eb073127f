#pragma once

// The frame allocator the hardware decoder gives the media SDK: decoded
// pictures live in system memory, in buffers this program owns. The SDK
// reaches it through the C callbacks of mfxFrameAllocator, which
// MFXFrameAllocator forwards to virtual operations; the runtime may call them
// from its own threads.

#include <vpl/mfxvideo.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace hexar {

// The SDK's frame-allocator interface as a C++ base class: `pthis` is the
// object and every callback calls the matching virtual operation.
class MFXFrameAllocator : public mfxFrameAllocator {
public:
    MFXFrameAllocator();
    virtual ~MFXFrameAllocator() = default;
    MFXFrameAllocator(const MFXFrameAllocator&) = delete;
    MFXFrameAllocator& operator=(const MFXFrameAllocator&) = delete;

    virtual mfxStatus AllocFrames(mfxFrameAllocRequest* request,
                                  mfxFrameAllocResponse* response) = 0;
    // Fills the plane pointers and pitch of `data` for frame `mid`.
    virtual mfxStatus LockFrame(mfxMemId mid, mfxFrameData* data) = 0;
    // Clears the plane pointers of `data` (when given).
    virtual mfxStatus UnlockFrame(mfxMemId mid, mfxFrameData* data) = 0;
    virtual mfxStatus GetFrameHDL(mfxMemId mid, mfxHDL* handle) = 0;
    virtual mfxStatus FreeFrames(mfxFrameAllocResponse* response) = 0;
};

// Plain byte buffers by memory id.
class MFXBufferAllocator {
public:
    MFXBufferAllocator() = default;
    virtual ~MFXBufferAllocator() = default;
    MFXBufferAllocator(const MFXBufferAllocator&) = delete;
    MFXBufferAllocator& operator=(const MFXBufferAllocator&) = delete;

    virtual mfxStatus AllocBuffer(mfxU32 size, mfxU16 type, mfxMemId* mid) = 0;
    virtual mfxStatus LockBuffer(mfxMemId mid, mfxU8** bytes) = 0;
    virtual mfxStatus UnlockBuffer(mfxMemId mid) = 0;
    virtual mfxStatus FreeBuffer(mfxMemId mid) = 0;
};

// Checks each request before a subclass allocates for it, and keeps every
// response it gave until it is freed: FreeFrames refuses a response it did
// not give, and Close frees whatever is still allocated.
class BaseFrameAllocator : public MFXFrameAllocator {
public:
    // Frees every response still allocated.
    virtual mfxStatus Close();

    mfxStatus AllocFrames(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) final;
    mfxStatus FreeFrames(mfxFrameAllocResponse* response) final;

    // Responses given and not yet freed.
    size_t OutstandingResponses() const;

protected:
    // MFX_ERR_NONE when the subclass can allocate frames of this kind.
    virtual mfxStatus CheckRequest(const mfxFrameAllocRequest& request) const = 0;
    // Allocates `count` frames: fills response->mids (an array of `count`
    // ids made with new[]) and NumFrameActual. On failure nothing stays
    // allocated.
    virtual mfxStatus AllocImpl(const mfxFrameAllocRequest& request, mfxU16 count,
                                mfxFrameAllocResponse* response) = 0;
    // Frees the frames and the id array of a response AllocImpl filled.
    virtual void ReleaseResponse(const mfxFrameAllocResponse& response) = 0;

private:
    mutable std::mutex responsesLock_;
    std::vector<mfxFrameAllocResponse> responses_;
};

// Buffers on the heap, 64-byte aligned and zero-filled.
class SysMemBufferAllocator : public MFXBufferAllocator {
public:
    ~SysMemBufferAllocator() override;

    mfxStatus AllocBuffer(mfxU32 size, mfxU16 type, mfxMemId* mid) override;
    mfxStatus LockBuffer(mfxMemId mid, mfxU8** bytes) override;
    mfxStatus UnlockBuffer(mfxMemId mid) override;
    mfxStatus FreeBuffer(mfxMemId mid) override;

    size_t BufferCount() const;

private:
    struct Buffer;
    mutable std::mutex lock_;
    std::unordered_map<mfxMemId, std::unique_ptr<Buffer>> buffers_;
};

struct SysMemAllocatorParams {
    // Where the frames' bytes come from; null for the allocator's own
    // SysMemBufferAllocator. A given one must outlive the frame allocator.
    MFXBufferAllocator* bufferAllocator = nullptr;
};

// System-memory frames in the semi-planar layouts the decoder outputs: NV12
// (4:2:0) and NV16 (4:2:2). Each frame is one buffer: the luma plane, then
// the interleaved Cb Cr plane, both with the same pitch (the width rounded
// up to 64 bytes).
class SysMemFrameAllocator : public BaseFrameAllocator {
public:
    static constexpr mfxU32 kPitchAlignment = 64;

    struct FrameLayout {
        mfxU32 fourCC = 0;
        mfxU16 width = 0;  // allocated width and height (not cropped)
        mfxU16 height = 0;
        mfxU32 pitch = 0;
        mfxU32 chromaOffset = 0;  // where the Cb Cr plane starts
        mfxU32 chromaRows = 0;
    };

    SysMemFrameAllocator() = default;
    ~SysMemFrameAllocator() override;

    // Null `params` (or a null buffer allocator in them) makes the allocator
    // use its own buffers.
    mfxStatus Init(const SysMemAllocatorParams* params);
    mfxStatus Close() override;

    mfxStatus LockFrame(mfxMemId mid, mfxFrameData* data) override;
    mfxStatus UnlockFrame(mfxMemId mid, mfxFrameData* data) override;
    // System memory has no handle: MFX_ERR_UNSUPPORTED.
    mfxStatus GetFrameHDL(mfxMemId mid, mfxHDL* handle) override;

    // The layout of a frame this allocator made, for checking a surface
    // before reading it; nothing for an unknown id.
    std::optional<FrameLayout> LayoutOf(mfxMemId mid) const;

    // The layout of a frame of this format and size, or nothing when the
    // allocator cannot hold one.
    static std::optional<FrameLayout> LayoutFor(mfxU32 fourCC, mfxU16 width, mfxU16 height);

protected:
    mfxStatus CheckRequest(const mfxFrameAllocRequest& request) const override;
    mfxStatus AllocImpl(const mfxFrameAllocRequest& request, mfxU16 count,
                        mfxFrameAllocResponse* response) override;
    void ReleaseResponse(const mfxFrameAllocResponse& response) override;

private:
    std::unique_ptr<SysMemBufferAllocator> ownBuffers_;
    MFXBufferAllocator* buffers_ = nullptr;
    mutable std::mutex layoutsLock_;
    std::unordered_map<mfxMemId, FrameLayout> layouts_;
};

}  // namespace hexar
