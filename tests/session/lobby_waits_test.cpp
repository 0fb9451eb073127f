// Every wait of a session ends: a lobby or launcher request ends in its
// answer, an error or its time-out, and the time-outs a peer chooses are kept
// within bounds, against peers that answer with absurd values, with answers
// that match nothing, or not at all.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/text_format.h"
#include "lobby_fixture.h"
#include "scripted_https_lobby.h"
#include "session/launch_arguments.h"
#include "session/lobby_https_channel.h"

namespace hexar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Journal;
using testing_support::LobbyReply;
using testing_support::RecordingSession;
using testing_support::WaitFor;

// Far beyond the short time-outs the tests set, for slow (sanitizer) builds.
constexpr auto kGenerousBound = 30s;

bool HasEntryStartingWith(const Journal& journal, const std::string& prefix) {
    for (const std::string& entry : journal.Entries()) {
        if (entry.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

class LobbyWaitsTest : public testing_support::LauncherTest {
protected:
    void SetUp() override { RecordLogLines(); }

    bool WaitForEntryStartingWith(const std::string& prefix) const {
        return WaitFor([&] { return HasEntryStartingWith(*journal, prefix); }, kGenerousBound);
    }
};

// The lobby's settings answer sets the time-out of every later exchange; 0
// would mean none to libcurl and -1 is refused by it (leaving none), so a lobby
// that then never answers held the client forever.
TEST_F(LobbyWaitsTest, LobbyQueryTimeOutIsKeptWithinBounds) {
    const struct {
        const char* queryTimeout;
        const char* channelTimeout;
        const char* logLine;  // null: the value is taken as it is
    } cases[] = {
        {"0", "lobby timeout 1000",
         "WARN Lobby query_timeout of 0 s is outside 1-300 s; using 1 s."},
        {"-1", "lobby timeout 1000",
         "WARN Lobby query_timeout of -1 s is outside 1-300 s; using 1 s."},
        {"100000", "lobby timeout 300000",
         "WARN Lobby query_timeout of 100000 s is outside 1-300 s; using 300 s."},
        {"300", "lobby timeout 300000", nullptr},
        {"1", "lobby timeout 1000", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queryTimeout);
        answers = {{"settings", FormatString("{\"id\":%%d,\"result\":{\"query_timeout\":%s}}",
                                             c.queryTimeout)}};
        StartLobbySession("qorvan://alice@127.0.0.1:4443/run?token=T0K&Game=g1");
        ClearLogLines();
        session->Lobby().RequestSettings();
        EXPECT_TRUE(WaitForEntry(c.channelTimeout));
        if (c.logLine) {
            EXPECT_TRUE(HasLogLine(c.logLine));
        } else {
            EXPECT_THAT(LogLines(),
                        testing::Not(testing::Contains(testing::HasSubstr("query_timeout"))));
        }
        session.reset();
        journal->Clear();
    }
}

// The same through the real HTTPS transport: a lobby that sets an absurd
// time-out and then keeps the start request unanswered is given up on.
TEST_F(LobbyWaitsTest, SilentLobbyIsGivenUpAfterAnAbsurdQueryTimeOut) {
    const fs::path folder =
        fs::temp_directory_path() / ("qorvan-lobby-waits-" + std::to_string(getpid()));
    fs::create_directories(folder);
    testing_support::TestCertificate certificate;
    ASSERT_TRUE(certificate.WriteTo(folder / "ca.pem"));
    struct HttpsFactory : testing_support::RecordingFactory {
        using RecordingFactory::RecordingFactory;
        std::unique_ptr<ILobbyChannel> CreateLobbyChannel(Cumora&) override {
            return std::make_unique<HttpsLobbyChannel>(caFile);
        }
        std::string caFile;
    } httpsFactory(journal);
    httpsFactory.caFile = (folder / "ca.pem").string();

    for (const char* queryTimeout : {"0", "-1"}) {
        SCOPED_TRACE(queryTimeout);
        testing_support::ScriptedHttpsLobby lobby(certificate, [&](const std::string& request) {
            const int id = std::stoi(FindId(request)[1]);
            if (request.find("\"settings\"") != std::string::npos) {
                return testing_support::JsonReply(FormatString(
                    "{\"id\":%d,\"result\":{\"query_timeout\":%s}}", id, queryTimeout));
            }
            if (request.find("\"StartLobbyGame\"") != std::string::npos) {
                return LobbyReply{LobbyReply::Kind::Silence, ""};
            }
            return testing_support::JsonReply(FormatString("{\"id\":%d,\"result\":{}}", id));
        });
        ASSERT_TRUE(lobby.Valid());
        session = std::make_unique<RecordingSession>(httpsFactory, journal);
        ParseLaunchArguments(
            *session, {},
            WebUri(FormatString("qorvan://alice@127.0.0.1:%u/run?token=T0K&Game=g1",
                                unsigned(lobby.Port()))));
        ASSERT_TRUE(session->InitializeNetworking());
        session->ConnectToLobby();
        EXPECT_TRUE(WaitForEntryStartingWith(
            "error Lobby_Connection_Lost '(cURL Error: Timeout was reached"));
        session.reset();
        journal->Clear();
    }
    fs::remove_all(folder);
}

// The start answer's TimeoutInSec is how long the game and render servers
// may stay quiet; at 0 or below the timers never ran, so servers that stopped
// sending held the client forever.
TEST_F(LobbyWaitsTest, ServerTimeOutsAreKeptWithinBounds) {
    const struct {
        const char* timeout;
        double seconds;
        bool waitForTheEnd;  // the servers stay quiet until the session ends
    } cases[] = {
        {"0", 1.0, true},
        {"-1", 1.0, true},
        {"100000", 300.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout);
        answers = {{"settings", "{\"id\":%d,\"result\":{\"query_timeout\":30}}"},
                   {"StartLobbyGame",
                    StartAnswer(std::to_string(gamePeer.Port()), std::to_string(renderPeer.Port()),
                                c.timeout, c.timeout)}};
        StartLobbySession("qorvan://alice@127.0.0.1:4443/run?token=T0K&Game=g1");
        ClearLogLines();
        session->ConnectToLobby();
        ASSERT_TRUE(gamePeer.Accept());
        ASSERT_TRUE(renderPeer.Accept());
        ASSERT_TRUE(WaitFor([&] { return session->Render().Timer().IsRunning(); }));
        EXPECT_DOUBLE_EQ(session->Game().Timer().GetTimeoutSeconds(), c.seconds);
        EXPECT_DOUBLE_EQ(session->Render().Timer().GetTimeoutSeconds(), c.seconds);
        for (const char* server : {"Game", "Render"}) {
            EXPECT_TRUE(HasLogLine(
                FormatString("WARN %s server TimeoutInSec of %s s is outside 1-300 s; using %d s.",
                             server, c.timeout, int(c.seconds))));
        }
        if (c.waitForTheEnd) {
            EXPECT_TRUE(WaitFor(
                [&] {
                    return HasEntry("error Game_Connection_Lost '(null)'") ||
                           HasEntry("error Renderer_Connection_Lost '(null)'");
                },
                kGenerousBound));
        }
        session.reset();
        journal->Clear();
    }
}

// An answer must name its request by the numeric id the request carried. One
// that does not (a text id, none, one never asked) matches nothing and is
// logged; the request it left open ends all the same: over HTTPS the exchange
// is over, so at once with the lobby's invalid-data error; on the launcher
// link the right answer may still come, so at the lobby's time-out.
TEST_F(LobbyWaitsTest, AnswerThatMatchesNoRequestIsLoggedAndTheRequestStillEnds) {
    const struct {
        const char* idMember;  // "%d" is the start request's id
        const char* logLine;
    } ids[] = {
        {"\"id\":\"%d\",",
         "WARN Answer with a non-numeric id matches no pending request; dropped."},
        {"", "WARN Answer without an id matches no pending request; dropped."},
        {"\"id\":999,", "WARN Answer with id 999 matches no pending request; dropped."},
    };
    for (const bool launcher : {false, true}) {
        for (const auto& c : ids) {
            SCOPED_TRACE(std::string(launcher ? "launcher, " : "lobby, ") + c.idMember);
            // Everything after the start answer's id.
            const std::string rest = StartAnswer().substr(std::string("{\"id\":%d,").size());
            int32_t startId = 0;
            if (launcher) {
                StartLauncherSession([](Cumora& s) { s.Lobby().timeoutMs = 300; });
                ASSERT_TRUE(ReadFrame());
                startId = 1;
                ClearLogLines();
                // Appended, not concatenated from "{": GCC 12 at -O3 reports a
                // false -Wrestrict on the latter.
                std::string frame = "{";
                frame += FormatString(c.idMember, startId);
                frame += rest;
                ASSERT_TRUE(WriteFrame(frame));
                EXPECT_TRUE(WaitForEntryStartingWith(
                    "error Lobby_Connection_Lost '(no answer within 300 ms)'"));
                EXPECT_TRUE(
                    HasLogLine("ERROR Launcher request 1 has no answer after 300 ms; it failed."));
            } else {
                startId = 2;  // after the settings request
                answers = {{"settings", "{\"id\":%d,\"result\":{\"query_timeout\":30}}"},
                           {"StartLobbyGame", std::string("{").append(c.idMember).append(rest)}};
                StartLobbySession("qorvan://alice@127.0.0.1:4443/run?token=T0K&Game=g1");
                ClearLogLines();
                session->ConnectToLobby();
                EXPECT_TRUE(WaitForEntryStartingWith("error JSON '(null)'"));
                EXPECT_TRUE(
                    HasLogLine("ERROR Lobby request 2 has no answer of its own; it failed."));
            }
            EXPECT_TRUE(HasLogLine(c.logLine));
            EXPECT_FALSE(session->Lobby().IsRequestPending(startId));
            EXPECT_FALSE(HasEntry("event OnConnectedGame"));
            session.reset();
            journal->Clear();
        }
    }
}

// A launcher that reads the request and never answers: the request ends at
// the lobby's time-out, as it would over HTTPS.
TEST_F(LobbyWaitsTest, SilentLauncherIsGivenUpAtTheLobbysTimeOut) {
    StartLauncherSession([](Cumora& s) { s.Lobby().timeoutMs = 300; });
    ASSERT_TRUE(ReadFrame());
    EXPECT_TRUE(
        WaitForEntryStartingWith("error Lobby_Connection_Lost '(no answer within 300 ms)'"));
    EXPECT_FALSE(session->Lobby().IsRequestPending(1));
    // An answer after the time-out finds nothing to answer.
    ASSERT_TRUE(WriteFrame(FormatString(StartAnswer().c_str(), 1)));
    EXPECT_TRUE(WaitFor(
        [&] { return HasLogLine("WARN Answer with id 1 matches no pending request; dropped."); }));
    EXPECT_FALSE(HasEntry("event OnConnectedGame"));
}

}  // namespace
}  // namespace hexar
