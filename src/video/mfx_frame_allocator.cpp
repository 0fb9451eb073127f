/*
 * Supplies the media SDK with frame surfaces in ordinary system memory. MFXFrameAllocator fills
 * the SDK's C callback table with functions that turn the handle back into the object and call its
 * member functions; BaseFrameAllocator checks each request, asks the subclass for the buffers and
 * keeps every response it handed out, so that FreeFrames accepts only those and Close releases the
 * rest. SysMemBufferAllocator owns aligned, zeroed byte buffers whose memory ids are their own
 * Buffer pointers. SysMemFrameAllocator lays an NV12 or NV16 picture over one buffer per surface
 * and records that layout per id, which LockFrame turns into plane pointers and a pitch. Init must
 * run before any request is accepted.
 */
#include "video/mfx_frame_allocator.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace hexar {
namespace {

// Anything larger is not a video frame this client shows.
constexpr uint64_t kMaxBufferBytes = 1ull << 30;

// A request with either flag is for video memory, which this allocator declines in CheckRequest.
constexpr mfxU16 kVideoMemoryTypes =
    MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET | MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET;

}  // namespace

// ---------------------------------------------------------------------------
// MFXFrameAllocator

namespace {

// The handle is the pointer the constructor stored in pthis, so the cast gives back the same
// object.
MFXFrameAllocator* Self(mfxHDL pthis) {
    return static_cast<MFXFrameAllocator*>(pthis);
}

// Each callback answers a null handle with an error instead of calling through it.
mfxStatus MFX_CDECL AllocCallback(mfxHDL pthis, mfxFrameAllocRequest* request,
                                  mfxFrameAllocResponse* response) {
    return pthis ? Self(pthis)->AllocFrames(request, response) : MFX_ERR_MEMORY_ALLOC;
}
mfxStatus MFX_CDECL LockCallback(mfxHDL pthis, mfxMemId mid, mfxFrameData* data) {
    return pthis ? Self(pthis)->LockFrame(mid, data) : MFX_ERR_LOCK_MEMORY;
}
mfxStatus MFX_CDECL UnlockCallback(mfxHDL pthis, mfxMemId mid, mfxFrameData* data) {
    return pthis ? Self(pthis)->UnlockFrame(mid, data) : MFX_ERR_LOCK_MEMORY;
}
mfxStatus MFX_CDECL GetHDLCallback(mfxHDL pthis, mfxMemId mid, mfxHDL* handle) {
    return pthis ? Self(pthis)->GetFrameHDL(mid, handle) : MFX_ERR_INVALID_HANDLE;
}
mfxStatus MFX_CDECL FreeCallback(mfxHDL pthis, mfxFrameAllocResponse* response) {
    return pthis ? Self(pthis)->FreeFrames(response) : MFX_ERR_INVALID_HANDLE;
}

}  // namespace

// The table is zeroed first, then pthis and the five callbacks are set, so the SDK can be given
// this object wherever it takes an mfxFrameAllocator.
MFXFrameAllocator::MFXFrameAllocator() : mfxFrameAllocator{} {
    pthis = this;
    Alloc = AllocCallback;
    Lock = LockCallback;
    Unlock = UnlockCallback;
    GetHDL = GetHDLCallback;
    Free = FreeCallback;
}

// ---------------------------------------------------------------------------
// BaseFrameAllocator

mfxStatus BaseFrameAllocator::AllocFrames(mfxFrameAllocRequest* request,
                                          mfxFrameAllocResponse* response) {
    if (request == nullptr || response == nullptr) {
        return MFX_ERR_NULL_PTR;
    }
    // The subclass vets the request before anything is allocated; it may decline with
    // MFX_ERR_UNSUPPORTED.
    const mfxStatus supported = CheckRequest(*request);
    if (supported != MFX_ERR_NONE) {
        return supported;
    }
    // The larger of the two counts is made, so NumFrameMin 1 and NumFrameSuggested 3 give three
    // surfaces; zero for both is refused.
    const mfxU16 count = std::max(request->NumFrameMin, request->NumFrameSuggested);
    if (count == 0) {
        return MFX_ERR_INVALID_VIDEO_PARAM;
    }
    mfxFrameAllocResponse made{};
    made.AllocId = request->AllocId;
    const mfxStatus status = AllocImpl(*request, count, &made);
    if (status != MFX_ERR_NONE) {
        return status;
    }
    // When the response cannot be recorded its buffers are released at once, since FreeFrames
    // would never find them; the caller's response is written only on success.
    try {
        std::lock_guard<std::mutex> guard(responsesLock_);
        responses_.push_back(made);
    } catch (const std::bad_alloc&) {
        ReleaseResponse(made);
        return MFX_ERR_MEMORY_ALLOC;
    }
    *response = made;
    return MFX_ERR_NONE;
}

