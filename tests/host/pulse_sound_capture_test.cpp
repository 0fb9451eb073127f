// The game server with --audio pulse against a private PulseAudio daemon: a
// tone played into the default sink comes out of the game connection as the
// Ogg Vorbis stream, in pages of at most 40 ms.

#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "host/streaming_servers.h"
#include "pulse_test_server.h"
#include "session/simple_auth.h"
#include "session/wire_messages.h"
#include "stream_test_client.h"

namespace qorvan::host {
namespace {

using namespace stream_test;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr double kToneHz = 440;

// Plays a sine tone into `sink` until it is destroyed.
class TonePlayer {
public:
    explicit TonePlayer(const char* sink) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
        stream_ = pa_simple_new(nullptr, "tone", PA_STREAM_PLAYBACK, sink, "tone", &spec, nullptr,
                                nullptr, nullptr);
        if (stream_ != nullptr) {
            thread_ = std::thread([this] { Play(); });
        }
    }
    ~TonePlayer() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (stream_ != nullptr) {
            pa_simple_free(stream_);
        }
    }
    bool Playing() const { return stream_ != nullptr; }

private:
    void Play() {
        std::vector<float> chunk(kRate / 100);
        int64_t sample = 0;
        while (!stop_) {
            for (float& value : chunk) {
                value = 0.5f * float(std::sin(2 * M_PI * kToneHz * double(sample++) / kRate));
            }
            // Blocks while the sink's buffer is full: the tone keeps time.
            if (pa_simple_write(stream_, chunk.data(), chunk.size() * sizeof(float), nullptr) < 0) {
                return;
            }
        }
    }

    pa_simple* stream_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class PulseSoundCaptureTest : public testing::Test {
protected:
    void SetUp() override {
        pulse_ = std::make_unique<hexar::testing_support::PulseTestServer>(48000);
        if (!pulse_->Ready()) {
            GTEST_SKIP() << "No PulseAudio daemon: " << pulse_->Log();
        }
        options_.user = "tester";
        options_.clientKey = "game-secret";
        options_.sound = SoundSource::Pulse;
    }

    std::unique_ptr<hexar::testing_support::PulseTestServer> pulse_;
    StreamingOptions options_;
};

TEST_F(PulseSoundCaptureTest, TheDefaultSinksSoundIsTheGamesSound) {
    TonePlayer tone("first");
    ASSERT_TRUE(tone.Playing());
    options_.durationSeconds = 1.5;
    GameServer server(options_);
    ASSERT_TRUE(server.Start());
    StreamClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    ASSERT_TRUE(client.Send(ClientMessage(
        hexar::GameClient_SimpleAuth,
        SimpleAuthRecord("tester", "game-secret", hexar::auth_labels::kGameConnection))));
    Bytes stream;
    const auto deadline = Clock::now() + 6s;
    while (Clock::now() < deadline) {
        const auto message = client.ReadGameMessage(1s);
        if (!message) {
            break;
        }
        if (message->type == hexar::GameServer_Audio) {
            stream.insert(stream.end(), message->payload.begin(), message->payload.end());
        }
    }
    const auto audio = DecodeOggVorbis(stream);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->sampleRate, kRate);
    EXPECT_EQ(audio->channels, 2);
    EXPECT_TRUE(audio->endOfStream);
    // Recorded in real time: about the game's 1.5 s.
    ASSERT_GE(audio->left.size(), size_t(kRate));
    EXPECT_LE(audio->left.size(), size_t(kRate * 2));
    int64_t previous = 0;
    for (const int64_t granule : audio->pageGranules) {
        EXPECT_LE(granule - previous, 1764) << "a page of more than 40 ms ends at " << granule;
        previous = granule;
    }
    // The tone, on both channels (a mono stream fills both): its zero
    // crossings over 200 ms from 0.5 s on.
    for (const std::vector<float>* channel : {&audio->left, &audio->right}) {
        int crossings = 0;
        for (size_t i = kRate / 2 + 1; i < kRate / 2 + kRate / 5; ++i) {
            crossings += ((*channel)[i - 1] < 0) != ((*channel)[i] < 0);
        }
        EXPECT_NEAR(crossings, 2 * kToneHz * 0.2, 4);
    }
}

TEST_F(PulseSoundCaptureTest, ASourceThatDoesNotExistStopsTheStart) {
    options_.pulseSource = "no-such-source";
    GameServer server(options_);
    EXPECT_FALSE(server.Start());
}

}  // namespace
}  // namespace qorvan::host
