#pragma once

// A session whose collaborators and hooks write what happens to them into one
// shared journal, so tests can check the order of construction, destruction
// and hook calls.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session/cumora.h"

namespace hexar::testing_support {

class Journal {
public:
    void Add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> Entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// An audio stream that keeps what it is given.
class FakeAudioStream : public IAudioStream {
public:
    explicit FakeAudioStream(std::shared_ptr<Journal> journal);
    ~FakeAudioStream() override;
    bool Start() override { return true; }
    void Stop() override;
    void SetMuted(bool) override {}
    uint8_t* Reserve(uint32_t size) override;
    void Commit(uint32_t size) override;

    std::mutex lock;  // held from Reserve to Commit, as the real stream does
    std::vector<uint8_t> bytes;
    int commits = 0;

private:
    std::shared_ptr<Journal> journal_;
    size_t reservedAt_ = 0;
};

// A rendering manager with a settable viewport.
class FakeRenderingManager : public IRenderingManager {
public:
    explicit FakeRenderingManager(std::shared_ptr<Journal> journal);
    ~FakeRenderingManager() override;
    ViewportInfo GetViewport() const override { return viewport; }
    void RequestSwapChainFormat(uint32_t format) override;
    double GetVideoByteRate() const override { return videoByteRate; }

    ViewportInfo viewport;
    double videoByteRate = 0;

private:
    std::shared_ptr<Journal> journal_;
};

class RecordingFactory : public SessionFactory {
public:
    explicit RecordingFactory(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

    // The collaborators made last, owned by the session.
    FakeAudioStream* audioStream = nullptr;
    FakeRenderingManager* renderingManager = nullptr;

    // Runs on the lobby thread for every request text; the default records it.
    std::function<void(const std::string&)> exchange;
    // The answer every dialog gets; the journal records "dialog <text>".
    DialogAnswer dialogAnswer = DialogAnswer::Ok;
    std::unique_ptr<IUserDialogs> CreateDialogs() override;
    // Gives the lobby's answer to a request; false: the exchange fails.
    std::function<bool(const std::string&, std::string&)> answer;

    std::unique_ptr<IAudioStream> CreateAudioStream() override;
    std::unique_ptr<FrameDecoder> CreateFrameDecoder() override;
    std::unique_ptr<ILobbyChannel> CreateLobbyChannel(Cumora&) override;
    std::unique_ptr<IRenderingManager> CreateRenderingManager(Cumora&) override;

private:
    std::shared_ptr<Journal> journal_;
};

// A session that is its own observer and records every call it gets.
class RecordingSession : public Cumora, public ISessionObserver {
public:
    RecordingSession(RecordingFactory& factory, std::shared_ptr<Journal> journal)
        : Cumora(factory), journal_(std::move(journal)) {
        SetObserver(this);
    }
    // The socket callbacks end while the recording observer still exists.
    ~RecordingSession() override {
        ShutdownNetworking();
        SetObserver(nullptr);
    }

    void SetCursorVisible(bool visible) override;
    void SetCursorClipRect(const int32_t rect[4]) override;
    void SetCursorPosition(int32_t x, int32_t y) override;
    void OnEvent(Event event) override;
    void OnStatusChanged(Status status, bool value) override;
    void OnError(const Error::Client& code, const char* text) override;

private:
    std::shared_ptr<Journal> journal_;
};

}  // namespace hexar::testing_support
