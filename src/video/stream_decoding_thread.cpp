/*
 * Moves video frames from the socket thread to a decoding thread and then to the UI thread. Submit
 * places filled records into a fixed ring under mutex_. Run waits on work_, may pass over stale
 * frames up to a queued intra picture, pops the oldest frame and decodes it into back_ with the
 * lock released. Publish then swaps back_ into ready_, and TakeNewestPicture swaps ready_ into
 * front_. A loss is not acted on when it happens: it is stored as a marker on the next queued
 * frame, so the decoding thread freezes in stream order. Records return to a pool capped at
 * kMaxSpareRecords.
 */
#include "video/stream_decoding_thread.h"

#include <algorithm>
#include <utility>

#include "foundation/clock.h"
#include "foundation/logging.h"
#include "foundation/process_counters.h"
#include "foundation/thread_name.h"
#include "video/h264_payload.h"

namespace hexar {
namespace {

const log::Logger logger("Cumora.VideoDecoding");

// Recycled frame records kept for later frames; a burst that queued more
// gives the rest back to the system.
constexpr size_t kMaxSpareRecords = 8;

uint64_t CostOf(const FrameRecord& frame) {
    // For example, a record with 4 KiB of capacity still costs 16 KiB, so the ring (64 MiB / 16
    // KiB = 4096 slots) runs out of slots only when every queued frame is that small.
    return std::max<uint64_t>(frame.dataCapacity, StreamDecodingThread::kMinFrameCost);
}

// A picture the screen can show: a size, and pixels for all of it.
bool HasPicture(const FrameRecord& picture) {
    // Multiplies in 64 bits at four bytes a pixel; a zero width or height gives 0, which counts as
    // no picture.
    const uint64_t bytes = uint64_t(picture.width) * picture.height * 4;
    return bytes > 0 && bytes <= picture.pixelSize;
}

}  // namespace

StreamDecodingThread::StreamDecodingThread(IFrameDecoderImpl& decoder,
                                           VideoPipelineCounters& counts,
                                           std::atomic<double>& lastDecodeTime,
                                           std::function<void()> pictureReady)
    : decoder_(decoder),
      counts_(counts),
      lastDecodeTime_(lastDecodeTime),
      pictureReady_(std::move(pictureReady)),
      ring_(size_t(kMaxQueuedBytes / kMinFrameCost)),
      ready_(std::make_unique<FrameRecord>(0, 0)),
      front_(std::make_unique<FrameRecord>(0, 0)),
      back_(std::make_unique<FrameRecord>(0, 0)) {
    spare_.reserve(kMaxSpareRecords);
    // Started in the body, so Run sees every member already initialized.
    thread_ = std::thread([this] { Run(); });
}

StreamDecodingThread::~StreamDecodingThread() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so Run cannot check its wait predicate, miss the flag and then sleep.
        stop_ = true;
    }
    work_.notify_one();
    // Waits for the decode in progress; frames still queued are freed with the ring, undecoded.
    thread_.join();
}

