// What the statistics overlay reads of the session: the lobby's numbers, the stream's figures,
// the recording, and key presses timed by the pictures the renderer presents.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "foundation/clock.h"
#include "session/cumora.h"

namespace hexar {
namespace {

TEST(SessionFiguresTest, TheOverlayReadsWhatThePartsMeasured) {
    Cumora session;
    session.Lobby().clientsPlaying = 3;
    session.Lobby().clientsLoggedIn = 12;
    session.Figures().frameInfo.gpuRenderTime = 2.5;
    session.Figures().renderStats.roundTrip = 0.048;
    session.Figures().udpLost = 2;
    session.Figures().qosEnabled = true;
    const std::string recordingPath = ::testing::TempDir() + "session_figures_test.hbi";
    ASSERT_TRUE(session.Input().StartRecordingEvents(recordingPath));

    const SessionFigures figures = session.CollectSessionFigures();
    EXPECT_EQ(figures.lobbyPlaying, 3);
    EXPECT_EQ(figures.lobbyConnected, 12);
    EXPECT_EQ(figures.server.gpuRenderTime, 2.5);
    EXPECT_EQ(figures.stats.roundTrip, 0.048);
    EXPECT_EQ(figures.udpLostPings, 2u);
    EXPECT_TRUE(figures.qos);
    EXPECT_TRUE(figures.recording);
    EXPECT_FALSE(figures.replaying);
    EXPECT_FALSE(figures.inputToPhoton);
    session.Input().StopRecordingEvents();
    std::remove(recordingPath.c_str());
}

// A key press sent is answered by the first presented picture showing its record.
TEST(SessionFiguresTest, PresentedPicturesTimeTheKeyPressesSent) {
    Cumora session;
    const auto press = uint32_t(session.Figures().inputToPhoton.RecordSent(true, 20.0));
    session.PicturePresented(press - 1, 20.01);
    EXPECT_FALSE(session.CollectSessionFigures().inputToPhoton);
    session.PicturePresented(press, 20.03);
    const auto figure = session.CollectSessionFigures().inputToPhoton;
    ASSERT_TRUE(figure);
    EXPECT_NEAR(*figure, 0.03, 1e-9);
}

}  // namespace
}  // namespace hexar
