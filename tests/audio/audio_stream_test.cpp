#include "audio/audio_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "fake_audio_player.h"
#include "test_ogg_stream.h"

namespace hexar {
namespace {

using audio_test::FakeAudioPlayer;

constexpr int kRate = 44100;

class AudioStreamTest : public ::testing::Test {
protected:
    // A test that failed while the playback thread was paused lets it go.
    ~AudioStreamTest() override {
        if (fake != nullptr)
            fake->paused = false;
    }

    void Make(uint32_t channels, uint32_t rate, uint32_t bufferFrames) {
        auto player = std::make_unique<FakeAudioPlayer>(channels, rate, bufferFrames);
        fake = player.get();
        stream = std::make_unique<AudioStream>(std::move(player));
    }

    // Hands bytes over as the game connection does, `piece` at a time; the
    // reservation is larger than what arrives.
    void Receive(const std::vector<uint8_t>& bytes, size_t piece) {
        for (size_t offset = 0; offset < bytes.size(); offset += piece) {
            const size_t size = std::min(piece, bytes.size() - offset);
            uint8_t* area = stream->Reserve(uint32_t(size + 100));
            ASSERT_NE(area, nullptr);
            std::memcpy(area, bytes.data() + offset, size);
            stream->Commit(uint32_t(size));
        }
    }

    std::vector<uint8_t> Ogg(double seconds) {
        return audio_test::EncodeOggVorbis(audio_test::RenderTones({{440, seconds}}, kRate), kRate,
                                           11);
    }