mfxStatus BaseFrameAllocator::FreeFrames(mfxFrameAllocResponse* response) {
    if (response == nullptr) {
        return MFX_ERR_NULL_PTR;
    }
    // Responses are matched by their mids array pointer, the one value that tells them apart.
    mfxFrameAllocResponse found{};
    {
        std::lock_guard<std::mutex> guard(responsesLock_);
        const auto given =
            std::find_if(responses_.begin(), responses_.end(),
                         [&](const mfxFrameAllocResponse& r) { return r.mids == response->mids; });
        // Freeing a response twice, or one made elsewhere, must not reach
        // the buffers.
        if (response->mids == nullptr || given == responses_.end()) {
            return MFX_ERR_INVALID_HANDLE;
        }
        found = *given;
        responses_.erase(given);
    }
    ReleaseResponse(found);
    // The caller's copy is cleared, so freeing it again fails with MFX_ERR_INVALID_HANDLE instead
    // of releasing twice.
    response->mids = nullptr;
    response->NumFrameActual = 0;
    return MFX_ERR_NONE;
}

mfxStatus BaseFrameAllocator::Close() {
    // The list is taken out under the lock and released after it, since ReleaseResponse takes
    // other locks.
    std::vector<mfxFrameAllocResponse> left;
    {
        std::lock_guard<std::mutex> guard(responsesLock_);
        left.swap(responses_);
    }
    for (const mfxFrameAllocResponse& response : left) {
        ReleaseResponse(response);
    }
    return MFX_ERR_NONE;
}

size_t BaseFrameAllocator::OutstandingResponses() const {
    std::lock_guard<std::mutex> guard(responsesLock_);
    return responses_.size();
}

// ---------------------------------------------------------------------------
// SysMemBufferAllocator

struct SysMemBufferAllocator::Buffer {
    // Every buffer comes from an aligned operator new with this alignment, and the destructor
    // frees it with the matching aligned delete.
    static constexpr std::align_val_t kAlignment{64};

    explicit Buffer(uint8_t* bytes, mfxU32 size) : bytes(bytes), size(size) {}
    ~Buffer() { ::operator delete(bytes, kAlignment); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    uint8_t* bytes;
    mfxU32 size;
};

SysMemBufferAllocator::~SysMemBufferAllocator() = default;

mfxStatus SysMemBufferAllocator::AllocBuffer(mfxU32 size, mfxU16 type, mfxMemId* mid) {
    if (mid == nullptr) {
        return MFX_ERR_NULL_PTR;
    }
    // A zero size, one above 1 GiB, or a type without the system-memory flag is refused.
    if (size == 0 || size > kMaxBufferBytes || !(type & MFX_MEMTYPE_SYSTEM_MEMORY)) {
        return MFX_ERR_UNSUPPORTED;
    }
    auto* bytes = static_cast<uint8_t*>(::operator new(size, Buffer::kAlignment, std::nothrow));
    if (bytes == nullptr) {
        return MFX_ERR_MEMORY_ALLOC;
    }
    // New buffers start zeroed.
    std::memset(bytes, 0, size);
    std::unique_ptr<Buffer> buffer(new (std::nothrow) Buffer(bytes, size));
    if (!buffer) {
        ::operator delete(bytes, Buffer::kAlignment);
        return MFX_ERR_MEMORY_ALLOC;
    }
    // The Buffer's own address is the memory id, which is also the map key, so LockBuffer and
    // FreeBuffer find it directly.
    Buffer* id = buffer.get();
    try {
        std::lock_guard<std::mutex> guard(lock_);
        buffers_.emplace(id, std::move(buffer));
    } catch (const std::bad_alloc&) {
        return MFX_ERR_MEMORY_ALLOC;  // the buffer, still ours, frees its bytes
    }
    *mid = id;
    return MFX_ERR_NONE;
}

mfxStatus SysMemBufferAllocator::LockBuffer(mfxMemId mid, mfxU8** bytes) {
    if (bytes == nullptr) {
        return MFX_ERR_NULL_PTR;
    }
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = buffers_.find(mid);
    if (found == buffers_.end()) {
        return MFX_ERR_INVALID_HANDLE;
    }
    *bytes = found->second->bytes;
    return MFX_ERR_NONE;
}

// Locking keeps no count: unlocking only checks that the id is known.
mfxStatus SysMemBufferAllocator::UnlockBuffer(mfxMemId mid) {
    std::lock_guard<std::mutex> guard(lock_);
    return buffers_.count(mid) ? MFX_ERR_NONE : MFX_ERR_INVALID_HANDLE;
}

mfxStatus SysMemBufferAllocator::FreeBuffer(mfxMemId mid) {
    std::unique_ptr<Buffer> buffer;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto found = buffers_.find(mid);
        if (found == buffers_.end()) {
            return MFX_ERR_INVALID_HANDLE;
        }
        // The buffer is moved out under the lock; its bytes are freed when the function returns,
        // after the lock is let go.
        buffer = std::move(found->second);
        buffers_.erase(found);
    }
    return MFX_ERR_NONE;
}

