// A session whose sound found no output (no sound server) tells the user
// once, in the panel, when the game starts playing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <log4cplus/logger.h>

#include "foundation/logging_setup.h"
#include "input/window_messages.h"
#include "recording_appender.h"
#include "shell/gui_window.h"
#include "shell/notification_panel.h"
#include "shell/window_client.h"

namespace hexar {
namespace {

using testing::Contains;
using testing::IsEmpty;
using testing_support::RecordingAppender;

// Drives a WindowClient through the starting and started game events with a fake audio stream that
// either has an output or not, then checks the notification panel, message boxes and logged
// warnings. The factory gives each session a SilentAudioStream that accepts every call and reports
// only whether it has output. Each test runs twice, with and without output, through
// testing::Bool, and the panel reads time from now_ so the test moves its clock by hand.
class SilentAudioStream : public IAudioStream {
public:
    explicit SilentAudioStream(bool hasOutput) : hasOutput_(hasOutput) {}
    bool Start() override { return true; }
    void Stop() override {}
    void SetMuted(bool) override {}
    uint8_t* Reserve(uint32_t) override { return nullptr; }
    void Commit(uint32_t) override {}
    bool HasOutput() const override { return hasOutput_; }

private:
    bool hasOutput_;
};

class AudioFactory : public SessionFactory {
public:
    explicit AudioFactory(bool hasOutput) : hasOutput_(hasOutput) {}
    // Each stream gets the factory's flag, so every stream the client creates reports the same
    // output state.
    std::unique_ptr<IAudioStream> CreateAudioStream() override {
        return std::make_unique<SilentAudioStream>(hasOutput_);
    }

private:
    bool hasOutput_;
};

class SoundOutputNoticeTest : public testing::TestWithParam<bool> {
protected:
    // Lines from the GUI logger go to the recorder, and message boxes are counted rather than
    // shown, so the test can prove no box appeared.
    void SetUp() override {
        LoggingConfig config;
        config.filtersFile.clear();
        SetupLogging(config);
        log4cplus::Logger::getInstance("Cumora.MFCGUIClient")
            .addAppender(log4cplus::SharedAppenderPtr(recorder_.get()));
        client_.SetMessageBoxFunction(
            [this](const std::string&, const std::string&, bool) { ++boxes_; });
        client_.SetPanel(&panel_);
    }
    void TearDown() override { ShutdownLogging(); }

    // The 50 ms timer that samples the audio queue while playing.
    void Ping() { client_.HandleWindowMessage(wm::kTimer, uint64_t(WindowTimer::Ping)); }

    // Keeps lines that start with "WARN "; rfind at position 0 tests only the prefix.
    std::vector<std::string> Warnings() {
        std::vector<std::string> warnings;
        for (const std::string& line : recorder_->Lines()) {
            if (line.rfind("WARN ", 0) == 0) {
                warnings.push_back(line);
            }
        }
        return warnings;
    }

    // Members are built in declaration order: the flag before the factory, the factory before the
    // client that takes it, and now_ before the panel whose clock reads it.
    bool hasOutput_ = GetParam();
    AudioFactory factory_{hasOutput_};
    WindowClient client_{factory_};
    double now_ = 0;
    NotificationPanel panel_{[] {}, [this] { return now_; }};
    int boxes_ = 0;
    log4cplus::helpers::SharedObjectPtr<RecordingAppender> recorder_{new RecordingAppender};
};

TEST_P(SoundOutputNoticeTest, OneNoticeInThePanelWhenPlayingStartsWithoutOutput) {
    // Nothing before the game plays: the status screen is still up.
    client_.OnEvent(OnStartingGame);
    Ping();
    EXPECT_FALSE(panel_.IsVisible());

    client_.OnEvent(OnGameStarted);
    Ping();
    EXPECT_EQ(panel_.IsVisible(), !hasOutput_);
    EXPECT_FALSE(panel_.IsErrorShown()) << "a notice, not an error that ends the program";
    EXPECT_EQ(boxes_, 0);
    if (hasOutput_) {
        EXPECT_THAT(Warnings(), IsEmpty());
        return;
    }
    EXPECT_THAT(Warnings(), Contains("WARN No sound output: playing without sound"));

    // Once: its 10 s end, and later pings bring nothing back.
    for (now_ = 0; now_ < 11; now_ += 0.1) {
        panel_.Tick();
    }
    EXPECT_FALSE(panel_.IsVisible());
    for (int i = 0; i < 5; ++i) {
        Ping();
    }
    EXPECT_FALSE(panel_.IsVisible());
    // Still one warning: the later pings did not log it again.
    EXPECT_EQ(Warnings().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Output, SoundOutputNoticeTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             // Names the two instances by whether a sound server is present.
                             return info.param ? "WithSoundServer" : "WithoutSoundServer";
                         });

}  // namespace
}  // namespace hexar
