#include "video/frame_decoder.h"

#include <new>
#include <utility>

#include "foundation/clock.h"
#include "foundation/termination.h"
#include "video/fake_decoder.h"
#include "video/h264_decoder.h"
#include "video/h264_payload.h"
#include "video/jpgd_decoder.h"
#include "video/mfx_decoder.h"
#include "video/stbi_decoder.h"

namespace hexar {

FrameDecoder::FrameDecoder() {
    spare_.reserve(kPendingSlots + 2);
    CreateWritingFrame();
    CreateDecoder();
}

// The decoder goes first, then every frame (members end in reverse order).
FrameDecoder::~FrameDecoder() {
    decoder_.reset();
}

bool FrameDecoder::SetDecoderByName(const std::string& name) {
    const std::optional<eDecoderKind> kind = FindDecoderKind(name);
    if (!kind) {
        return false;
    }
    SetDecoderKind(*kind);
    return true;
}

void FrameDecoder::SetDecoderKind(eDecoderKind kind) {
    if (kind != kind_) {
        kind_ = kind;
        CreateDecoder();
    }
}

void FrameDecoder::CreateDecoder() {
    decoder_.reset();
    switch (kind_) {
        case DecoderKind_Fake:
            decoder_.reset(new (std::nothrow) FrameDecoderImpl::FakeDecoder());
            return;
        case DecoderKind_JPGD:
            decoder_.reset(new (std::nothrow) FrameDecoderImpl::JPGDDecoder());
            return;
        case DecoderKind_STBI:
            decoder_.reset(new (std::nothrow) FrameDecoderImpl::STBIDecoder());
            return;
        case DecoderKind_H264:
            decoder_.reset(new (std::nothrow) FrameDecoderImpl::H264Decoder());
            return;
        case DecoderKind_MFX:
            decoder_.reset(new (std::nothrow) FrameDecoderImpl::MFXDecoder());
            return;
        default:
            CloudTerminate("Unsupported decoder %d", int(kind_));
    }
}

void FrameDecoder::InstallDecoder(std::unique_ptr<IFrameDecoderImpl> decoder) {
    decoder_ = std::move(decoder);
}

uint8_t* FrameDecoder::ReserveFrameBuffer(uint32_t length) {
    if (length > kMaxFramePayload || !writing_->ReserveData(length)) {
        return nullptr;
    }
    // A reset from now on makes this frame stale; one before does not.
    writingGeneration_ = generation_.load();
    writePointer_ = writing_->data;
    writeLength_ = length;
    return writePointer_;
}

bool FrameDecoder::CanReplaceQueued() const {
    if (decoder_) {
        return decoder_->CanReplaceQueued(writePointer_, writeLength_);
    }
    // Without its decoder the H.264 stream still follows its own queue rule.
    return kind_ == DecoderKind_H264 ? CanReplaceQueuedH264(writePointer_, writeLength_) : true;
}

FrameRecord* FrameDecoder::PublishFrame() {
    const bool replace = CanReplaceQueued();
    if (writing_) {
        writing_->receivedAt = CounterSeconds();
        writing_->sequence = ++publishedFrames_;
    }
    std::function<void()> queued;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (Commit(replace)) {
            queued = frameQueuedHook_;
        }
    }
    if (queued) {
        queued();
    }
    writePointer_ = nullptr;
    writeLength_ = 0;
    // Clearing a recycled record takes a few milliseconds at most; it is done
    // here, outside the lock, since no other thread can reach the writing
    // frame.
    if (writing_) {
        writing_->ClearForReuse();
    } else {
        CreateWritingFrame();
    }
    return writing_.get();
}

bool FrameDecoder::Commit(bool replace) {
    std::unique_ptr<FrameRecord> frame = std::move(writing_);
    const bool stale = writingGeneration_ != generation_.load();
    bool queued = !stale;
    if (stale) {
        // Reception began before a reset: the frame belongs to the old queue.
        Recycle(std::move(frame));
    } else if (!pending_[kPendingSlots - 1]) {
        for (std::unique_ptr<FrameRecord>& slot : pending_) {
            if (!slot) {
                slot = std::move(frame);
                break;
            }
        }
    } else if (replace) {
        Recycle(std::move(pending_[kPendingSlots - 1]));
        pending_[kPendingSlots - 1] = std::move(frame);
    } else {
        Recycle(std::move(frame));
        queued = false;
    }
    if (!spare_.empty()) {
        writing_ = std::move(spare_.back());
        spare_.pop_back();
    }
    writingGeneration_ = generation_.load();
    return queued;
}

void FrameDecoder::SetFrameQueuedHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(lock_);
    frameQueuedHook_ = std::move(hook);
}

void FrameDecoder::CreateWritingFrame() {
    writing_ = std::make_unique<FrameRecord>();
    recordsCreated_.fetch_add(1, std::memory_order_relaxed);
}

void FrameDecoder::Recycle(std::unique_ptr<FrameRecord> record) {
    if (record) {
        spare_.push_back(std::move(record));
    }
}

FrameRecord* FrameDecoder::Pop() {
    std::lock_guard<std::mutex> guard(lock_);
    Recycle(std::move(current_));
    current_ = std::move(pending_[0]);
    for (int i = 1; i < kPendingSlots; ++i) {
        pending_[i - 1] = std::move(pending_[i]);
    }
    return current_.get();
}

FrameRecord* FrameDecoder::DecodeNextFrame(FramePixelFormat preferred) {
    FrameRecord* frame = Pop();
    if (frame == nullptr || !decoder_) {
        return frame;
    }
    const double start = CounterSeconds();
    frame->pixelFormat = FramePixelFormat::Native;
    decoder_->SetPreferredPixelFormat(preferred);
    decoder_->Decode(*frame);
    frame->decodedAt = CounterSeconds();
    lastDecodeTime_.store(frame->decodedAt - start, std::memory_order_relaxed);
    return frame;
}

void FrameDecoder::ResetQueue() {
    std::lock_guard<std::mutex> guard(lock_);
    for (std::unique_ptr<FrameRecord>& slot : pending_) {
        Recycle(std::move(slot));
    }
    Recycle(std::move(current_));
    generation_.fetch_add(1);
}

}  // namespace hexar