size_t SysMemBufferAllocator::BufferCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return buffers_.size();
}

// ---------------------------------------------------------------------------
// SysMemFrameAllocator

SysMemFrameAllocator::~SysMemFrameAllocator() {
    // Outstanding responses are released here, so buffers_ must still be valid: an external buffer
    // allocator must outlive this object.
    Close();
}

mfxStatus SysMemFrameAllocator::Init(const SysMemAllocatorParams* params) {
    // An external buffer allocator is used as given; otherwise one owned buffer allocator is made
    // once and kept for later Init calls.
    if (params != nullptr && params->bufferAllocator != nullptr) {
        buffers_ = params->bufferAllocator;
        return MFX_ERR_NONE;
    }
    if (!ownBuffers_) {
        ownBuffers_.reset(new (std::nothrow) SysMemBufferAllocator());
        if (!ownBuffers_) {
            return MFX_ERR_MEMORY_ALLOC;
        }
    }
    buffers_ = ownBuffers_.get();
    return MFX_ERR_NONE;
}

mfxStatus SysMemFrameAllocator::Close() {
    return BaseFrameAllocator::Close();
}

std::optional<SysMemFrameAllocator::FrameLayout> SysMemFrameAllocator::LayoutFor(mfxU32 fourCC,
                                                                                 mfxU16 width,
                                                                                 mfxU16 height) {
    // Odd sizes are refused because NV12 halves the height and both formats pair chroma samples
    // across two luma columns.
    if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) {
        return std::nullopt;
    }
    FrameLayout layout;
    layout.fourCC = fourCC;
    layout.width = width;
    layout.height = height;
    // The pitch is the width rounded up to a multiple of kPitchAlignment.
    layout.pitch = (mfxU32(width) + kPitchAlignment - 1) / kPitchAlignment * kPitchAlignment;
    switch (fourCC) {
        case MFX_FOURCC_NV12:
            layout.chromaRows = height / 2u;
            break;
        case MFX_FOURCC_NV16:
            layout.chromaRows = height;
            break;
        default:
            return std::nullopt;
    }
    // At most 65536 x 65535 x 2 bytes: within 32 bits.
    layout.chromaOffset = layout.pitch * height;
    return layout;
}

mfxStatus SysMemFrameAllocator::CheckRequest(const mfxFrameAllocRequest& request) const {
    // Before Init there is no buffer allocator, so every request is refused.
    if (buffers_ == nullptr) {
        return MFX_ERR_NOT_INITIALIZED;
    }
    // Video memory is the runtime's own business: it falls back to its own
    // allocator when an external one declines.
    if ((request.Type & kVideoMemoryTypes) || !(request.Type & MFX_MEMTYPE_SYSTEM_MEMORY)) {
        return MFX_ERR_UNSUPPORTED;
    }
    const std::optional<FrameLayout> layout =
        LayoutFor(request.Info.FourCC, request.Info.Width, request.Info.Height);
    // The total is summed in 64 bits before the 1 GiB check, which keeps the 32-bit size in
    // AllocImpl from overflowing.
    if (!layout || uint64_t(layout->chromaOffset) + uint64_t(layout->pitch) * layout->chromaRows >
                       kMaxBufferBytes) {
        return MFX_ERR_UNSUPPORTED;
    }
    return MFX_ERR_NONE;
}

