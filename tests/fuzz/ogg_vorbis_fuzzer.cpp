// Arbitrary bytes as the game's audio stream, handed to the audio stream the
// way the game connection does (Reserve, receive, Commit), in pieces of
// varying size, and decoded by its Ogg Vorbis chain into the device format.
//
// Input: one byte choosing the device format and the piece sizes, then the
// stream itself.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "audio/audio_player.h"
#include "audio/audio_stream.h"

namespace {

// An output device with a fixed mix format that never asks for data: the
// playback thread ends at its first wait, so the decoded samples stay in the
// stream and everything happens on the fuzzer's thread.
class SilentPlayer final : public hexar::AudioPlayer {
public:
    SilentPlayer(uint32_t channels, uint32_t rate) : channels_(channels), rate_(rate) {}
    void Start() override {}
    void Stop() override {}
    bool WaitForWriteRequest() override { return false; }
    bool Stream(const uint8_t*, uint32_t) override { return true; }
    uint32_t GetNumQueuedFrames() override { return 0; }
    void SetSpeed(float) override {}
    uint32_t Channels() const override { return channels_; }
    uint32_t SampleRate() const override { return rate_; }
    uint32_t BlockAlign() const override { return channels_ * 4; }
    uint32_t BufferFrames() const override { return rate_; }

private:
    uint32_t channels_;
    uint32_t rate_;
};

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "audio stream: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t choice = data[0];
    ++data;
    --size;
    // 44.1 kHz passes the samples through, the others resample them.
    static constexpr uint32_t kRates[] = {44100, 48000, 22050, 96000};
    const uint32_t rate = kRates[choice & 3];
    const uint32_t channels = 2 + (choice >> 2 & 3) * 2;
    // Pieces from one byte to the whole stream at once; the game connection
    // reserves what its header announced and may commit less.
    static constexpr size_t kPieces[] = {1, 7, 200, 4096, 1u << 30};
    const size_t piece = kPieces[(choice >> 4 & 7) % 5];
    const bool reserveMore = (choice & 0x80) != 0;

    hexar::AudioStream stream(std::make_unique<SilentPlayer>(channels, rate));
    Check(stream.Start(), "stream does not start");
    for (size_t at = 0; at < size;) {
        const auto length = uint32_t(std::min(piece, size - at));
        uint8_t* area = stream.Reserve(reserveMore ? length + 64 : length);
        Check(area != nullptr, "no room for a piece");
        std::memcpy(area, data + at, length);
        stream.Commit(length);
        at += length;
    }
    Check(stream.PendingIncomingBytes() == 0, "received bytes left undecoded");
    Check(stream.PendingPcmBytes() % (channels * 4) == 0, "partial frames in the device format");
    stream.Stop();
    return 0;
}
