#include "video/frame_decoder.h"

#include <new>
#include <utility>

#include "foundation/clock.h"
#include "foundation/process_counters.h"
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
    CreateDecoder();
}

// The decoding thread goes first, then the decoder, then every frame
// (members end in reverse order).
FrameDecoder::~FrameDecoder() {
    arrival_.reset();
    decoder_.reset();
}

bool FrameDecoder::DecodesOnArrival(DecoderKind kind) {
    return kind == DecoderKind::H264 || kind == DecoderKind::MFX;
}

bool FrameDecoder::SetDecoderByName(const std::string& name) {
    const std::optional<DecoderKind> kind = FindDecoderKind(name);
    if (!kind) {
        return false;
    }
    SetDecoderKind(*kind);
    return true;
}

void FrameDecoder::SetDecoderKind(DecoderKind kind) {
    if (kind != kind_) {
        kind_ = kind;
        CreateDecoder();
    }
}

void FrameDecoder::CreateDecoder() {
    arrival_.reset();
    decoder_.reset();
    std::unique_ptr<IFrameDecoderImpl> created;
    switch (kind_) {
        case DecoderKind::Fake:
            created.reset(new (std::nothrow) hexar::FakeDecoder());
            break;
        case DecoderKind::JPGD:
            created.reset(new (std::nothrow) hexar::JPGDDecoder());
            break;
        case DecoderKind::STBI:
            created.reset(new (std::nothrow) hexar::STBIDecoder());
            break;
        case DecoderKind::H264:
            created.reset(new (std::nothrow) hexar::H264Decoder());
            break;
        case DecoderKind::MFX:
            created.reset(new (std::nothrow) hexar::MFXDecoder());
            break;
        default:
            CloudTerminate("Unsupported decoder %d", int(kind_));
    }
    InstallDecoder(std::move(created), created && DecodesOnArrival(kind_));
}

void FrameDecoder::InstallDecoder(std::unique_ptr<IFrameDecoderImpl> decoder, bool onArrival) {
    arrival_.reset();
    decoder_ = std::move(decoder);
    if (decoder_) {
        decoder_->SetDigestPictures(digestPictures_.load());
    }
    if (decoder_ && onArrival) {
        arrival_ = std::make_unique<StreamDecodingThread>(*decoder_, counts_, lastDecodeTime_,
                                                          [this] { NotifyFrameQueued(); });
        arrival_->SetDigestPictures(digestPictures_.load());
        // Frames to come are received into the decoding thread's records,
        // which carry no picture buffer of their own.
        writing_ = arrival_->TakeRecord();
        writingForArrival_ = true;
    } else if (!writing_ || writingForArrival_) {
        // The render tick's queue decodes into its records: a fresh one.
        CreateWritingFrame();
        writingForArrival_ = false;
    }
}

void FrameDecoder::SetDigestPictures(bool on) {
    digestPictures_.store(on);
    if (arrival_) {
        arrival_->SetDigestPictures(on);
    } else if (decoder_) {
        decoder_->SetDigestPictures(on);
    }
}

// The hook runs under its lock: once SetFrameQueuedHook has replaced it,
// no thread is still inside the old one (whose window may be going).
void FrameDecoder::NotifyFrameQueued() {
    std::lock_guard<std::mutex> guard(hookLock_);
    if (frameQueuedHook_) {
        frameQueuedHook_();
    }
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
    return kind_ == DecoderKind::H264 ? CanReplaceQueuedH264(writePointer_, writeLength_) : true;
}

FrameRecord* FrameDecoder::PublishFrame(bool complete) {
    if (writing_) {
        writing_->receivedAt = CounterSeconds();
        writing_->sequence = ++publishedFrames_;
    }
    if (arrival_) {
        return PublishForDecodingThread(complete);
    }
    if (complete) {
        counts_.received.fetch_add(1, std::memory_order_relaxed);
    }
    const bool replace = CanReplaceQueued();
    bool queued = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        queued = Commit(replace);
    }
    if (queued) {
        NotifyFrameQueued();
    }
    writePointer_ = nullptr;
    writeLength_ = 0;
    // Clearing a recycled record that held a picture takes a few
    // milliseconds at most; it is done here, outside the lock, since no other
    // thread can reach the writing frame.
    if (writing_) {
        writing_->ClearForReuse();
    } else {
        CreateWritingFrame();
    }
    return writing_.get();
}

// Every frame goes to the decoding thread, one that straddled a reset too:
// the stream goes on across a reset, and leaving a frame out would spoil
// the pictures after it.
FrameRecord* FrameDecoder::PublishForDecodingThread(bool complete) {
    arrival_->Submit(std::move(writing_), complete);
    writing_ = arrival_->TakeRecord();
    writePointer_ = nullptr;
    writeLength_ = 0;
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
    std::lock_guard<std::mutex> guard(hookLock_);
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
    if (arrival_) {
        arrival_->SetPreferredPixelFormat(preferred);
        return arrival_->TakeNewestPicture();
    }
    FrameRecord* frame = Pop();
    if (frame == nullptr || !decoder_) {
        return frame;
    }
    const double start = CounterSeconds();
    frame->pixelFormat = FramePixelFormat::Native;
    frame->pixelsWritten = true;
    decoder_->SetPreferredPixelFormat(preferred);
    decoder_->Decode(*frame);
    frame->decodedAt = CounterSeconds();
    lastDecodeTime_.store(frame->decodedAt - start, std::memory_order_relaxed);
    counts_.decoded.fetch_add(1, std::memory_order_relaxed);
    counters::Add(counters::Counter::FramesDecoded);
    return frame;
}

void FrameDecoder::ResetQueue() {
    if (arrival_) {
        arrival_->DiscardUndisplayedPicture();
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    for (std::unique_ptr<FrameRecord>& slot : pending_) {
        Recycle(std::move(slot));
    }
    Recycle(std::move(current_));
    generation_.fetch_add(1);
}

}  // namespace hexar
