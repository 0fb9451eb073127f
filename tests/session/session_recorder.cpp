/*
 * Fake versions of the parts the session gets from its factory, each appending lines about its
 * construction, destruction and calls to one shared Journal, so a test can check what the session
 * did and in what order. RecordingFactory passes the same journal to every fake it creates. It
 * keeps raw pointers to the audio stream and rendering manager, while the returned unique_ptrs own
 * them; the pointers dangle once the session destroys those parts. Lobby exchanges go through
 * callbacks copied from the factory, dialogs return a fixed answer, and RecordingSession writes
 * cursor, event, status and error callbacks to the journal as text.
 */
#include "session_recorder.h"

#include "foundation/text_format.h"

namespace hexar::testing_support {
namespace {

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

class FakeLobbyChannel : public ILobbyChannel {
public:
    FakeLobbyChannel(std::shared_ptr<Journal> journal,
                     std::function<void(const std::string&)> exchange,
                     std::function<bool(const std::string&, std::string&)> answer)
        : journal_(std::move(journal)), exchange_(std::move(exchange)), answer_(std::move(answer)) {
        journal_->Add("create lobby channel");
    }
    ~FakeLobbyChannel() override { journal_->Add("destroy lobby channel"); }
    void SetAddress(const std::string& url) override { journal_->Add("lobby address " + url); }
    void SetTimeoutMs(long milliseconds) override {
        journal_->Add("lobby timeout " + std::to_string(milliseconds));
    }
    // With an exchange_ callback the request goes to it instead of the journal. A response exists
    // only when answer_ is set and returns true; otherwise the call fails with "no lobby here".
    bool Exchange(const std::string& text, std::string& response, std::string& error) override {
        if (exchange_) {
            exchange_(text);
        } else {
            journal_->Add("lobby request " + text);
        }
        if (answer_ && answer_(text, response)) {
            return true;
        }
        error = "no lobby here";
        return false;
    }
    // Exchange answers synchronously, so there is nothing in flight to cancel.
    void Abort() override {}

private:
    std::shared_ptr<Journal> journal_;
    std::function<void(const std::string&)> exchange_;
    std::function<bool(const std::string&, std::string&)> answer_;
};

class FakeDialogs : public IUserDialogs {
public:
    FakeDialogs(std::shared_ptr<Journal> journal, DialogAnswer answer)
        : journal_(std::move(journal)), answer_(answer) {}
    // The button set is ignored; the caption and text are recorded and the fixed answer is
    // returned.
    DialogAnswer ShowMessage(const std::string& caption, const std::string& text,
                             DialogButtons) override {
        journal_->Add("dialog " + caption + ": " + text);
        return answer_;
    }

private:
    std::shared_ptr<Journal> journal_;
    DialogAnswer answer_;
};

}  // namespace

std::unique_ptr<IUserDialogs> RecordingFactory::CreateDialogs() {
    // dialogAnswer is copied now, so later changes affect only dialogs created afterwards.
    return std::make_unique<FakeDialogs>(journal_, dialogAnswer);
}

FakeAudioStream::FakeAudioStream(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {
    journal_->Add("create audio stream");
}
FakeAudioStream::~FakeAudioStream() {
    journal_->Add("destroy audio stream");
}
void FakeAudioStream::Stop() {
    journal_->Add("audio stream stopped");
}
uint8_t* FakeAudioStream::Reserve(uint32_t size) {
    // The lock taken here is released only in Commit, so every Reserve must be followed by a
    // Commit from the same caller.
    lock.lock();
    reservedAt_ = bytes.size();
    bytes.resize(reservedAt_ + size);
    return bytes.data() + reservedAt_;
}
void FakeAudioStream::Commit(uint32_t size) {
    // Trims to the size actually written. Example: with 40 bytes held, Reserve(100) grows to 140
    // and Commit(60) leaves 100.
    bytes.resize(reservedAt_ + size);
    ++commits;
    lock.unlock();
}

FakeRenderingManager::FakeRenderingManager(std::shared_ptr<Journal> journal)
    : journal_(std::move(journal)) {
    journal_->Add("create rendering manager");
}
FakeRenderingManager::~FakeRenderingManager() {
    journal_->Add("destroy rendering manager");
}
void FakeRenderingManager::RequestSwapChainFormat(uint32_t format) {
    journal_->Add(FormatString("swap chain format %u", format));
}

std::unique_ptr<IAudioStream> RecordingFactory::CreateAudioStream() {
    auto stream = std::make_unique<FakeAudioStream>(journal_);
    // Only an observer; the returned unique_ptr owns the stream.
    audioStream = stream.get();
    return stream;
}
std::unique_ptr<FrameDecoder> RecordingFactory::CreateFrameDecoder() {
    return std::make_unique<FakeFrameDecoder>(journal_);
}
std::unique_ptr<ILobbyChannel> RecordingFactory::CreateLobbyChannel(Cumora&) {
    // exchange and answer are copied, so changing them later does not affect a channel that
    // already exists.
    return std::make_unique<FakeLobbyChannel>(journal_, exchange, answer);
}
std::unique_ptr<IRenderingManager> RecordingFactory::CreateRenderingManager(Cumora&) {
    auto manager = std::make_unique<FakeRenderingManager>(journal_);
    renderingManager = manager.get();
    return manager;
}

void RecordingSession::SetCursorVisible(bool visible) {
    journal_->Add(FormatString("cursor visible %s", visible ? "true" : "false"));
}
void RecordingSession::SetCursorClipRect(const int32_t rect[4]) {
    journal_->Add(FormatString("cursor clip %d %d %d %d", rect[0], rect[1], rect[2], rect[3]));
}
void RecordingSession::SetCursorPosition(int32_t x, int32_t y) {
    journal_->Add(FormatString("cursor position %d %d", x, y));
}
void RecordingSession::OnEvent(Event event) {
    journal_->Add(std::string("event ") + GetEventName(event));
}
void RecordingSession::OnStatusChanged(Status status, bool value) {
    journal_->Add(FormatString("status %s %s", GetStatusName(status), value ? "true" : "false"));
}
void RecordingSession::OnError(const Error::Client& code, const char* text) {
    // Codes without a name text show as numbers.
    const std::string name = std::string(Error::ErrorName(code)) == "Unknown Client error."
                                 ? FormatString("0x%08X", unsigned(code))
                                 : Error::ErrorName(code);
    // A null text appears as '(null)', the form the tests match, as in "error Game_Connection_Lost
    // '(null)'".
    journal_->Add(FormatString("error %s '%s'", name.c_str(), text ? text : "(null)"));
}

}  // namespace hexar::testing_support
