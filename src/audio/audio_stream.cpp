#include "audio/audio_stream.h"

#include <algorithm>
#include <system_error>

#include "audio/audio_buffer_dumper.h"
#include "audio/resample_filter.h"
#include "audio/vorbis_decoder.h"
#include "foundation/clock.h"
#include "foundation/logging.h"
#include "foundation/thread_name.h"

namespace hexar {

namespace {
hexar::log::Logger logger("AudioStream");
}

AudioStream::AudioStream(std::unique_ptr<AudioPlayer> player) : player_(std::move(player)) {}

AudioStream::~AudioStream() {
    Stop();
}

bool AudioStream::Start() {
    dropping_ = false;
    {
        std::lock_guard guard(lock_);
        skipBytes_ = 0;
        catchUp_ = QueueCatchUp();
        playbackStarted_ = false;
        startRestartsLeft_ = kStartRestarts;
        waitedForDevice_ = false;
        bytesLeftOutAtStart_ = 0;
        startHoldSince_.reset();
    }
    player_->Start();
    const uint32_t channels = player_->Channels();
    const uint32_t rate = player_->SampleRate();
    if (channels != 0 && rate != 0) {
        auto* decoder = new VorbisDecoder();
        auto* resampler = new ResampleFilter(rate, int32_t(channels));
        auto* dumper = new AudioBufferDumper(&pcm_);
        StreamFilter* chain = LinkFilters(decoder, resampler, dumper);
        std::lock_guard guard(lock_);
        // A chain left from an earlier Start without Stop is replaced.
        if (chain_ != nullptr) {
            chain_->DestroyChain(chain_->Downstream());
            delete chain_;
        }
        chain_ = chain;
    }
    running_ = true;
    if (thread_.joinable()) {
        if (!threadEnded_)
            return true;
        // The thread gave up after a failed wait; a new Start brings it back.
        thread_.join();
    }
    threadEnded_ = false;
    try {
        thread_ = std::thread(&AudioStream::ThreadMain, this);
    } catch (const std::system_error& error) {
        LOG_ERROR(logger, "Unable to start the audio thread: %s", error.what());
        Stop();
        return false;
    }
    return true;
}

void AudioStream::Stop() {
    running_ = false;
    player_->Stop();
    if (thread_.joinable())
        thread_.join();
    std::lock_guard guard(lock_);
    if (chain_ != nullptr) {
        chain_->DestroyChain(chain_->Downstream());
        delete chain_;
        chain_ = nullptr;
    }
}

uint8_t* AudioStream::Reserve(uint32_t size) {
    lock_.lock();
    uint8_t* area = incoming_.Reserve(size);
    if (area == nullptr) {
        lock_.unlock();
        return nullptr;
    }
    reservation_ = area;
    reservationLength_ = size;
    return area;
}

void AudioStream::Commit(uint32_t size) {
    if (size < reservationLength_)
        incoming_.DropTail(reservationLength_ - size);
    if (running_) {
        if (chain_ != nullptr)
            chain_->Process(incoming_.Unread(), incoming_.UnreadSize());
        incoming_.Clear();
    }
    reservation_ = nullptr;
    reservationLength_ = 0;
    lock_.unlock();
}

float AudioStream::SpeedFor(float queuedSeconds) {
    const float deviation =
        std::clamp(queuedSeconds - kTargetLatency, -kMaxDeviation, kMaxDeviation);
    return 1.0f + kMaxSpeedAdjust * deviation / kMaxDeviation;
}

bool AudioStream::Dropping() {
    std::lock_guard guard(lock_);
    return dropping_;
}

uint32_t AudioStream::PendingPcmBytes() {
    std::lock_guard guard(lock_);
    return pcm_.UnreadSize();
}

uint32_t AudioStream::PendingIncomingBytes() {
    std::lock_guard guard(lock_);
    return incoming_.UnreadSize();
}

// A device takes a while to start (a sound server waking a sink, playing out
// what it rendered ahead), and sound keeps arriving meanwhile. Written as it
// came, it was heard 200-500 ms late until the catch-up skipped it, an
// audible jump at the start of every session. Playing starts at the target
// fill instead: before the first sample plays, sound beyond it is left out,
// the oldest first, so what plays first is the newest.
//
// A sink that has just started can take all it is given at once and run
// dry; it then waits for its prebuffer again while sound arrives, and would
// restart 40-50 ms over the target, which the speed correction takes
// seconds to work off. Running dry in the first second of playing is part
// of the start: the device starts again the same way (twice at most, so a
// machine too busy to keep the target is left the queue it needs).
bool AudioStream::HoldStartAtTarget(uint64_t blockAlign, uint32_t rate) {
    if (blockAlign == 0 || rate == 0) {
        return false;
    }
    if (playbackStarted_ &&
        (startRestartsLeft_ == 0 || CounterSeconds() - playingSince_ > kStartSettleSeconds)) {
        return false;
    }
    const bool playing = player_->HasStartedPlaying();
    if (playbackStarted_) {
        if (playing) {
            return false;
        }
        playbackStarted_ = false;
        --startRestartsLeft_;
        bytesLeftOutAtStart_ = 0;
    }
    if (!playing) {
        waitedForDevice_ = true;
        if (WaitForTargetBeforeStart(blockAlign, rate)) {
            return true;
        }
    }
    // Until the device plays, the playback thread wakes only on its 100 ms
    // time-out, so the round that first sees it playing still finds up to
    // that much newly arrived sound: it is held to the target too. A device
    // that plays from the first round (or cannot tell) gets all there is.
    if (waitedForDevice_) {
        LeaveOutBeyondTarget(blockAlign, rate, playing);
    }
    if (playing) {
        playbackStarted_ = true;
        playingSince_ = CounterSeconds();
        LOG_INFO(logger,
                 "Audio playback %s with %.0f ms queued; %.0f ms of sound that arrived "
                 "before it were left out.",
                 startRestartsLeft_ < kStartRestarts ? "started again" : "started",
                 double(player_->GetNumQueuedFrames()) * 1000.0 / rate,
                 double(bytesLeftOutAtStart_ / blockAlign) * 1000.0 / rate);
    }
    return false;
}

// The sound server starts a stream at its prebuffer, which it caps well
// under the target, and the sink then takes a block ahead at once: a device
// started with what came first held a few milliseconds, and a page arriving
// late in the first seconds ran it dry. Nothing is written to an empty
// device until the target has arrived, so it starts with all of it; sound
// that trickles in slower than it plays is written once it has waited as
// long as the target. A device that holds sound is never kept waiting.
bool AudioStream::WaitForTargetBeforeStart(uint64_t blockAlign, uint32_t rate) {
    const uint64_t pending = pcm_.UnreadSize();
    if (pending == 0) {
        return true;
    }
    const uint64_t target = uint64_t(double(kTargetLatency) * rate) * blockAlign;
    const uint64_t buffered = uint64_t(player_->GetNumBufferedFrames()) * blockAlign;
    if (buffered > 0 || pending >= target) {
        startHoldSince_.reset();
        return false;
    }
    const double now = CounterSeconds();
    if (!startHoldSince_) {
        startHoldSince_ = now;
    }
    if (now - *startHoldSince_ >= kTargetLatency) {
        startHoldSince_.reset();
        return false;
    }
    return true;
}

void AudioStream::LeaveOutBeyondTarget(uint64_t blockAlign, uint32_t rate, bool playing) {
    // Before the device plays, measured without the sink's own latency,
    // which a sink that has not played yet can report stale (a second). As
    // it starts, the sink takes a block ahead at once; from then on its
    // latency is counted, so that block is made up from what arrived
    // meanwhile instead of starting the session under the target.
    const uint64_t target = uint64_t(double(kTargetLatency) * rate) * blockAlign;
    const uint64_t queued =
        uint64_t(playing ? player_->GetNumQueuedFrames() : player_->GetNumBufferedFrames()) *
        blockAlign;
    const uint64_t room = target > queued ? target - queued : 0;
    const uint64_t pending = pcm_.UnreadSize();
    if (pending > room) {
        uint64_t excess = pending - room;
        excess -= excess % blockAlign;
        pcm_.Consume(uint32_t(excess));
        bytesLeftOutAtStart_ += excess;
    }
}

void AudioStream::FeedPlayer() {
    const uint64_t blockAlign = player_->BlockAlign();
    const bool holding = HoldStartAtTarget(blockAlign, player_->SampleRate());
    if (skipBytes_ > 0) {
        uint64_t skipped = std::min<uint64_t>(skipBytes_, pcm_.UnreadSize());
        skipped -= blockAlign != 0 ? skipped % blockAlign : 0;
        pcm_.Consume(uint32_t(skipped));
        skipBytes_ -= skipped;
        if (skipBytes_ < blockAlign)
            skipBytes_ = 0;
    }
    const uint32_t pending = pcm_.UnreadSize();
    if (pending > 0 && !holding) {
        const uint64_t capacity = blockAlign * player_->BufferFrames();
        const uint64_t queued = blockAlign * player_->GetNumQueuedFrames();
        // A device that reports more queued than it holds has no room.
        const uint64_t space = capacity > queued ? capacity - queued : 0;
        uint32_t n = (pending <= space || dropping_) ? pending : uint32_t(space);
        n -= n % kChunkAlign;
        if (!dropping_ && n != 0)
            player_->Stream(pcm_.Unread(), n);
        pcm_.Consume(n);
    }
    const uint32_t rate = player_->SampleRate();
    const float fill = rate != 0 ? float(player_->GetNumQueuedFrames()) / float(rate) : 0.0f;
    queuedSeconds_ = fill;
    player_->SetSpeed(SpeedFor(fill));
    dropping_ = fill >= kDropThreshold;
    if (skipBytes_ == 0 && rate != 0 && !dropping_) {
        const double buffered = double(player_->GetNumBufferedFrames()) / rate;
        const double skip = catchUp_.Observe(CounterSeconds(), buffered);
        if (skip > 0.0) {
            skipBytes_ = uint64_t(skip * rate) * blockAlign;
            LOG_INFO(logger, "Audio queue held %.0f ms for too long: skipping %.0f ms of sound.",
                     buffered * 1000.0, skip * 1000.0);
        }
    }
}

void AudioStream::ThreadMain() {
    SetThreadName("AudioDecoding");
    while (running_) {
        if (!player_->WaitForWriteRequest())
            break;
        std::lock_guard guard(lock_);
        FeedPlayer();
    }
    threadEnded_ = true;
    log::ReleaseThreadData();
}

}  // namespace hexar
