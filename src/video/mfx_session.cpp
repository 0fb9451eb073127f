/*
 * Adapts the SDK's dispatcher wrappers to the MfxSession and MfxDecodeObject interfaces, and turns
 * status codes into log text. DispatcherSession keeps an open flag beside its MFXVideoSession.
 * That flag lets Init close an earlier session first, makes Close a no-op when nothing is open,
 * and stops CreateDecode from making a decode object before a successful Init. Each
 * DispatcherDecode wraps an MFXVideoDECODE bound to the session's raw handle and passes every call
 * through unchanged.
 */
#include "video/mfx_session.h"

#include <vpl/mfxvideo++.h>

#include <new>

#include "foundation/text_format.h"

namespace hexar {
namespace {

class DispatcherDecode : public MfxDecodeObject {
public:
    explicit DispatcherDecode(mfxSession session) : decode_(session) {}

    mfxStatus DecodeHeader(mfxBitstream* bitstream, mfxVideoParam* param) override {
        return decode_.DecodeHeader(bitstream, param);
    }
    mfxStatus Init(mfxVideoParam* param) override { return decode_.Init(param); }
    mfxStatus Query(mfxVideoParam* in, mfxVideoParam* out) override {
        return decode_.Query(in, out);
    }
    mfxStatus QueryIOSurf(mfxVideoParam* param, mfxFrameAllocRequest* request) override {
        return decode_.QueryIOSurf(param, request);
    }
    mfxStatus DecodeFrameAsync(mfxBitstream* bitstream, mfxFrameSurface1* work,
                               mfxFrameSurface1** output, mfxSyncPoint* syncPoint) override {
        return decode_.DecodeFrameAsync(bitstream, work, output, syncPoint);
    }

private:
    // Closes itself when destroyed.
    MFXVideoDECODE decode_;
};

class DispatcherSession : public MfxSession {
public:
    // Close here returns at once when Init never succeeded or Close already ran.
    ~DispatcherSession() override { Close(); }

    mfxStatus Init(mfxIMPL impl, mfxVersion version) override {
        // Opening over an open session would lose the old one.
        Close();
        const mfxStatus status = session_.Init(impl, &version);
        // Warning statuses are positive, so a session opened with a warning such as partial
        // acceleration still counts as open.
        open_ = status >= MFX_ERR_NONE;
        if (!open_) {
            // A failed open may still leave a handle behind.
            session_.Close();
        }
        return status;
    }

    mfxStatus QueryImplementation(mfxIMPL* impl, mfxVersion* version) override {
        const mfxStatus status = session_.QueryIMPL(impl);
        // QueryVersion runs only when QueryIMPL did not fail, and its status then replaces any
        // warning QueryIMPL returned.
        return status < MFX_ERR_NONE ? status : session_.QueryVersion(version);
    }

    mfxStatus SetFrameAllocator(mfxFrameAllocator* allocator) override {
        return session_.SetFrameAllocator(allocator);
    }

    mfxStatus SyncOperation(mfxSyncPoint syncPoint, mfxU32 waitMilliseconds) override {
        return session_.SyncOperation(syncPoint, waitMilliseconds);
    }

    std::unique_ptr<MfxDecodeObject> CreateDecode() override {
        if (!open_) {
            return nullptr;
        }
        // The nothrow new makes an allocation failure return null rather than throw. The decode
        // object uses the session's raw handle, so it must be destroyed before this session
        // closes.
        return std::unique_ptr<MfxDecodeObject>(new (std::nothrow)
                                                    DispatcherDecode(mfxSession(session_)));
    }

    mfxStatus Close() override {
        if (!open_) {
            return MFX_ERR_NONE;
        }
        // Clearing the flag before closing means a Close that fails is not tried again by the
        // destructor.
        open_ = false;
        return session_.Close();
    }

private:
    MFXVideoSession session_;
    bool open_ = false;
};

const char* StatusName(mfxStatus status) {
    switch (status) {
        case MFX_ERR_NONE:
            return "MFX_ERR_NONE";
        case MFX_ERR_UNKNOWN:
            return "MFX_ERR_UNKNOWN";
        case MFX_ERR_NULL_PTR:
            return "MFX_ERR_NULL_PTR";
        case MFX_ERR_UNSUPPORTED:
            return "MFX_ERR_UNSUPPORTED";
        case MFX_ERR_MEMORY_ALLOC:
            return "MFX_ERR_MEMORY_ALLOC";
        case MFX_ERR_NOT_ENOUGH_BUFFER:
            return "MFX_ERR_NOT_ENOUGH_BUFFER";
        case MFX_ERR_INVALID_HANDLE:
            return "MFX_ERR_INVALID_HANDLE";
        case MFX_ERR_LOCK_MEMORY:
            return "MFX_ERR_LOCK_MEMORY";
        case MFX_ERR_NOT_INITIALIZED:
            return "MFX_ERR_NOT_INITIALIZED";
        case MFX_ERR_NOT_FOUND:
            return "MFX_ERR_NOT_FOUND";
        case MFX_ERR_MORE_DATA:
            return "MFX_ERR_MORE_DATA";
        case MFX_ERR_MORE_SURFACE:
            return "MFX_ERR_MORE_SURFACE";
        case MFX_ERR_ABORTED:
            return "MFX_ERR_ABORTED";
        case MFX_ERR_DEVICE_LOST:
            return "MFX_ERR_DEVICE_LOST";
        case MFX_ERR_INCOMPATIBLE_VIDEO_PARAM:
            return "MFX_ERR_INCOMPATIBLE_VIDEO_PARAM";
        case MFX_ERR_INVALID_VIDEO_PARAM:
            return "MFX_ERR_INVALID_VIDEO_PARAM";
        case MFX_ERR_UNDEFINED_BEHAVIOR:
            return "MFX_ERR_UNDEFINED_BEHAVIOR";
        case MFX_ERR_DEVICE_FAILED:
            return "MFX_ERR_DEVICE_FAILED";
        case MFX_ERR_GPU_HANG:
            return "MFX_ERR_GPU_HANG";
        case MFX_ERR_NOT_IMPLEMENTED:
            return "MFX_ERR_NOT_IMPLEMENTED";
        case MFX_WRN_IN_EXECUTION:
            return "MFX_WRN_IN_EXECUTION";
        case MFX_WRN_DEVICE_BUSY:
            return "MFX_WRN_DEVICE_BUSY";
        case MFX_WRN_VIDEO_PARAM_CHANGED:
            return "MFX_WRN_VIDEO_PARAM_CHANGED";
        case MFX_WRN_PARTIAL_ACCELERATION:
            return "MFX_WRN_PARTIAL_ACCELERATION";
        case MFX_WRN_INCOMPATIBLE_VIDEO_PARAM:
            return "MFX_WRN_INCOMPATIBLE_VIDEO_PARAM";
        // An unlisted code still gets its number from MfxStatusText, as in "status (-99)".
        default:
            return "status";
    }
}

}  // namespace

std::unique_ptr<MfxSession> CreateDispatcherSession() {
    return std::make_unique<DispatcherSession>();
}

std::string MfxStatusText(mfxStatus status) {
    // For example, MFX_ERR_MORE_DATA becomes "MFX_ERR_MORE_DATA (-10)".
    return FormatString("%s (%d)", StatusName(status), int(status));
}

}  // namespace hexar
