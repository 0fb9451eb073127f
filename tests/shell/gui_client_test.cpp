// The GUI client's modes and how it reports errors and notifications, with
// the real panel (its clock and its end of the program replaced) and message
// boxes recorded.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <log4cplus/logger.h>

#include "foundation/logging_setup.h"
#include "recording_appender.h"
#include "shell/notification_panel.h"
#include "shell/window_client.h"

namespace hexar {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing_support::RecordingAppender;

// One message box the client asked for, recorded by the function set in SetUp in place of a real
// box, so tests can check its caption, its text and whether it was critical.
struct Box {
    std::string caption;
    std::string text;
    bool critical;
};

// Fixture around a real WindowClient whose log lines and message boxes are recorded. A
// NotificationPanel is built here but reaches the client only in tests that call SetPanel.
class GuiClientTest : public testing::Test {
protected:
    void SetUp() override {
        // The filters file is cleared before SetupLogging, so the loggers raised to TRACE below
        // are the only level settings on the two names the client logs under.
        LoggingConfig config;
        config.filtersFile.clear();
        SetupLogging(config);
        // Both logger names get the same recorder, so LogLines sees every level the client writes
        // under either name, in the order written.
        for (const char* name : {"Cumora.GuiClient", "Cumora.MFCGUIClient"}) {
            log4cplus::Logger logger = log4cplus::Logger::getInstance(name);
            logger.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
            logger.addAppender(log4cplus::SharedAppenderPtr(recorder_.get()));
        }
        // With this set, no real box is ever shown: each call only appends to boxes_, and a test
        // expecting no box checks that boxes_ stays empty.
        client_.SetMessageBoxFunction(
            [this](const std::string& caption, const std::string& text, bool critical) {
                boxes_.push_back({caption, text, critical});
            });
    }
    // Shutting logging down after each test keeps the recorder appended in SetUp from collecting
    // lines of the next test.
    void TearDown() override { ShutdownLogging(); }

    std::vector<std::string> LogLines() { return recorder_->Lines(); }

