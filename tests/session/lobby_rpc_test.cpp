// Lobby requests and answers, through a scripted lobby transport and a
// scripted launcher, with real game and render servers on loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "foundation/text_format.h"
#include "lobby_fixture.h"
#include "protocol/simple_auth.h"
#include "protocol/wire_messages.h"

namespace hexar {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::AppendU32;
using testing_support::Bytes;
using testing_support::ReadU32;
using testing_support::WaitFor;

class LobbyRpcTest : public testing_support::LobbyTest {};

TEST_F(LobbyRpcTest, RunLinkAsksForSettingsThenStartsAndConnects) {
    answers = {{"settings", "{\"id\":%d,\"result\":{\"query_timeout\":30}}"},
               {"StartLobbyGame", StartAnswer()}};
    StartLobbySession("qorvan://alice@127.0.0.1:4443/run?token=T0K&Game=g1");
    session->ConnectToLobby();
    ASSERT_TRUE(gamePeer.Accept());
    ASSERT_TRUE(renderPeer.Accept());
    ASSERT_TRUE(WaitFor([&] { return session->TestFlag(IsGameStarted); }));

    const auto requests = Requests();
    ASSERT_GE(requests.size(), 2u);
    const std::string& seid = session->Lobby().sessionId;
    EXPECT_TRUE(std::regex_match(seid, std::regex("[0-9A-F]{64}")));
    EXPECT_EQ(requests[0], "{\"id\":1,\"seid\":\"" + seid + "\",\"method\":\"settings\"}");
    EXPECT_EQ(requests[1],
              "{\n\t\"id\": 2,\n\t\"method\": \"StartLobbyGame\",\n\t\"params\": {\n"
              "\t\t\"Auth\": \"LVGM\",\n\t\t\"AuthToken\": \"T0K\",\n"
              "\t\t\"GameId\": \"g1\",\n\t\t\"Name\": \"alice\",\n"
              "\t\t\"Version\": \"0.0.0\"\n\t},\n\t\"seid\": \"" +
                  seid + "\"\n}");
    EXPECT_TRUE(HasEntry("lobby address https://127.0.0.1:4443"));
    EXPECT_TRUE(HasEntry("lobby timeout 30000"));
    // The game server was told the lobby's token for it.
    const auto auth = ReadMessage(gamePeer);
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->payload, (Bytes{'g', 't', 'o', 'k', 0}));
    EXPECT_DOUBLE_EQ(session->Game().Timer().GetTimeoutSeconds(), 7.0);
    EXPECT_DOUBLE_EQ(session->Render().Timer().GetTimeoutSeconds(), 10.0);
    EXPECT_TRUE(session->Game().Timer().IsRunning());

    // Destruction asks the lobby to stop the game.
    session.reset();
    EXPECT_THAT(Requests().back(), HasSubstr("\"method\": \"StopGame\""));
}

TEST_F(LobbyRpcTest, LobbyErrorsMapToTheirCodes) {
    const struct {
        std::string error;
        std::vector<std::string> entries;
    } cases[] = {
        {"{\"code\":50397187,\"message\":\"busy\"}", {"error 0x02030008 'busy'"}},
        {"{\"code\":50397189,\"message\":\"full\"}", {"error 0x02030007 'full'"}},
        {"{\"code\":50593793,\"message\":\"no game\"}",
         {"cursor visible true", "audio stream stopped", "event OnGameStopped",
          "error Game_Start_Failed 'no game'"}},
        {"{\"code\":-31903,\"message\":\"gone\"}",
         {"cursor visible true", "audio stream stopped", "event OnGameStopped",
          "error Game_Start_Failed 'gone'"}},
        {"{\"code\":7,\"message\":\"odd\"}", {"error Lobby_Reported 'odd'"}},
        {"{\"message\":\"no code\"}", {"error Lobby_Reported 'no code'"}},
    };
    // No lobby thread: the requests stay queued and only the answers act.
    session = std::make_unique<testing_support::RecordingSession>(factory, journal);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        session->Lobby().RequestStatus();
        const int32_t id = session->Lobby().nextRequestId - 1;
        journal->Clear();
        json::Value* answer = nullptr;
        const std::string text =
            "{\"id\":" + std::to_string(id) + ",\"error\":" + c.error + ",\"result\":{}}";
        ASSERT_TRUE(json::ParseValue(text.c_str(), &answer, 0));
        session->Lobby().HandleAnswer(answer);
        delete answer;
        EXPECT_EQ(journal->Entries(), c.entries);
        EXPECT_FALSE(session->Lobby().IsRequestPending(id));
    }
    // An answer to nothing pending is ignored, error or not.
    journal->Clear();
    json::Value* stray = nullptr;
    ASSERT_TRUE(
        json::ParseValue("{\"id\":999,\"error\":{\"code\":1,\"message\":\"x\"}}", &stray, 0));
    session->Lobby().HandleAnswer(stray);
    delete stray;
    EXPECT_TRUE(journal->Entries().empty());
}

