// The game server with --audio pulse against a private PulseAudio daemon: a
// tone another program plays into the default sink comes out of the game connection as the
// Ogg Vorbis stream, in pages of at most 40 ms.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "child_process.h"
#include "host/streaming_servers.h"
#include "pulse_test_server.h"
#include "protocol/simple_auth.h"
#include "protocol/wire_messages.h"
#include "stream_test_client.h"

namespace qorvan::host {
namespace {

using namespace stream_test;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr double kToneHz = 440;

// A mono 16-bit WAV file of a sine tone.
void WriteToneFile(const std::filesystem::path& path, double seconds) {
    const uint32_t samples = uint32_t(seconds * kRate);
    std::ofstream file(path, std::ios::binary);
    const auto put32 = [&](uint32_t value) { file.write(reinterpret_cast<char*>(&value), 4); };
    const auto put16 = [&](uint16_t value) { file.write(reinterpret_cast<char*>(&value), 2); };
    file.write("RIFF", 4);
    put32(36 + samples * 2);
    file.write("WAVEfmt ", 8);
    put32(16);
    put16(1);  // PCM
    put16(1);  // mono
    put32(kRate);
    put32(kRate * 2);
    put16(2);
    put16(16);
    file.write("data", 4);
    put32(samples * 2);
    for (uint32_t i = 0; i < samples; ++i) {
        put16(uint16_t(int16_t(16000 * std::sin(2 * M_PI * kToneHz * double(i) / kRate))));
    }
}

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
    // Played by a program of its own, as a game's sound would be.
    const auto folder = std::filesystem::path(::testing::TempDir()) /
                        ("pulse_capture_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    WriteToneFile(folder / "tone.wav", 4);
    hexar::testing_support::ChildProcess player(hexar::testing_support::ChildProcess::Options{
        "/usr/bin/paplay",
        {"--device=first", (folder / "tone.wav").string()},
        folder,
        {},
        folder / "paplay.out",
        folder / "paplay.err"});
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
    player.Stop();
    std::filesystem::remove_all(folder);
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