std::unique_ptr<FrameRecord> StreamDecodingThread::TakeRecord() {
    std::unique_ptr<FrameRecord> record;
    {
        std::lock_guard lock(mutex_);
        if (!spare_.empty()) {
            record = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    // Allocated outside the lock so the decoding thread is not held up.
    if (!record) {
        return std::make_unique<FrameRecord>(0, 0);
    }
    record->ClearForReuse();
    return record;
}

void StreamDecodingThread::Submit(std::unique_ptr<FrameRecord> frame, bool complete) {
    {
        std::lock_guard lock(mutex_);
        if (!complete) {
            counts_.lost.fetch_add(1, std::memory_order_relaxed);
            // Only the latest reason survives if several frames are lost in a row; the next queued
            // frame carries it.
            lossBeforeNext_ = Loss::CutShort;
            RecycleLocked(std::move(frame));
            return;
        }
        counts_.received.fetch_add(1, std::memory_order_relaxed);
        const uint64_t cost = CostOf(*frame);
        // Both limits apply: the slot count and the byte budget.
        if (count_ == ring_.size() || queuedBytes_ + cost > kMaxQueuedBytes) {
            counts_.lost.fetch_add(1, std::memory_order_relaxed);
            lossBeforeNext_ = Loss::QueueFull;
            RecycleLocked(std::move(frame));
            return;
        }
        // The tail slot: with head_ 4095, count_ 2 and 4096 slots, this is slot 1.
        QueuedFrame& slot = ring_[(head_ + count_) % ring_.size()];
        slot.frame = std::move(frame);
        // Only the first frame after a loss carries the marker.
        slot.lossBefore = std::exchange(lossBeforeNext_, Loss::None);
        ++count_;
        queuedBytes_ += cost;
    }
    work_.notify_one();
}

FrameRecord* StreamDecodingThread::TakeNewestPicture() {
    std::lock_guard lock(mutex_);
    if (!readyFresh_) {
        return nullptr;
    }
    // Swapped rather than copied; front_ is touched only here, so the returned pointer stays valid
    // until the next call.
    std::swap(front_, ready_);
    readyFresh_ = false;
    return front_.get();
}

void StreamDecodingThread::DiscardUndisplayedPicture() {
    std::lock_guard lock(mutex_);
    // The picture stays in ready_ for the next Publish to overwrite, uncounted as skipped.
    readyFresh_ = false;
}

void StreamDecodingThread::RecycleLocked(std::unique_ptr<FrameRecord> frame) {
    // A null record, or one past the cap, is freed as the pointer goes out of scope.
    if (frame && spare_.size() < kMaxSpareRecords) {
        spare_.push_back(std::move(frame));
    }
}

void StreamDecodingThread::Run() {
    SetThreadName("VideoDecoding");
    std::unique_lock lock(mutex_);
    for (;;) {
        // stop_ is checked before count_, so queued frames are not decoded once destruction
        // begins.
        work_.wait(lock, [this] { return stop_ || count_ > 0; });
        if (stop_) {
            break;
        }
        // Catch-up runs before the pop, so frames it passes over never reach the decoder.
        CatchUpLocked();
        QueuedFrame& slot = ring_[head_];
        std::unique_ptr<FrameRecord> frame = std::move(slot.frame);
        const Loss lossBefore = slot.lossBefore;
        head_ = (head_ + 1) % ring_.size();
        --count_;
        // Matches the addition in Submit, since capacity does not change while a frame is queued.
        queuedBytes_ -= CostOf(*frame);
        // The decode runs unlocked, so Submit and TakeNewestPicture do not wait on it.
        lock.unlock();
        Process(std::move(frame), lossBefore);
        lock.lock();
    }
    lock.unlock();
    log::ReleaseThreadData();
}

void StreamDecodingThread::CatchUpLocked() {
    // Needs at least two frames. For example, the oldest arrived at 1.00 s and now is 1.30 s: 0.30
    // ≥ 0.25, so catch-up proceeds.
    if (count_ < 2 || CounterSeconds() - ring_[head_].frame->receivedAt < kCatchUpAfterSeconds) {
        return;
    }
    size_t intra = 0;
    // Scans from the newest frame back and stops before the head, so it finds the newest queued
    // intra picture. With intra frames at offsets 2 and 4 of 5, it passes over 4 frames.
    for (size_t i = count_ - 1; i > 0; --i) {
        const FrameRecord& frame = *ring_[(head_ + i) % ring_.size()].frame;
        if (IsIntraH264Payload(frame.data, frame.dataSize)) {
            intra = i;
            break;
        }
    }
    if (intra == 0) {
        return;
    }
    LOG_INFO(
        logger,
        "Video: the decoder is %.0f ms behind; passing over %zu frames to the intra picture "
        "of frame %llu.",
        (CounterSeconds() - ring_[head_].frame->receivedAt) * 1e3, intra,
        static_cast<unsigned long long>(ring_[(head_ + intra) % ring_.size()].frame->sequence));
    for (size_t i = 0; i < intra; ++i) {
        QueuedFrame& slot = ring_[head_];
        queuedBytes_ -= CostOf(*slot.frame);
        RecycleLocked(std::move(slot.frame));
        head_ = (head_ + 1) % ring_.size();
        --count_;
    }
    counts_.passedOver.fetch_add(intra, std::memory_order_relaxed);
}

void StreamDecodingThread::Recycle(std::unique_ptr<FrameRecord> frame) {
    std::lock_guard lock(mutex_);
    RecycleLocked(std::move(frame));
}

// The frame's record goes back to the socket thread as soon as its payload
// has been read, before the frame is counted: whoever sees the count can
// rely on the record being spare again.
void StreamDecodingThread::Process(std::unique_ptr<FrameRecord> frame, Loss lossBefore) {
    switch (lossBefore) {
        case Loss::None:
            break;
        case Loss::QueueFull:
            // The loss is reported against the frame before this one.
            Freeze(frame->sequence - 1, "the decoder fell too far behind");
            break;
        case Loss::CutShort:
            Freeze(frame->sequence - 1, "it arrived incomplete");
            break;
    }
    // During a freeze, predicted frames are recycled without decoding.
    if (waitingForIntra_ && !IsIntraH264Payload(frame->data, frame->dataSize)) {
        // Decoding it would only make another picture nobody may see.
        Recycle(std::move(frame));
        counts_.frozen.fetch_add(1, std::memory_order_relaxed);
        ++frozenFrames_;
        return;
    }
    FrameRecord& picture = *back_;
    // Lends the frame's payload to the picture for decoding; the swap after the decode hands it
    // back before the record is recycled.
    picture.SwapPayload(*frame);
    picture.receivedAt = frame->receivedAt;
    picture.sequence = frame->sequence;
    picture.pixelFormat = FramePixelFormat::Native;
    picture.damaged = false;
    // Read once per frame, so a change applies from the next decode on.
    decoder_.SetPreferredPixelFormat(preferred_.load());
    decoder_.SetDigestPictures(digest_.load());
    const double start = CounterSeconds();
    decoder_.Decode(picture);
    picture.decodedAt = CounterSeconds();
    picture.SwapPayload(*frame);
    Recycle(std::move(frame));
    lastDecodeTime_.store(picture.decodedAt - start, std::memory_order_relaxed);
    counters::Add(counters::Counter::FramesDecoded);
    // Counted as both decoded and lost; nothing is published, so ready_ keeps the previous
    // picture.
    if (picture.damaged || !HasPicture(picture)) {
        counts_.decoded.fetch_add(1, std::memory_order_relaxed);
        counts_.lost.fetch_add(1, std::memory_order_relaxed);
        Freeze(picture.sequence, "the decoder could not decode it as coded");
        return;
    }
    if (waitingForIntra_) {
        // At stream start, waitingForIntra_ is set but frozenByLoss_ is not, so the first intra
        // picture is not logged.
        if (frozenByLoss_) {
            LOG_INFO(logger,
                     "Video: frame %llu is an intact intra picture; showing the stream "
                     "again after %llu frozen frames.",
                     static_cast<unsigned long long>(picture.sequence),
                     static_cast<unsigned long long>(frozenFrames_));
        }
        waitingForIntra_ = false;
        frozenByLoss_ = false;
    }
    // Counted once it can be taken, so whoever sees the count finds the
    // picture (or a newer one) ready.
    Publish();
    counts_.decoded.fetch_add(1, std::memory_order_relaxed);
}

void StreamDecodingThread::Freeze(uint64_t sequence, const char* reason) {
    // Logs once per freeze; further losses extend it without resetting the frozen count.
    if (!frozenByLoss_) {
        LOG_WARN(logger,
                 "Video: frame %llu was lost (%s); holding the last good picture until the next "
                 "intra picture.",
                 static_cast<unsigned long long>(sequence), reason);
        frozenFrames_ = 0;
    }
    waitingForIntra_ = true;
    frozenByLoss_ = true;
}

void StreamDecodingThread::Publish() {
    {
        std::lock_guard lock(mutex_);
        // The previous ready_ becomes the next back_; if it was still fresh, the screen never took
        // it.
        std::swap(back_, ready_);
        if (readyFresh_) {
            counts_.skippedForDisplay.fetch_add(1, std::memory_order_relaxed);
        }
        readyFresh_ = true;
    }
    // Called outside the lock, so the callback may call TakeNewestPicture without deadlocking.
    if (pictureReady_) {
        pictureReady_();
    }
}

}  // namespace hexar