// Both connections report when they are up, and the start answer's handler
// used to announce the start too: the game was announced twice.
TEST_F(LobbyRpcTest, GameStartIsAnnouncedOnce) {
    answers = {{"settings", "{\"id\":%d,\"result\":{\"query_timeout\":30}}"},
               {"StartLobbyGame", StartAnswer()},
               {"status", "{\"id\":%d,\"result\":{\"NumClientsLoggedIn\":5}}"}};
    StartLobbySession("qorvan://alice@127.0.0.1:4443/run?token=T0K&Game=g1");
    session->ConnectToLobby();
    ASSERT_TRUE(gamePeer.Accept());
    ASSERT_TRUE(renderPeer.Accept());
    ASSERT_TRUE(WaitFor([&] { return session->TestFlag(IsGameStarted); }));
    // The lobby thread takes requests in order: once the status answer is
    // in, the start answer's handling is over.
    session->Lobby().RequestStatus();
    ASSERT_TRUE(WaitFor([&] { return session->Lobby().clientsLoggedIn == 5; }));
    const auto entries = journal->Entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "event OnGameStarted"), 1);
}

// A port outside 1-65535 was cut to 16 bits (70000 connected to 4464, a
// negative one wrapped): the answer is refused as invalid data instead, and
// nothing is connected.
TEST_F(LobbyRpcTest, StartAnswerWithAPortOutOfRangeIsInvalidData) {
    const std::string game = std::to_string(gamePeer.Port());
    const std::string video = std::to_string(renderPeer.Port());
    const struct {
        std::string gamePort, videoPort;
        const char* logLine;
    } cases[] = {
        {"70000", video,
         "ERROR Start answer gives the game server port 70000, outside 1-65535; refused."},
        {"-1", video,
         "ERROR Start answer gives the game server port -1, outside 1-65535; refused."},
        {"0", video, "ERROR Start answer gives the game server port 0, outside 1-65535; refused."},
        {game, "65536",
         "ERROR Start answer gives the render server port 65536, outside 1-65535; refused."},
        {game, "-60000",
         "ERROR Start answer gives the render server port -60000, outside 1-65535; refused."},
    };
    RecordLogLines();
    StartSession(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logLine);
        const int32_t id = session->Lobby().nextRequestId++;
        session->Lobby().SendRPC(id, LobbyMessage::StartGame, "start");
        journal->Clear();
        ClearLogLines();
        const std::string text =
            FormatString(StartAnswer(c.gamePort, c.videoPort, "", "").c_str(), int(id));
        json::Value* answer = nullptr;
        ASSERT_TRUE(json::ParseValue(text.c_str(), &answer, 0));
        session->Lobby().HandleAnswer(answer);
        delete answer;
        EXPECT_THAT(journal->Entries(), ElementsAre("error JSON '(null)'"));
        EXPECT_TRUE(HasLogLine(c.logLine));
        EXPECT_FALSE(session->Game().Timer().IsRunning());
    }
}

TEST_F(LobbyRpcTest, StatusAnswerIsKept) {
    answers = {
        {"status", "{\"id\":%d,\"result\":{\"NumClientsLoggedIn\":5,\"NumClientsPlaying\":true}}"}};
    StartLobbySession("qorvan://alice@127.0.0.1/runDev");
    session->Lobby().RequestStatus();
    EXPECT_TRUE(WaitFor([&] { return session->Lobby().clientsLoggedIn == 5; }));
    EXPECT_EQ(session->Lobby().clientsPlaying, 1);
}

TEST_F(LobbyRpcTest, FailedExchangeIsALostLobby) {
    StartLobbySession("qorvan://alice@127.0.0.1/runDev");
    session->Lobby().RequestStatus();
    EXPECT_TRUE(WaitForEntry("error Lobby_Connection_Lost '(cURL Error: no lobby here)'"));
}

TEST_F(LobbyRpcTest, UserNamesAreTrimmedAndChecked) {
    StartLobbySession("qorvan://alice@127.0.0.1/runDev");
    const struct {
        std::string name;
        bool valid;
        const char* entry;
    } cases[] = {
        {"  ab  ", false, "error UserName_TooShort 'ab'"},
        {std::string(256, 'n'), false, "error UserName_TooLong"},
        {std::string(255, 'n'), true, nullptr},
        {" bob ", true, nullptr},
    };
    for (const auto& c : cases) {
        journal->Clear();
        EXPECT_EQ(session->ValidateUserName(c.name), c.valid);
        if (c.entry) {
            ASSERT_EQ(journal->Entries().size(), 1u);
            EXPECT_EQ(journal->Entries()[0].rfind(c.entry, 0), 0u);
        }
    }
    // An empty lobby address stops the start with its own error.
    journal->Clear();
    session->settings.lobbyAddress.clear();
    session->ConnectToLobby();
    EXPECT_THAT(journal->Entries(), ElementsAre("error Invalid_Address ''"));
}

