#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/audio_player.h"

namespace hexar {

// Plays interleaved 32-bit float samples on the default PulseAudio sink.
//
// The stream is opened lazily by Start in the server's default sample spec
// (its rate, channel count and channel map are the "mix format"), with a
// variable rate so that SetSpeed can fine-tune the playback clock. When the
// default sink changes, the stream is reopened on the new one at the next
// WaitForWriteRequest. Every failure is logged to "CoreAudioPlayer" and leaves
// the player usable: without a server it idles, waits time out every 100 ms
// and whatever is streamed is dropped.
class PulseAudioPlayer : public AudioPlayer {
public:
    PulseAudioPlayer();
    ~PulseAudioPlayer() override;
    PulseAudioPlayer(const PulseAudioPlayer&) = delete;
    PulseAudioPlayer& operator=(const PulseAudioPlayer&) = delete;

    void Start() override;
    void Stop() override;
    bool WaitForWriteRequest() override;
    bool Stream(const uint8_t* data, uint32_t bytes) override;
    uint32_t GetNumQueuedFrames() override;
    // Without the sink's latency.
    uint32_t GetNumBufferedFrames() override;
    void SetSpeed(float factor) override;
    // The sink has read from the stream (its read index moved).
    bool HasStartedPlaying() override;

    uint32_t Channels() const override;
    uint32_t SampleRate() const override;
    uint32_t BlockAlign() const override;
    uint32_t BufferFrames() const override;

    // Silence instead of the samples, with the timing unchanged (option -m).
    void SetMuted(bool muted);
    bool Muted() const;
    // Name of the sink the stream was opened on; empty before.
    std::string DeviceId() const;
    // The last speed factor applied.
    float Speed() const;
    // Times the stream ran dry while playing, since the player was made.
    uint32_t Underruns() const;
    // Whether a playback stream is open: false before Start, and after a
    // Start that found no sound server (or one that refused the stream).
    bool HasOutput() const;

    struct Private;

private:
    uint32_t QueuedFrames(bool withSinkLatency);

    std::unique_ptr<Private> d_;
};

}  // namespace hexar
