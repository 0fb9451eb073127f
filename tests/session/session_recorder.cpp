#include "session_recorder.h"

#include "foundation/text_format.h"

namespace hexar::testing_support {
namespace {

const char* RoleName(SessionSocketRole role) {
    switch (role) {
        case SessionSocketRole::Launcher:
            return "launcher";
        case SessionSocketRole::Game:
            return "game";
        case SessionSocketRole::Render:
            return "render";
        case SessionSocketRole::Query:
            return "query";
    }
    return "?";
}

class FakeAudioStream : public IAudioStream {
public:
    explicit FakeAudioStream(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {
        journal_->Add("create audio stream");
    }
    ~FakeAudioStream() override { journal_->Add("destroy audio stream"); }
    void Stop() override { journal_->Add("audio stream stopped"); }

private:
    std::shared_ptr<Journal> journal_;
};

class FakeFrameDecoder : public FrameDecoder {
public:
    explicit FakeFrameDecoder(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {
        journal_->Add("create frame decoder");
    }
    ~FakeFrameDecoder() override { journal_->Add("destroy frame decoder"); }
    void CreateDecoder() override {
        // Also called by the base constructor, before journal_ is set.
        if (journal_) {
            journal_->Add("frame decoder recreates its decoder");
        }
        FrameDecoder::CreateDecoder();
    }

private:
    std::shared_ptr<Journal> journal_;
};

class FakeSocket : public ISessionSocket {
public:
    FakeSocket(std::shared_ptr<Journal> journal, SessionSocketRole role)
        : journal_(std::move(journal)), name_(RoleName(role)) {
        journal_->Add("create " + name_ + " socket");
    }
    ~FakeSocket() override { journal_->Add("destroy " + name_ + " socket"); }
    void Close() override { journal_->Add("close " + name_ + " socket"); }

private:
    std::shared_ptr<Journal> journal_;
    std::string name_;
};

class FakeLobbyChannel : public ILobbyChannel {
public:
    FakeLobbyChannel(std::shared_ptr<Journal> journal,
                     std::function<void(const std::string&)> exchange)
        : journal_(std::move(journal)), exchange_(std::move(exchange)) {
        journal_->Add("create lobby channel");
    }
    ~FakeLobbyChannel() override { journal_->Add("destroy lobby channel"); }
    void Exchange(const std::string& text) override {
        if (exchange_) {
            exchange_(text);
        } else {
            journal_->Add("lobby request " + text);
        }
    }

private:
    std::shared_ptr<Journal> journal_;
    std::function<void(const std::string&)> exchange_;
};

class FakeRenderingManager : public IRenderingManager {
public:
    explicit FakeRenderingManager(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {
        journal_->Add("create rendering manager");
    }
    ~FakeRenderingManager() override { journal_->Add("destroy rendering manager"); }

private:
    std::shared_ptr<Journal> journal_;
};

}  // namespace

std::unique_ptr<IAudioStream> RecordingFactory::CreateAudioStream() {
    return std::make_unique<FakeAudioStream>(journal_);
}
std::unique_ptr<FrameDecoder> RecordingFactory::CreateFrameDecoder() {
    return std::make_unique<FakeFrameDecoder>(journal_);
}
std::unique_ptr<ISessionSocket> RecordingFactory::CreateSocket(SessionSocketRole role) {
    return std::make_unique<FakeSocket>(journal_, role);
}
std::unique_ptr<ILobbyChannel> RecordingFactory::CreateLobbyChannel(Cumora&) {
    return std::make_unique<FakeLobbyChannel>(journal_, exchange);
}
std::unique_ptr<IRenderingManager> RecordingFactory::CreateRenderingManager(Cumora&) {
    return std::make_unique<FakeRenderingManager>(journal_);
}

void RecordingSession::SetCursorVisible(bool visible) {
    Cumora::SetCursorVisible(visible);
    journal_->Add(FormatString("cursor visible %s", visible ? "true" : "false"));
}
void RecordingSession::OnEvent(Event event) {
    journal_->Add(std::string("event ") + GetEventName(event));
}
void RecordingSession::OnStatusChanged(Status status, bool value) {
    journal_->Add(FormatString("status %s %s", GetStatusName(status), value ? "true" : "false"));
}
void RecordingSession::OnError(const Error::Client& code, const char* text) {
    journal_->Add(FormatString("error %s '%s'", Error::ErrorName(code), text ? text : "(null)"));
}

}  // namespace hexar::testing_support
