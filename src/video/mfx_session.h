#pragma once

// The media SDK calls the hardware decoder makes, behind a small interface:
// the real implementation goes through the SDK's dispatcher (which finds and
// loads an implementation library at run time), and tests drive the decoder
// with a fake that hands back NV12 surfaces without a GPU.

#include <vpl/mfxvideo.h>

#include <memory>
#include <string>

namespace hexar {

// One decode object on a session (the SDK's MFXVideoDECODE). Destroying it
// closes it.
class MfxDecodeObject {
public:
    MfxDecodeObject() = default;
    virtual ~MfxDecodeObject() = default;
    MfxDecodeObject(const MfxDecodeObject&) = delete;
    MfxDecodeObject& operator=(const MfxDecodeObject&) = delete;

    virtual mfxStatus DecodeHeader(mfxBitstream* bitstream, mfxVideoParam* param) = 0;
    virtual mfxStatus Init(mfxVideoParam* param) = 0;
    virtual mfxStatus Query(mfxVideoParam* in, mfxVideoParam* out) = 0;
    virtual mfxStatus QueryIOSurf(mfxVideoParam* param, mfxFrameAllocRequest* request) = 0;
    virtual mfxStatus DecodeFrameAsync(mfxBitstream* bitstream, mfxFrameSurface1* work,
                                       mfxFrameSurface1** output, mfxSyncPoint* syncPoint) = 0;
};

// One SDK session (the SDK's MFXVideoSession). Destroying it closes it; every
// decode object made on it must be gone by then.
class MfxSession {
public:
    MfxSession() = default;
    virtual ~MfxSession() = default;
    MfxSession(const MfxSession&) = delete;
    MfxSession& operator=(const MfxSession&) = delete;

    // Opens the session on an implementation of the kind `impl` offering at
    // least API `version`. A session that is open is closed first.
    virtual mfxStatus Init(mfxIMPL impl, mfxVersion version) = 0;
    // The implementation and API version in use; valid after a successful
    // Init.
    virtual mfxStatus QueryImplementation(mfxIMPL* impl, mfxVersion* version) = 0;
    // The allocator must outlive the session's use of it (until Close).
    virtual mfxStatus SetFrameAllocator(mfxFrameAllocator* allocator) = 0;
    virtual mfxStatus SyncOperation(mfxSyncPoint syncPoint, mfxU32 waitMilliseconds) = 0;
    // A decode object on the open session, or null when none can be made.
    virtual std::unique_ptr<MfxDecodeObject> CreateDecode() = 0;
    virtual mfxStatus Close() = 0;
};

// A session on the SDK's dispatcher (not yet open).
std::unique_ptr<MfxSession> CreateDispatcherSession();

// "MFX_ERR_UNSUPPORTED (-3)" and the like, for log lines.
std::string MfxStatusText(mfxStatus status);

}  // namespace hexar
