// The session core's status word, events, hooks, and the order in which it
// builds and tears down what it owns.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "session/launch_arguments.h"
#include "session/web_uri.h"
#include "session_recorder.h"

namespace hexar {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::Journal;
using testing_support::RecordingFactory;
using testing_support::RecordingSession;

// The journal is shared with the factory, so everything the session creates records its creation,
// destruction and calls in one ordered list.
class CumoraTest : public testing::Test {
protected:
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    RecordingFactory factory{journal};
};

TEST_F(CumoraTest, FreshSessionIsActiveAndTalksToTheLauncher) {
    // A plain core rather than the recording subclass, so the checks see its defaults.
    Cumora session;
    // 1 is the IsActive bit alone, as the SetFlag test below shows when clearing IsActive leaves
    // 0.
    EXPECT_EQ(session.GetStatusWord(), 1u);
    EXPECT_EQ(session.settings.connectionMode, ConnectionMode::Launcher);
    EXPECT_EQ(session.settings.lobbyAddress, "localhost:16666");
    EXPECT_EQ(session.settings.authKind, AuthKind::Unknown);
    EXPECT_EQ(session.GetFrameDecoder().GetDecoderKind(), DecoderKind::H264);
    EXPECT_FALSE(session.Lobby().IsThreadRunning());
}

TEST_F(CumoraTest, ConstructionOrderAndHooksReachTheBaseOnly) {
    {
        RecordingSession session(factory, journal);
        // The subclass's hooks were not reachable while the core was built.
        EXPECT_THAT(journal->Entries(),
                    ElementsAre("create audio stream", "create frame decoder",
                                "create lobby channel", "create rendering manager"));
        // Cleared so that the entries checked after this scope come only from destruction.
        journal->Clear();
    }
    // Destruction: renderer first, then the stop of the game (seen by the
    // base hooks only), the lobby transport, the decoder and the audio stream;
    // the sockets go last with the members.
    EXPECT_THAT(
        journal->Entries(),
        ElementsAre("destroy rendering manager", "frame decoder recreates its decoder",
                    "destroy lobby channel", "destroy frame decoder", "destroy audio stream"));
}

TEST_F(CumoraTest, SetFlagCallsTheHookOnlyOnChange) {
    RecordingSession session(factory, journal);
    journal->Clear();
    // SetFlag returns whether the bit changed, and the status hook fires only when it returns
    // true.
    EXPECT_TRUE(session.SetFlag(IsGameStarted, true));
    EXPECT_FALSE(session.SetFlag(IsGameStarted, true));
    EXPECT_TRUE(session.SetFlag(IsActive, false));
    EXPECT_FALSE(session.SetFlag(IsActive, false));
    EXPECT_TRUE(session.SetFlag(IsGameStarted, false));
    EXPECT_THAT(journal->Entries(),
                ElementsAre("status IsGameStarted true", "status IsActive false",
                            "status IsGameStarted false"));
    // IsActive started set and was cleared, and IsGameStarted ended clear, so no bit remains.
    EXPECT_EQ(session.GetStatusWord(), 0u);
}

TEST_F(CumoraTest, NotifyRunsTheBuiltInReactionBeforeTheHook) {
    struct Case {
        Event event;
        std::vector<std::string> expected;
    };
    // The cases run in order on one session, so each sees the state the previous one left. That is
    // why the second OnActivated finds IsActive already set.
    const Case cases[] = {
        {OnDeactivated, {"status IsActive false", "event OnDeactivated"}},
        {OnActivated, {"status IsActive true", "event OnActivated"}},
        {OnActivated, {"event OnActivated"}},  // already active: no status change
        {OnStoppingGame, {"cursor visible true", "event OnStoppingGame"}},
        {OnGameStopped, {"cursor visible true", "audio stream stopped", "event OnGameStopped"}},
        {OnConnectingGame, {"event OnConnectingGame"}},
        {OnGameStarted, {"event OnGameStarted"}},
    };
    RecordingSession session(factory, journal);
    for (const Case& c : cases) {
        SCOPED_TRACE(GetEventName(c.event));
        journal->Clear();
        session.Notify(c.event);
        EXPECT_EQ(journal->Entries(), c.expected);
    }
}

TEST_F(CumoraTest, GameStartsOnceBothConnectionsAreUp) {
    RecordingSession session(factory, journal);
    journal->Clear();
    session.CheckGameStarted();
    session.SetFlag(IsConnectedGame, true);
    // With only the game connection up, the check is still silent.
    session.CheckGameStarted();
    EXPECT_THAT(journal->Entries(), ElementsAre("status IsConnectedGame true"));

    session.SetFlag(IsConnectedRender, true);
    journal->Clear();
    session.CheckGameStarted();
    // The repeat finds IsGameStarted already set and adds nothing.
    session.CheckGameStarted();
    EXPECT_THAT(journal->Entries(),
                ElementsAre("status IsGameStarted true", "event OnGameStarted"));
}

TEST_F(CumoraTest, ConcurrentConnectionReportsStartTheGameOnce) {
    // Many rounds give the two threads many chances to interleave.
    for (int round = 0; round < 200; ++round) {
        RecordingSession session(factory, journal);
        session.SetFlag(IsConnectedGame, true);
        session.SetFlag(IsConnectedRender, true);
        journal->Clear();
        std::atomic<bool> go{false};
        // Both threads spin on the flag, so their checks start as close together as possible.
        auto check = [&] {
            while (!go) {
            }
            session.CheckGameStarted();
        };
        std::thread first(check), second(check);
        go = true;
        first.join();
        second.join();
        // Only one thread may start the game; a second start would add a second pair of entries.
        ASSERT_THAT(journal->Entries(),
                    ElementsAre("status IsGameStarted true", "event OnGameStarted"));
    }
}

TEST_F(CumoraTest, StatusAndEventNamesCoverTheirTables) {
    EXPECT_STREQ(GetStatusName(IsMulticonnection), "IsMulticonnection");
    // 6 and -1 lie outside the status table, so both get the fallback name.
    EXPECT_STREQ(GetStatusName(6), "unknown status");
    EXPECT_STREQ(GetStatusName(-1), "unknown status");
    EXPECT_STREQ(GetEventName(OnGameStopped), "OnGameStopped");
    EXPECT_STREQ(GetEventName(12), "unknown event");
}

TEST_F(CumoraTest, DirectStopEndsTheGameWithoutTheLobby) {
    {
        RecordingSession session(factory, journal);
        // A runMCS link is direct mode: the stop needs no lobby and no lobby thread runs.
        ParseLaunchArguments(session, {}, WebUri("qorvan://bob@127.0.0.1/runMCS"));
        session.SetFlag(IsGameStarted, true);
        journal->Clear();
        // The order is: stopping event, flag cleared, stopped reactions and event, then the
        // decoder is recreated.
        session.StopGame();
        EXPECT_THAT(
            journal->Entries(),
            ElementsAre("cursor visible true", "event OnStoppingGame", "status IsGameStarted false",
                        "cursor visible true", "audio stream stopped", "event OnGameStopped",
                        "frame decoder recreates its decoder"));
        EXPECT_FALSE(session.Lobby().IsThreadRunning());
    }
}

TEST_F(CumoraTest, DestructionSendsStopGameBeforeTheLobbyThreadEnds) {
    {
        RecordingSession session(factory, journal);
        // A runDev link with a port starts the lobby thread, as the next check confirms.
        ParseLaunchArguments(session, {}, WebUri("qorvan://bob@127.0.0.1:7000/runDev"));
        EXPECT_TRUE(session.Lobby().IsThreadRunning());
        // A fixed id and session id make the StopGame request text predictable.
        session.Lobby().nextRequestId = 5;
        session.Lobby().sessionId = "SEID";
        journal->Clear();
    }
    // The request goes out on the lobby thread, before the thread ends and
    // the lobby transport is released.
    const std::vector<std::string> entries = journal->Entries();
    // Gives an entry's index, or entries.size() when it is absent; the ASSERT below rules out
    // absence for the request.
    const auto position = [&entries](const std::string& entry) {
        return std::find(entries.begin(), entries.end(), entry) - entries.begin();
    };
    const auto request = position(
        "lobby request {\n\t\"id\": 5,\n\t\"method\": \"StopGame\",\n\t\"seid\": \"SEID\"\n}");
    ASSERT_LT(request, std::ssize(entries));
    EXPECT_EQ(position("destroy rendering manager"), 0);
    EXPECT_LT(request, position("destroy lobby channel"));
    EXPECT_LT(position("frame decoder recreates its decoder"), position("destroy lobby channel"));
}

TEST_F(CumoraTest, DestructionGivesUpOnAStuckLobbyThreadAfterTwoSeconds) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto calls = std::make_shared<std::atomic<int>>(0);
    // Each exchange is counted and blocks until released, which leaves the lobby thread stuck in
    // its first request.
    factory.exchange = [release, calls](const std::string&) {
        ++*calls;
        while (!*release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    const auto start = std::chrono::steady_clock::now();
    {
        RecordingSession session(factory, journal);
        ParseLaunchArguments(session, {}, WebUri("qorvan://bob@127.0.0.1:7000/runDev"));
        session.Lobby().QueueMessage("blocking request");
        // Waits until the lobby thread is inside the blocking exchange before the session is
        // destroyed.
        while (*calls == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The destructor waited roughly two seconds for the thread but did not wait for its release.
    EXPECT_GE(seconds, 1.9);
    EXPECT_LT(seconds, 10.0);
    // The abandoned thread sends nothing more (the StopGame text stays unsent).
    *release = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(*calls, 1);
}

}  // namespace
}  // namespace hexar