    FakeAudioPlayer* fake = nullptr;
    std::unique_ptr<AudioStream> stream;
};

TEST(AudioStreamSpeedTest, SpeedFollowsTheQueuedTime) {
    const struct {
        float queued;
        float speed;
    } cases[] = {
        {0.1f, 1.0f},  {0.1625f, 1.01f},   {0.4f, 1.01f},      {0.0375f, 0.99f},
        {0.0f, 0.99f}, {0.13125f, 1.005f}, {0.06875f, 0.995f},
    };
    for (const auto& test : cases)
        EXPECT_NEAR(AudioStream::SpeedFor(test.queued), test.speed, 1e-6) << test.queued;
}

TEST_F(AudioStreamTest, ThreadSetsTheSpeedFromTheDeviceQueue) {
    Make(2, 48000, 48000);
    ASSERT_TRUE(stream->Start());
    const struct {
        uint32_t frames;
        float speed;
    } cases[] = {{4800, 1.0f}, {7800, 1.01f}, {1800, 0.99f}, {0, 0.99f}, {6300, 1.005f}};
    for (const auto& test : cases) {
        fake->queuedFrames = test.frames;
        ASSERT_TRUE(fake->WaitRounds(2));
        EXPECT_NEAR(fake->speed, test.speed, 1e-5) << test.frames;
    }
    {
        // The playback thread keeps writing the name under this lock.
        std::lock_guard guard(fake->mutex);
        EXPECT_EQ(fake->waiterName, "AudioDecoding");
    }
    stream->Stop();
}

TEST_F(AudioStreamTest, DecodedAudioReachesThePlayerInWholeChunks) {
    Make(2, kRate, kRate);
    ASSERT_TRUE(stream->Start());
    Receive(Ogg(0.5), 777);
    ASSERT_TRUE(fake->WaitRounds(3));
    stream->Stop();
    // 44.1 kHz stereo passes through: every decoded frame arrives.
    EXPECT_EQ(fake->StreamedBytes(), size_t(0.5 * kRate) * 8);
    for (uint32_t piece : fake->pieces)
        EXPECT_EQ(piece % AudioStream::kChunkAlign, 0u);
}

TEST_F(AudioStreamTest, OnlyTheFreeSpaceIsWritten) {
    Make(2, kRate, 1000);
    fake->queuedFrames = 900;  // 100 frames free, below the drop threshold
    ASSERT_TRUE(stream->Start());
    Receive(Ogg(0.2), 5000);
    ASSERT_TRUE(fake->WaitRounds(3));
    stream->Stop();
    ASSERT_FALSE(fake->pieces.empty());
    EXPECT_EQ(fake->pieces.front(), 100u * 8);
}

TEST_F(AudioStreamTest, HalfASecondQueuedDiscardsNewSamples) {
    Make(2, kRate, kRate * 2);
    fake->queuedFrames = kRate / 2;
    ASSERT_TRUE(stream->Start());
    ASSERT_TRUE(fake->WaitRounds(2));
    EXPECT_TRUE(stream->Dropping());
    Receive(Ogg(0.3), 1000);
    ASSERT_TRUE(fake->WaitRounds(2));
    EXPECT_EQ(fake->StreamedBytes(), 0u);
    EXPECT_EQ(stream->PendingPcmBytes(), 0u);  // discarded, not kept

    // Just below the threshold nothing is discarded (the queue here is the
    // device's own latency, which the catch-up leaves alone).
    fake->bufferedFrames = 0;
    fake->queuedFrames = kRate / 2 - 1;
    ASSERT_TRUE(fake->WaitRounds(2));
    EXPECT_FALSE(stream->Dropping());
    Receive(Ogg(0.3), 1000);
    ASSERT_TRUE(fake->WaitRounds(2));
    EXPECT_EQ(fake->StreamedBytes(), size_t(0.3 * kRate) * 8);
    stream->Stop();
}

TEST_F(AudioStreamTest, BytesReceivedWhileStoppedPlayAfterTheNextStart) {
    Make(2, kRate, kRate);
    const auto ogg = Ogg(0.4);
    Receive(ogg, 999);
    EXPECT_EQ(stream->PendingIncomingBytes(), ogg.size());
    ASSERT_TRUE(stream->Start());
    // The next hand-over passes everything kept to the new chain.
    ASSERT_NE(stream->Reserve(0), nullptr);
    stream->Commit(0);
    EXPECT_EQ(stream->PendingIncomingBytes(), 0u);
    ASSERT_TRUE(fake->WaitRounds(3));
    EXPECT_EQ(fake->StreamedBytes(), size_t(0.4 * kRate) * 8);
    stream->Stop();
    stream->Stop();  // a second Stop is harmless
}

TEST_F(AudioStreamTest, WithoutAMixFormatAudioIsDiscarded) {
    Make(0, 0, 0);
    ASSERT_TRUE(stream->Start());
    Receive(Ogg(0.2), 500);
    EXPECT_EQ(stream->PendingIncomingBytes(), 0u);
    ASSERT_TRUE(fake->WaitRounds(2));
    EXPECT_EQ(fake->StreamedBytes(), 0u);
    EXPECT_EQ(fake->speed, 0.99f);  // nothing queued
    stream->Stop();
}

TEST_F(AudioStreamTest, FailedReserveReleasesTheLock) {
    Make(2, kRate, kRate);
    // While stopped, received bytes stay queued; one byte kept makes a
    // reservation of 4 GiB impossible.
    ASSERT_NE(stream->Reserve(1), nullptr);
    stream->Commit(1);
    EXPECT_EQ(stream->Reserve(UINT32_MAX), nullptr);
    // Another thread can take the lock: it was not left held.
    auto other = std::async(std::launch::async, [this] {
        uint8_t* area = stream->Reserve(4);
        if (area != nullptr)
            stream->Commit(0);
        return area != nullptr;
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(other.get());
}

TEST_F(AudioStreamTest, SixChannelDeviceGetsResampledFramesWithSilentExtras) {
    Make(6, 48000, 48000);
    ASSERT_TRUE(stream->Start());
    Receive(Ogg(0.25), 4096);
    ASSERT_TRUE(fake->WaitRounds(3));
    stream->Stop();
    std::vector<float> samples(fake->streamed.size() / 4);
    std::memcpy(samples.data(), fake->streamed.data(), samples.size() * 4);
    const size_t frames = samples.size() / 6;
    EXPECT_NEAR(double(frames), 0.25 * 48000, 12);
    for (size_t frame = 0; frame < frames; ++frame)
        for (int channel = 2; channel < 6; ++channel)
            ASSERT_EQ(samples[frame * 6 + channel], 0.0f);
    EXPECT_EQ(audio_test::StrongestTone(samples.data() + 6 * 1000, frames - 2000, 6, 48000,
                                        {220, 440, 480}),
              440);
}

TEST_F(AudioStreamTest, FailedWaitEndsTheThreadAndStartBringsItBack) {
    Make(2, kRate, kRate);
    fake->failWait = true;
    ASSERT_TRUE(stream->Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int rounds = fake->rounds;
    fake->failWait = false;
    ASSERT_TRUE(stream->Start());
    ASSERT_TRUE(fake->WaitRounds(2));
    EXPECT_GT(fake->rounds, rounds);
    stream->Stop();
}

TEST_F(AudioStreamTest, AQueueHeldAboveTheCorrectionRangeIsCutBackOnce) {
    Make(2, kRate, kRate * 2);
    fake->queuedFrames = uint32_t(kRate * 0.4);
    ASSERT_TRUE(stream->Start());
    // Long enough above 0.1625 s for the catch-up to decide.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    Receive(Ogg(0.5), 4000);
    ASSERT_TRUE(fake->WaitRounds(3));
    // 0.3 s of the new sound is skipped, the rest is played.
    const double playedSeconds = double(fake->StreamedBytes()) / 8 / kRate;
    EXPECT_NEAR(playedSeconds, 0.2, 2.0 / kRate);

    // Once the queue is back in range nothing more is skipped.
    fake->queuedFrames = uint32_t(kRate * 0.1);
    ASSERT_TRUE(fake->WaitRounds(2));
    const size_t before = fake->StreamedBytes();
    Receive(Ogg(0.2), 4000);
    ASSERT_TRUE(fake->WaitRounds(3));
    EXPECT_EQ(fake->StreamedBytes() - before, size_t(0.2 * kRate) * 8);
    stream->Stop();
}

// Sound that arrives while the device is still starting is not all written:
// playing starts at the target fill, with the newest sound, and nothing has
// to be skipped later.
TEST_F(AudioStreamTest, PlaybackStartsAtTheTargetFill) {
    Make(2, kRate, kRate * 2);
    fake->playing = false;
    ASSERT_TRUE(stream->Start());
    // Half a second arrives at once; the device takes the target's worth.
    Receive(Ogg(0.5), 4000);
    ASSERT_TRUE(fake->WaitRounds(3));
    const size_t target = size_t(AudioStream::kTargetLatency * kRate) * 8;
    EXPECT_EQ(fake->StreamedBytes(), target);
    EXPECT_EQ(stream->PendingPcmBytes(), 0u) << "the older sound is left out, not kept";

    // The device holds the target and still has not started: more sound
    // arriving now replaces nothing already written and is left out too.
    fake->queuedFrames = uint32_t(AudioStream::kTargetLatency * kRate);
    ASSERT_TRUE(fake->WaitRounds(2));
    Receive(Ogg(0.2), 4000);
    ASSERT_TRUE(fake->WaitRounds(3));
    EXPECT_EQ(fake->StreamedBytes(), target);

    // Once it plays, every sample goes to it.
    fake->playing = true;
    ASSERT_TRUE(fake->WaitRounds(2));
    Receive(Ogg(0.3), 4000);
    ASSERT_TRUE(fake->WaitRounds(3));
    EXPECT_EQ(fake->StreamedBytes(), target + size_t(0.3 * kRate) * 8);
    stream->Stop();
}

// The sound server starts a stream at a prebuffer under the target, and the
// sink then takes a block at once: an empty device is first given the
// target, not the first few milliseconds that came. Sound that trickles in
// is given once it has waited as long as the target.
TEST_F(AudioStreamTest, AnEmptyDeviceIsFirstGivenTheWholeTarget) {
    const size_t target = size_t(AudioStream::kTargetLatency * kRate) * 8;
    auto ogg = [](double seconds, int serial) {
        return audio_test::EncodeOggVorbis(audio_test::RenderTones({{440, seconds}}, kRate), kRate,
                                           serial);
    };
    Make(2, kRate, kRate * 2);
    fake->playing = false;
    fake->queuedFrames = 0;
    ASSERT_TRUE(stream->Start());
    const auto start = std::chrono::steady_clock::now();
    Receive(ogg(0.04, 21), 4000);
    ASSERT_TRUE(fake->WaitRounds(3));
    const bool quick = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(60);
    if (quick) {
        EXPECT_EQ(fake->StreamedBytes(), 0u) << "40 ms went to the device on its own";
        EXPECT_GT(stream->PendingPcmBytes(), 0u);
    }
    Receive(ogg(0.2, 22), 4000);
    ASSERT_TRUE(fake->WaitRounds(3));
    if (quick) {
        EXPECT_EQ(fake->StreamedBytes(), target);
    }
    stream->Stop();

    Make(2, kRate, kRate * 2);
    fake->playing = false;
    fake->queuedFrames = 0;
    ASSERT_TRUE(stream->Start());
    Receive(ogg(0.03, 23), 4000);
    ASSERT_GT(stream->PendingPcmBytes(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(fake->WaitRounds(2));
    EXPECT_GT(fake->StreamedBytes(), 0u) << "a trickle waited for sound that never came";
    EXPECT_EQ(stream->PendingPcmBytes(), 0u);
    stream->Stop();
}

// The round that first finds the device playing can hold a whole wait's
// worth of new sound (the thread wakes only on its time-out until then): it
// is held to the target like the rounds before.
TEST_F(AudioStreamTest, SoundArrivingAsTheDeviceStartsIsHeldToTheTarget) {
    Make(2, kRate, kRate * 2);
    fake->playing = false;
    ASSERT_TRUE(stream->Start());
    const auto pages = Ogg(0.3);
    fake->queuedFrames = uint32_t(AudioStream::kTargetLatency * kRate);
    ASSERT_TRUE(fake->WaitRounds(2));
    fake->paused = true;
    ASSERT_TRUE(fake->WaitUntilPaused());
    Receive(pages, 4000);
    fake->playing = true;
    fake->paused = false;
    ASSERT_TRUE(fake->WaitRounds(3));
    EXPECT_EQ(fake->StreamedBytes(), 0u) << "the device already held the target";
    stream->Stop();
}

// A sink that has just started can take all it holds at once and run dry;
// it then waits for its prebuffer while sound arrives. In the first second
// that is part of the start (twice at most); later, or a third time, every
// sample is kept, so a machine that needs a longer queue keeps it.
TEST_F(AudioStreamTest, RunningDryRightAfterTheStartStartsAgainAtTheTarget) {
    Make(2, kRate, kRate * 2);
    const auto pages = Ogg(0.5);  // made before the clock starts
    const size_t target = size_t(AudioStream::kTargetLatency * kRate) * 8;
    const size_t all = size_t(0.5 * kRate) * 8;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(stream->Start());
    ASSERT_TRUE(fake->WaitRounds(2));
    std::vector<size_t> written;
    for (int dry = 0; dry < 3; ++dry) {
        fake->playing = false;
        ASSERT_TRUE(fake->WaitRounds(2));
        const size_t before = fake->StreamedBytes();
        Receive(pages, 4000);
        ASSERT_TRUE(fake->WaitRounds(3));
        written.push_back(fake->StreamedBytes() - before);
        fake->playing = true;
        ASSERT_TRUE(fake->WaitRounds(2));
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(900)) {
        GTEST_SKIP() << "the machine took the whole first second; nothing to judge";
    }
    EXPECT_EQ(written, (std::vector<size_t>{target, target, all}));

    // Past the first second a dry device gets all that arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    Make(2, kRate, kRate * 2);
    ASSERT_TRUE(stream->Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    fake->playing = false;
    ASSERT_TRUE(fake->WaitRounds(2));
    Receive(pages, 4000);
    ASSERT_TRUE(fake->WaitRounds(3));
    EXPECT_EQ(fake->StreamedBytes(), all);
    stream->Stop();
}

TEST_F(AudioStreamTest, DeviceLatencyAloneNeverMakesTheStreamSkip) {
    Make(2, kRate, kRate * 2);
    fake->queuedFrames = uint32_t(kRate * 0.3);
    fake->bufferedFrames = uint32_t(kRate * 0.05);
    ASSERT_TRUE(stream->Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    Receive(Ogg(0.3), 4000);
    ASSERT_TRUE(fake->WaitRounds(3));
    EXPECT_EQ(fake->StreamedBytes(), size_t(0.3 * kRate) * 8);
    stream->Stop();
}

}  // namespace
}  // namespace hexar