TEST_F(LobbyRpcTest, AnswerThatIsNotJsonEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Cumora plain;
            plain.Lobby().HandleAnswer(nullptr);
        },
        testing::ExitedWithCode(1), "");
}

TEST_F(LobbyRpcTest, DirectModeAsksTheUserFirst) {
    StartSession();
    session->ConnectToLobby();
    EXPECT_TRUE(HasEntry("dialog QorvanClient: Press OK when game is started"));
    ASSERT_TRUE(gamePeer.Accept());
    ASSERT_TRUE(renderPeer.Accept());
    EXPECT_TRUE(WaitFor([&] { return session->TestFlag(IsGameStarted); }));
}

TEST_F(LobbyRpcTest, CancelledDirectStartEndsQuietly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    factory.dialogAnswer = DialogAnswer::Cancel;
    EXPECT_EXIT(
        {
            StartSession();
            session->ConnectToLobby();
        },
        testing::ExitedWithCode(0), "");
}

class LauncherLinkTest : public testing_support::LauncherTest {};

TEST_F(LauncherLinkTest, StartsTheGameOverFramedJson) {
    StartLauncherSession();
    const auto request = ReadFrame();
    ASSERT_TRUE(request);
    const std::string key = "secret-key" + std::string(54, auth_labels::kClientKeyPadding);
    const GameSimpleAuth auth("bob", auth_labels::kLauncherStart, key);
    EXPECT_THAT(*request, HasSubstr("\"method\": \"StartLauncherGame\""));
    EXPECT_THAT(*request, HasSubstr("\"Auth\": \"" + std::string(auth.StreamToken()) + "\""));
    EXPECT_THAT(*request, HasSubstr("\"Name\": \"bob\""));
    // An empty frame first, then the answer split in two writes.
    ASSERT_TRUE(WriteFrame(""));
    const std::string answer = FormatString(StartAnswer().c_str(), 1);
    Bytes frame;
    AppendU32(frame, uint32_t(answer.size()));
    frame.insert(frame.end(), answer.begin(), answer.end());
    ASSERT_TRUE(launcherPeer.Write(frame.data(), 10));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(launcherPeer.Write(frame.data() + 10, frame.size() - 10));
    ASSERT_TRUE(gamePeer.Accept());
    ASSERT_TRUE(renderPeer.Accept());
    EXPECT_TRUE(WaitFor([&] { return session->TestFlag(IsGameStarted); }));
}

TEST_F(LauncherLinkTest, ClosedLinkIsReportedOnce) {
    StartLauncherSession();
    launcherPeer.CloseConnection();
    ASSERT_TRUE(WaitFor([&] { return LossReports() == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(LossReports(), 1);
}

TEST_F(LauncherLinkTest, OversizedFrameIsRefused) {
    StartLauncherSession();
    Bytes length;
    AppendU32(length, (16u << 20) + 1);
    ASSERT_TRUE(launcherPeer.Write(length));
    EXPECT_TRUE(WaitFor([&] { return LossReports() == 1; }));
}

// The launcher's start answer is handled on the socket thread, which then
// waits half a second before connecting the render server: the game server's
// connected notice (and the authentication it sends) waits as long. A window
// focus change meanwhile must not reach the game server before the
// authentication, which the server requires first.
TEST_F(LauncherLinkTest, GameServerHearsTheAuthenticationFirst) {
    StartLauncherSession();
    ASSERT_TRUE(ReadFrame());
    ASSERT_TRUE(WriteFrame(FormatString(StartAnswer().c_str(), 1)));
    ASSERT_TRUE(gamePeer.Accept());
    session->Input().SetActive(false);
    session->Input().SendInputEvent(MakeKeyDownEvent(0x41));
    // Keep-alives may go out between the others once the socket is up.
    const auto next = [&] {
        auto message = ReadMessage(gamePeer);
        while (message && message->type == GameClient_KeepAlive) {
            message = ReadMessage(gamePeer);
        }
        return message;
    };
    const auto first = next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, uint32_t(GameClient_SimpleAuth));
    // The focus change follows the authentication, once and in the state of
    // the moment; the key pressed meanwhile is dropped, not sent late.
    const auto second = next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->type, uint32_t(GameClient_Activate));
    EXPECT_EQ(second->payload, std::vector<uint8_t>{0});
    session->Game().SendMeasure();
    const auto third = next();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->type, uint32_t(GameClient_Measure));
}

}  // namespace
}  // namespace hexar
