#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_player.h"
#include "foundation/thread_name.h"

namespace hexar::audio_test {

// A device whose queue figure the test sets; it keeps what it is given.
class FakeAudioPlayer : public AudioPlayer {
public:
    FakeAudioPlayer(uint32_t channels, uint32_t rate, uint32_t bufferFrames)
        : channels_(channels), rate_(rate), bufferFrames_(bufferFrames) {}

    void Start() override { ++starts; }
    void Stop() override { ++stops; }
    bool WaitForWriteRequest() override {
        {
            std::lock_guard guard(mutex);
            waiterName = GetThreadName();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (paused) {
            ++pausedWaits;
            while (paused && !failWait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return !failWait;
    }
    bool Stream(const uint8_t* data, uint32_t bytes) override {
        std::lock_guard guard(mutex);
        streamed.insert(streamed.end(), data, data + bytes);
        pieces.push_back(bytes);
        return true;
    }
    uint32_t GetNumQueuedFrames() override { return queuedFrames; }
    uint32_t GetNumBufferedFrames() override {
        const int64_t buffered = bufferedFrames;
        return buffered < 0 ? queuedFrames.load() : uint32_t(buffered);
    }
    bool HasStartedPlaying() override { return playing; }
    void SetSpeed(float factor) override {
        speed = factor;
        ++rounds;
    }
    uint32_t Channels() const override { return channels_; }
    uint32_t SampleRate() const override { return rate_; }
    uint32_t BlockAlign() const override { return channels_ * 4; }
    uint32_t BufferFrames() const override { return bufferFrames_; }

    // Waits until the playback thread has finished `count` more rounds.
    bool WaitRounds(int count) {
        const int target = rounds + count;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (rounds < target) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Waits until the playback thread is kept waiting by `paused`.
    bool WaitUntilPaused() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (pausedWaits == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    size_t StreamedBytes() {
        std::lock_guard guard(mutex);
        return streamed.size();
    }

    std::atomic<uint32_t> queuedFrames{0};
    // The stream's own part of the queue; -1: all of it.
    std::atomic<int64_t> bufferedFrames{-1};
    // Whether the device has taken any sound yet (since it last ran dry).
    std::atomic<bool> playing{true};
    // Keeps the playback thread waiting, so a test can line up what the next
    // round finds.
    std::atomic<bool> paused{false};
    std::atomic<int> pausedWaits{0};
    std::atomic<float> speed{0.0f};
    std::atomic<int> rounds{0};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<bool> failWait{false};
    std::mutex mutex;
    std::vector<uint8_t> streamed;
    std::vector<uint32_t> pieces;
    std::string waiterName;

private:
    uint32_t channels_;
    uint32_t rate_;
    uint32_t bufferFrames_;
};

}  // namespace hexar::audio_test
