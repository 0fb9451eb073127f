#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "audio/audio_player.h"
#include "audio/byte_queue.h"
#include "audio/queue_catch_up.h"

namespace hexar {

class StreamFilter;

// Receives the game's Ogg Vorbis bytes, decodes them at once (on the
// receiving thread) into float samples in the device's rate and channel
// layout, and keeps them queued for the "AudioDecoding" thread, which feeds
// the player whenever it asks and steers the playback speed so that about
// a tenth of a second stays queued in the device.
//
// The game connection hands audio over in pairs:
//     uint8_t* area = stream.Reserve(length);   // takes the stream's lock
//     if (area) { ...receive up to length bytes...; stream.Commit(received); }
// A null Reserve has already released the lock; Commit releases it.
class AudioStream {
public:
    // Figures of the playback rule.
    static constexpr uint32_t kChunkAlign = 4;
    static constexpr float kTargetLatency = 0.1f;    // seconds queued in the device
    static constexpr float kMaxDeviation = 0.0625f;  // deviation of the largest correction
    static constexpr float kMaxSpeedAdjust = 0.01f;  // largest relative correction
    static constexpr float kDropThreshold = 0.5f;    // seconds queued from which samples drop

    explicit AudioStream(std::unique_ptr<AudioPlayer> player);
    ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // Starts the player, builds the decoding chain for its mix format and
    // the playback thread. False only when the thread cannot be created.
    bool Start();
    void Stop();

    uint8_t* Reserve(uint32_t size);
    void Commit(uint32_t size);

    // The speed for `queuedSeconds` of audio in the device.
    static float SpeedFor(float queuedSeconds);

    AudioPlayer& Player() { return *player_; }
    bool Running() const { return running_; }
    bool Dropping();
    // Seconds queued in the device as the playback thread last measured them.
    float QueuedSeconds() const { return queuedSeconds_; }
    // Bytes decoded and waiting for the device.
    uint32_t PendingPcmBytes();
    // Received bytes waiting for a running chain.
    uint32_t PendingIncomingBytes();

private:
    void ThreadMain();
    // One round of the playback thread with the lock held.
    void FeedPlayer();
    // Until the device plays (after Start, or after running dry in its
    // first second), keeps what it holds and what waits within the target,
    // leaving out the oldest sound beyond it. True while nothing may be
    // written yet.
    bool HoldStartAtTarget(uint64_t blockAlign, uint32_t rate);
    // Whether a device that does not play yet still waits for the target.
    bool WaitForTargetBeforeStart(uint64_t blockAlign, uint32_t rate);
    void LeaveOutBeyondTarget(uint64_t blockAlign, uint32_t rate, bool playing);

    std::atomic<bool> running_{false};
    bool dropping_ = false;
    // A queue the speed correction cannot bring back soon is cut by skipping
    // this many bytes of newly decoded sound.
    QueueCatchUp catchUp_;
    uint64_t skipBytes_ = 0;
    // Whether the device plays (since Start, or since it last started
    // again), since when, the times it may still start again, whether it
    // was ever seen waiting to start, and the sound left out before it
    // played.
    static constexpr double kStartSettleSeconds = 1.0;
    static constexpr int kStartRestarts = 2;
    bool playbackStarted_ = false;
    double playingSince_ = 0.0;
    int startRestartsLeft_ = kStartRestarts;
    bool waitedForDevice_ = false;
    uint64_t bytesLeftOutAtStart_ = 0;
    // When the sound that waits for the target before the start first came.
    std::optional<double> startHoldSince_;
    std::thread thread_;
    std::atomic<bool> threadEnded_{false};
    std::atomic<float> queuedSeconds_{0.0f};
    std::unique_ptr<AudioPlayer> player_;
    StreamFilter* chain_ = nullptr;
    std::mutex lock_;
    ByteQueue incoming_;
    ByteQueue pcm_;
    uint8_t* reservation_ = nullptr;
    uint32_t reservationLength_ = 0;
};

}  // namespace hexar
