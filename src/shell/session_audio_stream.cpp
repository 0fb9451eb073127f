/*
 * Wraps the decoding AudioStream behind the session's IAudioStream. Queue calls go to the stream,
 * while mute, underrun and output queries go straight to the PulseAudio player it feeds.
 * CreateSessionAudioStream builds a new one on each call.
 */
#include "shell/session_audio_stream.h"

#include "audio/audio_stream.h"
#include "audio/pulse_audio_player.h"

namespace hexar {
namespace {

class SessionAudioStream final : public IAudioStream {
public:
    SessionAudioStream() {
        auto player = std::make_unique<PulseAudioPlayer>();
        // The raw pointer is taken before the move, which leaves `player` empty. It stays valid
        // for as long as stream_ owns the player.
        player_ = player.get();
        stream_ = std::make_unique<AudioStream>(std::move(player));
    }
    bool Start() override { return stream_->Start(); }
    void Stop() override { stream_->Stop(); }
    void SetMuted(bool muted) override { player_->SetMuted(muted); }
    uint8_t* Reserve(uint32_t size) override { return stream_->Reserve(size); }
    void Commit(uint32_t size) override { stream_->Commit(size); }
    float QueuedSeconds() const override { return stream_->QueuedSeconds(); }
    uint32_t Underruns() const override { return player_->Underruns(); }
    bool HasOutput() const override { return player_->HasOutput(); }

private:
    PulseAudioPlayer* player_;  // owned by the stream
    std::unique_ptr<AudioStream> stream_;
};

}  // namespace

std::unique_ptr<IAudioStream> CreateSessionAudioStream() {
    return std::make_unique<SessionAudioStream>();
}

}  // namespace hexar
