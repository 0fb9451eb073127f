#include "video/mfx_decoder.h"

#include <new>
#include <optional>
#include <string>

#include "foundation/logging.h"
#include "foundation/text_format.h"
#include "h264/annexb.h"
#include "video/frame_record.h"
#include "video/h264_payload.h"
#include "video/nv12_conversion.h"

namespace hexar {
namespace {

hexar::log::Logger logger("Cumora.MFXDecoder");

mfxVersion ApiVersion1_0() {
    mfxVersion version{};
    version.Major = 1;
    version.Minor = 0;
    return version;
}

const char* ImplementationName(MFXDecoder::Implementation implementation) {
    switch (implementation) {
        case MFXDecoder::Implementation::Hardware:
            return "hardware";
        case MFXDecoder::Implementation::Software:
            return "software";
        default:
            return "no";
    }
}

}  // namespace

MFXDecoder::MFXDecoder() : MFXDecoder(hexar::CreateDispatcherSession()) {}

MFXDecoder::MFXDecoder(std::unique_ptr<hexar::MfxSession> session) : session_(std::move(session)) {}

// The decode object goes first, then its surface, then the session. The
// allocator goes last: the runtime may call it until the session is closed.
MFXDecoder::~MFXDecoder() {
    ReleaseDecoder();
    session_.reset();
    allocator_.reset();
}

bool MFXDecoder::CanReplaceQueued(const uint8_t* payload, uint32_t size) {
    return hexar::CanReplaceQueuedH264(payload, size);
}

const char* MFXDecoder::CurrentStatusNote() const {
    if (fallbackOwner_) {
        return "No hardware decoder available: decoding in software";
    }
    if (unavailable_) {
        return "No hardware decoder available";
    }
    if (decode_ && implementation_ == Implementation::Software) {
        return "No hardware decoder available: the SDK's software implementation decodes";
    }
    return nullptr;
}

const char* MFXDecoder::DisplayName() const {
    return IsSoftwareFallback() ? "H264 (software, in place of MFX)" : "MFX";
}

int MFXDecoder::CycleDeblockingMode() {
    H264Decoder* fallback = fallback_.load();
    return fallback != nullptr ? fallback->CycleDeblockingMode()
                               : IFrameDecoderImpl::CycleDeblockingMode();
}

int MFXDecoder::GetDeblockingMode() {
    H264Decoder* fallback = fallback_.load();
    return fallback != nullptr ? fallback->GetDeblockingMode()
                               : IFrameDecoderImpl::GetDeblockingMode();
}

const char* MFXDecoder::GetDeblockingModeName() {
    H264Decoder* fallback = fallback_.load();
    return fallback != nullptr ? fallback->GetDeblockingModeName()
                               : IFrameDecoderImpl::GetDeblockingModeName();
}

bool MFXDecoder::StartSoftwareFallback() {
    fallbackOwner_.reset(new (std::nothrow) H264Decoder());
    fallback_.store(fallbackOwner_.get());
    return fallbackOwner_ != nullptr;
}

void MFXDecoder::DecodeInSoftware(hexar::FrameRecord& frame) {
    fallbackOwner_->SetPreferredPixelFormat(preferred_);
    fallbackOwner_->SetDigestPictures(digest_);
    fallbackOwner_->Decode(frame);
}

void MFXDecoder::Decode(hexar::FrameRecord& frame) {
    if (fallbackOwner_) {
        DecodeInSoftware(frame);
        return;
    }
    const Picture picture = DecodeFrame(frame.data, frame.dataSize, frame);
    // No implementation can decode the stream: the software decoder takes
    // over from this frame on (nothing of it was converted).
    if (unavailable_ && StartSoftwareFallback()) {
        statusNote_.store(CurrentStatusNote());
        DecodeInSoftware(frame);
        return;
    }
    // Whatever came of it: a frame that failed before its picture was
    // converted comes out 0 x 0, and the renderer shows nothing new.
    frame.width = picture.width;
    frame.height = picture.height;
    if (picture.width == 0 || picture.height == 0) {
        frame.width = 0;
        frame.height = 0;
        frame.ResizePixels(0);
    }
    statusNote_.store(CurrentStatusNote());
}

MFXDecoder::Picture MFXDecoder::DecodeFrame(const uint8_t* payload, uint32_t size,
                                            hexar::FrameRecord& frame) {
    Picture picture;
    accessUnit_.clear();
    if (!hexar::h264::AppendPayloadAsAnnexB(payload, size, accessUnit_, nullptr) ||
        accessUnit_.size() > UINT32_MAX) {
        return picture;
    }
    mfxBitstream bitstream{};
    bitstream.Data = accessUnit_.data();
    bitstream.DataOffset = 0;
    bitstream.DataLength = mfxU32(accessUnit_.size());
    bitstream.MaxLength = bitstream.DataLength;
    // Each payload is one whole picture: the decoder need not wait for the
    // next one to know that this one has ended.
    bitstream.DataFlag = MFX_BITSTREAM_COMPLETE_FRAME;

    if (!decode_ && InitializeDecoder(bitstream) < MFX_ERR_NONE) {
        return picture;
    }
    if (!PreviousDecodeFinished()) {
        return picture;
    }
    if (allocator_->LockFrame(workSurface_.Data.MemId, &workSurface_.Data) != MFX_ERR_NONE) {
        return picture;
    }

    mfxFrameSurface1* output = nullptr;
    mfxStatus status = MFX_ERR_MORE_DATA;
    for (int call = 0; call < kMaxMoreDataCalls; ++call) {
        output = nullptr;
        syncPoint_ = nullptr;
        status = decode_->DecodeFrameAsync(&bitstream, &workSurface_, &output, &syncPoint_);
        // More data wanted, or a warning without a picture (new parameters
        // seen): the same access unit once more. A unit that can never
        // satisfy it fails after a few calls.
        const bool again =
            status == MFX_ERR_MORE_DATA || (status > MFX_ERR_NONE && syncPoint_ == nullptr);
        if (!again) {
            break;
        }
    }
    if (status == MFX_ERR_INCOMPATIBLE_VIDEO_PARAM) {
        // The stream changed (another picture size): set up anew from the
        // next IDR picture.
        ReleaseDecoder();
        return picture;
    }
    if (status < MFX_ERR_NONE || syncPoint_ == nullptr || output == nullptr) {
        return picture;
    }

    // One wait only: a picture that takes longer fails, and the next frame
    // checks without waiting whether the runtime has let go of the surface.
    status = session_->SyncOperation(syncPoint_, kSyncWaitMilliseconds);
    if (status == MFX_WRN_IN_EXECUTION) {
        decodePending_ = true;
        return picture;
    }
    if (status < MFX_ERR_NONE) {
        return picture;
    }
    picture.decoded = ConvertSurface(*output, frame, picture);
    return picture;
}

bool MFXDecoder::PreviousDecodeFinished() {
    if (!decodePending_) {
        return true;
    }
    if (session_->SyncOperation(syncPoint_, 0) == MFX_WRN_IN_EXECUTION) {
        return false;
    }
    decodePending_ = false;
    return true;
}

bool MFXDecoder::ConvertSurface(mfxFrameSurface1& surface, hexar::FrameRecord& frame,
                                Picture& picture) {
    const mfxMemId mid = surface.Data.MemId;
    if (allocator_->LockFrame(mid, &surface.Data) != MFX_ERR_NONE) {
        return false;
    }
    // The surface's description comes from the runtime; the picture is read
    // only where it lies inside the memory this allocator gave.
    const std::optional<hexar::SysMemFrameAllocator::FrameLayout> layout =
        allocator_->LayoutOf(mid);
    const mfxFrameInfo& info = surface.Info;
    const mfxFrameData& data = surface.Data;
    const size_t pitch = size_t(data.PitchHigh) << 16 | data.PitchLow;
    uint32_t pixelBytes = 0;
    const bool readable = layout && info.FourCC == layout->fourCC && pitch == layout->pitch &&
                          data.Y != nullptr && data.UV != nullptr && info.CropW != 0 &&
                          info.CropH != 0 && uint32_t(info.CropX) + info.CropW <= layout->width &&
                          uint32_t(info.CropY) + info.CropH <= layout->height &&
                          hexar::PixelBytesFor(info.CropW, info.CropH, &pixelBytes) &&
                          frame.ResizePixels(pixelBytes);
    if (readable) {
        hexar::SemiPlanarPicture planes;
        planes.luma = data.Y;
        planes.chroma = data.UV;
        planes.pitch = pitch;
        planes.left = info.CropX;
        planes.top = info.CropY;
        planes.width = info.CropW;
        planes.height = info.CropH;
        planes.subsampling = layout->fourCC == MFX_FOURCC_NV12 ? hexar::ChromaSubsampling::k420
                                                               : hexar::ChromaSubsampling::k422;
        hexar::ConvertSemiPlanarToYCbCrA(planes, frame.pixels);
        picture.width = info.CropW;
        picture.height = info.CropH;
    }
    const mfxStatus unlocked = allocator_->UnlockFrame(mid, &surface.Data);
    return readable && unlocked == MFX_ERR_NONE;
}

mfxStatus MFXDecoder::OpenSession() {
    const mfxStatus hardware = session_->Init(MFX_IMPL_HARDWARE_ANY, ApiVersion1_0());
    if (hardware >= MFX_ERR_NONE) {
        implementation_ = Implementation::Hardware;
    } else {
        const mfxStatus software = session_->Init(MFX_IMPL_SOFTWARE, ApiVersion1_0());
        if (software < MFX_ERR_NONE) {
            implementation_ = Implementation::None;
            ReportUnavailable(hexar::FormatString(
                "no media SDK implementation could be opened (hardware: %s, software: %s)",
                hexar::MfxStatusText(hardware).c_str(), hexar::MfxStatusText(software).c_str()));
            return software;
        }
        implementation_ = Implementation::Software;
    }
    sessionOpen_ = true;
    mfxIMPL impl = 0;
    mfxVersion api{};
    if (session_->QueryImplementation(&impl, &api) >= MFX_ERR_NONE) {
        LOG_INFO(logger, "Media SDK session opened on the %s implementation 0x%04x, API %u.%u",
                 ImplementationName(implementation_), unsigned(impl), unsigned(api.Major),
                 unsigned(api.Minor));
    }

    // The allocator is registered before any component of the session could
    // start using the runtime's own one, as the SDK asks.
    mfxStatus status = MFX_ERR_NONE;
    if (!allocator_) {
        allocator_.reset(new (std::nothrow) hexar::SysMemFrameAllocator());
        status = allocator_ ? allocator_->Init(nullptr) : MFX_ERR_MEMORY_ALLOC;
    }
    if (status >= MFX_ERR_NONE) {
        status = session_->SetFrameAllocator(allocator_.get());
    }
    if (status < MFX_ERR_NONE) {
        ReportUnavailable(hexar::FormatString("setting up the frame allocator failed with %s",
                                              hexar::MfxStatusText(status).c_str()));
        session_->Close();
        sessionOpen_ = false;
        implementation_ = Implementation::None;
    }
    return status;
}

mfxStatus MFXDecoder::InitializeDecoder(mfxBitstream& bitstream) {
    if (!sessionOpen_) {
        const mfxStatus status = OpenSession();
        if (status < MFX_ERR_NONE) {
            return status;
        }
    }
    std::unique_ptr<hexar::MfxDecodeObject> decode = session_->CreateDecode();
    if (!decode) {
        ReportUnavailable("no decode object could be made");
        return MFX_ERR_MEMORY_ALLOC;
    }
    const auto fail = [&](const char* step, mfxStatus status) {
        ReportUnavailable(hexar::FormatString("%s failed with %s on the %s implementation", step,
                                              hexar::MfxStatusText(status).c_str(),
                                              ImplementationName(implementation_)));
        return status;
    };

    videoParam_ = mfxVideoParam{};
    videoParam_.mfx.CodecId = MFX_CODEC_AVC;
    videoParam_.AsyncDepth = 1;
    videoParam_.IOPattern = MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
    mfxStatus status = MFX_ERR_MORE_DATA;
    for (int call = 0; call < kMaxMoreDataCalls && status == MFX_ERR_MORE_DATA; ++call) {
        status = decode->DecodeHeader(&bitstream, &videoParam_);
    }
    if (status == MFX_ERR_MORE_DATA) {
        // No parameter sets in this frame: the stream has not reached an
        // IDR picture yet. Not a fault of the implementation.
        return status;
    }
    if (status < MFX_ERR_NONE) {
        return fail("reading the stream header", status);
    }
    status = decode->Init(&videoParam_);
    if (status < MFX_ERR_NONE) {
        return fail("decoder initialisation", status);
    }
    // The parameters go in and come back corrected; the input is a copy, so
    // the runtime never reads and writes one structure at once.
    mfxVideoParam queried = videoParam_;
    status = decode->Query(&queried, &videoParam_);
    if (status < MFX_ERR_NONE) {
        return fail("Query", status);
    }
    mfxFrameAllocRequest request{};
    status = decode->QueryIOSurf(&videoParam_, &request);
    if (status < MFX_ERR_NONE) {
        return fail("QueryIOSurf", status);
    }
    // One surface: each frame is decoded and read before the next.
    request.NumFrameMin = 1;
    request.NumFrameSuggested = 1;
    mfxFrameAllocResponse response{};
    status = allocator_->AllocFrames(&request, &response);
    if (status < MFX_ERR_NONE) {
        return fail("allocating the surface", status);
    }
    workSurface_ = mfxFrameSurface1{};
    workSurface_.Info = request.Info;
    workSurface_.Data.MemId = response.mids[0];
    surfaces_ = response;
    decode_ = std::move(decode);
    if (unavailable_) {
        LOG_INFO(logger, "Hardware H.264 decoding works after all");
    }
    unavailable_ = false;
    LOG_INFO(logger, "H.264 decoding set up on the %s implementation: %ux%u pictures",
             ImplementationName(implementation_), unsigned(videoParam_.mfx.FrameInfo.CropW),
             unsigned(videoParam_.mfx.FrameInfo.CropH));
    return MFX_ERR_NONE;
}

void MFXDecoder::ReleaseDecoder() {
    decode_.reset();
    if (surfaces_.mids != nullptr && allocator_) {
        allocator_->FreeFrames(&surfaces_);
    }
    surfaces_ = mfxFrameAllocResponse{};
    workSurface_ = mfxFrameSurface1{};
    syncPoint_ = nullptr;
    decodePending_ = false;
}

void MFXDecoder::ReportUnavailable(const std::string& reason) {
    unavailable_ = true;
    if (unavailableLogged_) {
        return;
    }
    unavailableLogged_ = true;
    LOG_WARN(logger,
             "No hardware H.264 decoder available: %s. Decoding in software instead (the "
             "decoder of -d h264).",
             reason.c_str());
}

}  // namespace hexar