mfxStatus SysMemFrameAllocator::AllocImpl(const mfxFrameAllocRequest& request, mfxU16 count,
                                          mfxFrameAllocResponse* response) {
    // Dereferenced unchecked: AllocFrames has already had CheckRequest accept this layout.
    const FrameLayout layout =
        *LayoutFor(request.Info.FourCC, request.Info.Width, request.Info.Height);
    // For NV12 at 1920 x 1080 with a pitch of 1920: 1920 x 1080 = 2,073,600 bytes of luma, plus
    // 1920 x 540 of chroma, 3,110,400 in all.
    const mfxU32 size = layout.chromaOffset + layout.pitch * layout.chromaRows;

    std::unique_ptr<mfxMemId[]> mids(new (std::nothrow) mfxMemId[count]);
    if (!mids) {
        return MFX_ERR_MEMORY_ALLOC;
    }
    mfxU16 made = 0;
    mfxStatus status = MFX_ERR_NONE;
    for (; made < count; ++made) {
        status = buffers_->AllocBuffer(size, request.Type, &mids[made]);
        if (status != MFX_ERR_NONE) {
            break;
        }
        try {
            std::lock_guard<std::mutex> guard(layoutsLock_);
            layouts_.emplace(mids[made], layout);
        } catch (const std::bad_alloc&) {
            buffers_->FreeBuffer(mids[made]);
            status = MFX_ERR_MEMORY_ALLOC;
            break;
        }
    }
    // Only the first `made` buffers exist; one that failed on its layout entry was already freed,
    // so the partial release frees each once.
    if (status != MFX_ERR_NONE) {
        mfxFrameAllocResponse partial{};
        partial.mids = mids.release();
        partial.NumFrameActual = made;
        ReleaseResponse(partial);
        return status;
    }
    response->mids = mids.release();
    response->NumFrameActual = count;
    return MFX_ERR_NONE;
}

// The layout goes before the buffer, so LayoutOf stops reporting an id whose buffer is being
// freed.
void SysMemFrameAllocator::ReleaseResponse(const mfxFrameAllocResponse& response) {
    for (mfxU16 i = 0; i < response.NumFrameActual; ++i) {
        {
            std::lock_guard<std::mutex> guard(layoutsLock_);
            layouts_.erase(response.mids[i]);
        }
        buffers_->FreeBuffer(response.mids[i]);
    }
    // The mids array was made with new[] in AllocImpl.
    delete[] response.mids;
}

std::optional<SysMemFrameAllocator::FrameLayout> SysMemFrameAllocator::LayoutOf(
    mfxMemId mid) const {
    std::lock_guard<std::mutex> guard(layoutsLock_);
    const auto found = layouts_.find(mid);
    if (found == layouts_.end()) {
        return std::nullopt;
    }
    return found->second;
}

mfxStatus SysMemFrameAllocator::LockFrame(mfxMemId mid, mfxFrameData* data) {
    if (data == nullptr) {
        return MFX_ERR_NULL_PTR;
    }
    const std::optional<FrameLayout> layout = LayoutOf(mid);
    mfxU8* bytes = nullptr;
    if (!layout || buffers_->LockBuffer(mid, &bytes) != MFX_ERR_NONE) {
        return MFX_ERR_LOCK_MEMORY;
    }
    data->Y = bytes;
    // The chroma plane holds Cb and Cr interleaved, so V is the byte after U.
    data->UV = bytes + layout->chromaOffset;
    data->V = data->UV + 1;
    data->A = nullptr;
    // The pitch is split across two 16-bit fields: a pitch of 70000 gives PitchHigh 1 and PitchLow
    // 4464.
    data->PitchHigh = mfxU16(layout->pitch >> 16);
    data->PitchLow = mfxU16(layout->pitch & 0xffff);
    return MFX_ERR_NONE;
}

mfxStatus SysMemFrameAllocator::UnlockFrame(mfxMemId mid, mfxFrameData* data) {
    // An unknown id leaves data untouched; for a known one the pointers and pitch are cleared even
    // when UnlockBuffer fails.
    if (!LayoutOf(mid)) {
        return MFX_ERR_LOCK_MEMORY;
    }
    const mfxStatus status = buffers_->UnlockBuffer(mid);
    if (data != nullptr) {
        data->Y = nullptr;
        data->UV = nullptr;
        data->V = nullptr;
        data->A = nullptr;
        data->PitchHigh = 0;
        data->PitchLow = 0;
    }
    return status == MFX_ERR_NONE ? MFX_ERR_NONE : MFX_ERR_LOCK_MEMORY;
}

mfxStatus SysMemFrameAllocator::GetFrameHDL(mfxMemId mid, mfxHDL* handle) {
    (void)mid;
    (void)handle;
    // System-memory surfaces have no native handle to give.
    return MFX_ERR_UNSUPPORTED;
}

}  // namespace hexar
