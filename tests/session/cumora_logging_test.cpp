// The log lines of the session core's status word and events.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <log4cplus/logger.h>

#include "foundation/logging_setup.h"
#include "recording_appender.h"
#include "session/launch_arguments.h"
#include "session/web_uri.h"
#include "session_recorder.h"

namespace hexar {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::RecordingAppender;

// Routes the "Cumora.ClientCommon" logger into a recording appender, so tests can compare exact
// log lines.
class CumoraLoggingTest : public testing::Test {
protected:
    void SetUp() override {
        LoggingConfig config;
        // Clears the filters file name, so setup runs without a filter file.
        config.filtersFile.clear();
        SetupLogging(config);
        logger_ = log4cplus::Logger::getInstance("Cumora.ClientCommon");
        // Trace level lets the DEBUG event lines through to the appender.
        logger_.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
        // The logger and the fixture share the reference-counted recorder. The fixture keeps its
        // own reference so it can read the lines.
        logger_.addAppender(log4cplus::SharedAppenderPtr(recorder_.get()));
    }
    // Shuts logging down after each test, so the next SetUp configures it afresh.
    void TearDown() override { ShutdownLogging(); }

    std::shared_ptr<testing_support::Journal> journal_ =
        std::make_shared<testing_support::Journal>();
    testing_support::RecordingFactory factory_{journal_};
    log4cplus::Logger logger_;
    log4cplus::helpers::SharedObjectPtr<RecordingAppender> recorder_{new RecordingAppender};
};

TEST_F(CumoraLoggingTest, StatusChangesAreLoggedExceptActivity) {
    testing_support::RecordingSession session(factory_, journal_);
    // Drops the lines logged during construction, so only the calls below count.
    recorder_->Clear();
    session.SetFlag(IsGameStarted, true);
    session.SetFlag(IsGameStarted, true);  // unchanged: no line
    session.SetFlag(IsActive, false);      // never logged
    session.SetFlag(IsConnectedRender, true);
    session.SetFlag(IsConnectedRender, false);
    // Each line shows the flag's index in brackets: IsGameStarted is 03 and IsConnectedRender is
    // 02.
    EXPECT_THAT(recorder_->Lines(), ElementsAre("INFO [03] 'IsGameStarted' = true",
                                                "INFO [02] 'IsConnectedRender' = true",
                                                "INFO [02] 'IsConnectedRender' = false"));
}

TEST_F(CumoraLoggingTest, EventsAreLoggedAtDebugExceptActivation) {
    testing_support::RecordingSession session(factory_, journal_);
    recorder_->Clear();
    session.Notify(OnActivated);
    session.Notify(OnDeactivated);
    // Activation and deactivation produce no line at all.
    EXPECT_THAT(recorder_->Lines(), IsEmpty());
    session.Notify(OnGameStarted);
    session.Notify(OnStoppingGame);
    EXPECT_THAT(recorder_->Lines(), ElementsAre("DEBUG [09] 'OnGameStarted' notified",
                                                "DEBUG [10] 'OnStoppingGame' notified"));
}

TEST_F(CumoraLoggingTest, ShownRequestsCarryNoSecrets) {
    testing_support::RecordingSession session(factory_, journal_);
    // Feeds in both a secret key and a token inside the link, then stops the game so that requests
    // get built and logged. No line may contain either value.
    ParseLaunchArguments(session, {"-sa", "pa55word", "qorvan://bob@127.0.0.1/run?token=t0k3n"},
                         WebUri("qorvan://bob@127.0.0.1/run?token=t0k3n"));
    session.StopGame();
    for (const std::string& line : recorder_->Lines()) {
        EXPECT_THAT(line, testing::Not(testing::HasSubstr("t0k3n")));
        EXPECT_THAT(line, testing::Not(testing::HasSubstr("pa55word")));
    }
}

}  // namespace
}  // namespace hexar
