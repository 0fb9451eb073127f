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

class RecordingFactory : public SessionFactory {
public:
    explicit RecordingFactory(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

    // Runs on the lobby thread for every request text; the default records it.
    std::function<void(const std::string&)> exchange;

    std::unique_ptr<IAudioStream> CreateAudioStream() override;
    std::unique_ptr<FrameDecoder> CreateFrameDecoder() override;
    std::unique_ptr<ISessionSocket> CreateSocket(SessionSocketRole role) override;
    std::unique_ptr<ILobbyChannel> CreateLobbyChannel(Cumora&) override;
    std::unique_ptr<IRenderingManager> CreateRenderingManager(Cumora&) override;

private:
    std::shared_ptr<Journal> journal_;
};

// Records every hook call.
class RecordingSession : public Cumora {
public:
    RecordingSession(RecordingFactory& factory, std::shared_ptr<Journal> journal)
        : Cumora(factory), journal_(std::move(journal)) {}

    void SetCursorVisible(bool visible) override;
    void OnEvent(Event event) override;
    void OnStatusChanged(Status status, bool value) override;
    void OnError(const Error::Client& code, const char* text) override;

private:
    std::shared_ptr<Journal> journal_;
};

}  // namespace hexar::testing_support