    // Declared before client_ because members are built in declaration order and client_ is
    // constructed from factory_.
    SessionFactory factory_;
    WindowClient client_{factory_};
    // The panel's clock, moved by hand before each Tick; it starts at 0, so an error shown before
    // any change is shown at time 0.
    double now_ = 0;
    int programEnds_ = 0;
    // The panel's first callback counts the ends of the program instead of ending it, and the
    // second reads now_ as its clock; both members are declared above, so they exist before panel_
    // is built.
    NotificationPanel panel_{[this] { ++programEnds_; }, [this] { return now_; }};
    std::vector<Box> boxes_;
    // Appended to the loggers in SetUp; Clear empties it, so a later Contains check sees only
    // lines written after that point.
    log4cplus::helpers::SharedObjectPtr<RecordingAppender> recorder_{new RecordingAppender};
};

TEST_F(GuiClientTest, ModesFollowTheSessionAndAStartAfterAStopIsRefused) {
    using Mode = GuiClient::GuiMode;
    EXPECT_EQ(client_.GetGuiMode(), Mode::None);
    client_.OnEvent(OnConnectedGame);  // changes nothing
    EXPECT_EQ(client_.GetGuiMode(), Mode::None);
    client_.OnEvent(OnStartingGame);
    EXPECT_EQ(client_.GetGuiMode(), Mode::Starting);
    client_.OnEvent(OnGameStarted);
    EXPECT_EQ(client_.GetGuiMode(), Mode::Playing);
    client_.OnEvent(OnStoppingGame);
    EXPECT_EQ(client_.GetGuiMode(), Mode::Stopping);

    // Cleared so the Contains check below can only match the line written for the refused start,
    // not an earlier one.
    recorder_->Clear();
    client_.OnEvent(OnGameStarted);
    EXPECT_EQ(client_.GetGuiMode(), Mode::Stopping);
    EXPECT_THAT(LogLines(), Contains("ERROR Game started but user issued a stop command."));
    // There is no way back to the first mode.
    client_.SetGuiMode(Mode::None);
    EXPECT_EQ(client_.GetGuiMode(), Mode::Stopping);
}

// One error code and where OnError must report it: on the panel, as one critical box, or neither.
struct DispatchCase {
    Error::Client code;
    enum { Panel, CriticalBox, Nothing } report;
};

class GuiClientDispatchTest : public GuiClientTest,
                              public testing::WithParamInterface<DispatchCase> {};

TEST_P(GuiClientDispatchTest, EachCodeGoesWhereItBelongs) {
    // The panel is set in every case, so the CriticalBox and Nothing cases show that some codes
    // skip it even when it is there.
    client_.SetPanel(&panel_);
    client_.OnError(GetParam().code, "detail");
    switch (GetParam().report) {
        case DispatchCase::Panel:
            EXPECT_TRUE(panel_.IsErrorShown());
            EXPECT_THAT(boxes_, IsEmpty());
            // Besides showing the error, the client logs a line that contains the code's name as
            // ErrorName gives it.
            EXPECT_THAT(LogLines(), Contains(HasSubstr(Error::ErrorName(GetParam().code))));
            break;
        case DispatchCase::CriticalBox:
            EXPECT_FALSE(panel_.IsVisible());
            ASSERT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(boxes_[0].caption, "Error");
            EXPECT_TRUE(boxes_[0].critical);
            // The box text is FormatErrorMessage applied to the same code and detail string that
            // were passed to OnError.
            EXPECT_EQ(boxes_[0].text, Error::FormatErrorMessage(GetParam().code, "detail"));
            break;
        case DispatchCase::Nothing:
            EXPECT_FALSE(panel_.IsVisible());
            EXPECT_THAT(boxes_, IsEmpty());
            break;
    }
}

// Each code appears once; the last case is built from a raw number rather than a named enumerator
// and must be reported nowhere.
INSTANTIATE_TEST_SUITE_P(
    Codes, GuiClientDispatchTest,
    testing::Values(DispatchCase{Error::UserName_TooShort, DispatchCase::Panel},
                    DispatchCase{Error::Lobby_Connection_Timeout, DispatchCase::Panel},
                    DispatchCase{Error::Lobby_AlreadyLoggedIn, DispatchCase::Panel},
                    DispatchCase{Error::Renderer_Connection_Lost, DispatchCase::Panel},
                    DispatchCase{Error::BadData_Video, DispatchCase::Panel},
                    DispatchCase{Error::Game_Connection_Timeout, DispatchCase::Panel},
                    DispatchCase{Error::BadData_Audio, DispatchCase::Panel},
                    DispatchCase{Error::DecoderNotFound, DispatchCase::CriticalBox},
                    DispatchCase{Error::ReplayFile_Loading, DispatchCase::CriticalBox},
                    DispatchCase{Error::InitAudio_Failed, DispatchCase::CriticalBox},
                    DispatchCase{Error::Invalid_Password, DispatchCase::Nothing},
                    DispatchCase{Error::Lobby_Connection_Failed, DispatchCase::Nothing},
                    DispatchCase{Error::Lobby_Connection_Termination, DispatchCase::Nothing},
                    DispatchCase{Error::Client(0x02990001), DispatchCase::Nothing}));

TEST_F(GuiClientTest, TheFirstErrorStaysAndItsEndEndsTheProgram) {
    client_.SetPanel(&panel_);
    client_.OnError(Error::Game_Connection_Lost, nullptr);
    // The first error is on the panel; clearing the log leaves only what the second error writes.
    recorder_->Clear();
    client_.OnError(Error::Renderer_Connection_Lost, nullptr);
    // Logged, not shown.
    EXPECT_THAT(LogLines(), Contains(HasSubstr("Renderer_Connection_Lost")));
    // A notification does not cover the error either.
    client_.ReportCloudNotification("maintenance at noon");
    EXPECT_TRUE(panel_.IsErrorShown());
    EXPECT_THAT(boxes_, IsEmpty());

    // The first error appeared at time 0: a tick at 9.9 does not end the program, one at 10.3 ends
    // it exactly once, so the panel's limit lies after 9.9 and no later than 10.3.
    now_ = 9.9;
    panel_.Tick();
    EXPECT_EQ(programEnds_, 0);
    now_ = 10.3;
    panel_.Tick();
    EXPECT_EQ(programEnds_, 1);
}

TEST_F(GuiClientTest, NotificationsGoToThePanelOrABox) {
    // With no panel set yet, the notification becomes one non-critical box with its own caption.
    client_.ReportCloudNotification("maintenance at noon");
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, "Cloud Notification");
    EXPECT_FALSE(boxes_[0].critical);

    client_.SetPanel(&panel_);
    client_.ReportCloudNotification("maintenance at one");
    EXPECT_TRUE(panel_.IsVisible());
    EXPECT_FALSE(panel_.IsErrorShown());
    // Once the panel is set, the second notification adds no box, so the count stays at the one
    // from before.
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_THAT(LogLines(), Contains("INFO maintenance at one"));
}

TEST_F(GuiClientTest, AnErrorWithoutAPanelIsABoxAndThenTheEnd) {
    // EXPECT_EXIT runs the block in a child process; if OnError returned, the _Exit would end the
    // child with 42 instead of 3 and the test would fail.
    EXPECT_EXIT(
        {
            client_.OnError(Error::Lobby_Reported, "no game");
            std::_Exit(42);  // not reached: the report ends the program
        },
        testing::ExitedWithCode(3), "");  // the session ended because of an error
}

}  // namespace
}  // namespace hexar
