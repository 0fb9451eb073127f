// Lobby requests and answers, through a scripted lobby transport and a
// scripted launcher, with real game and render servers on loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "connection_fixture.h"
#include "foundation/text_format.h"
#include "session/simple_auth.h"
#include "session/wire_messages.h"

namespace hexar {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::AppendU32;
using testing_support::Bytes;
using testing_support::ReadU32;
using testing_support::WaitFor;

class LobbyRpcTest : public testing_support::ConnectionTest {
protected:
    // The session's destructor still talks to the lobby: end it while the
    // scripted answers exist.
    void TearDown() override { session.reset(); }

    // A lobby session whose transport records requests and answers them
    // from `answers` (by method), for the game and render peers.
    void StartLobbySession(const std::string& link) {
        factory.answer = [this](const std::string& request, std::string& response) {
            std::lock_guard lock(answersLock);
            for (const auto& [method, answer] : answers) {
                if (request.find("\"" + method + "\"") != std::string::npos) {
                    const std::smatch id = FindId(request);
                    response = FormatString(answer.c_str(), std::stoi(id[1]));
                    return true;
                }
            }
            return false;
        };
        session = std::make_unique<testing_support::RecordingSession>(factory, journal);
        session->ParseArguments({}, WebUri(link));
        ASSERT_TRUE(session->InitializeNetworking());
    }

    static std::smatch FindId(const std::string& request) {
        static const std::regex pattern("\"id\":\\s*([0-9]+)");
        std::smatch match;
        std::regex_search(request, match, pattern);
        return match;
    }

    std::string StartAnswer() const {
        return "{\"id\":%d,\"result\":{\"Game\":{\"Address\":\"127.0.0.1\",\"Port\":" +
               std::to_string(gamePeer.Port()) +
               ",\"Token\":\"gtok\",\"TimeoutInSec\":7},\"Video\":{\"Address\":\"127.0.0.1\","
               "\"Port\":" +
               std::to_string(renderPeer.Port()) + ",\"Token\":\"rtok\"}}}";
    }

    std::vector<std::string> Requests() const {
        std::vector<std::string> requests;
        for (const std::string& entry : journal->Entries()) {
            if (entry.rfind("lobby request ", 0) == 0) {
                requests.push_back(entry.substr(14));
            }
        }
        return requests;
    }

    std::mutex answersLock;
    std::vector<std::pair<std::string, std::string>> answers;
};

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
    const std::string& seid = session->sessionId;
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
    EXPECT_DOUBLE_EQ(session->gameTimer.GetTimeoutSeconds(), 7.0);
    EXPECT_DOUBLE_EQ(session->renderTimer.GetTimeoutSeconds(), 10.0);
    EXPECT_TRUE(session->gameTimer.IsRunning());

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
        session->RequestStatus();
        const int32_t id = session->nextRequestId - 1;
        journal->Clear();
        json::Value* answer = nullptr;
        const std::string text =
            "{\"id\":" + std::to_string(id) + ",\"error\":" + c.error + ",\"result\":{}}";
        ASSERT_TRUE(json::ParseValue(text.c_str(), &answer, 0));
        session->HandleResponseLobby(answer);
        delete answer;
        EXPECT_EQ(journal->Entries(), c.entries);
        EXPECT_FALSE(session->IsRequestPending(id));
    }
    // An answer to nothing pending is ignored, error or not.
    journal->Clear();
    json::Value* stray = nullptr;
    ASSERT_TRUE(
        json::ParseValue("{\"id\":999,\"error\":{\"code\":1,\"message\":\"x\"}}", &stray, 0));
    session->HandleResponseLobby(stray);
    delete stray;
    EXPECT_TRUE(journal->Entries().empty());
}

TEST_F(LobbyRpcTest, StatusAnswerIsKept) {
    answers = {
        {"status", "{\"id\":%d,\"result\":{\"NumClientsLoggedIn\":5,\"NumClientsPlaying\":true}}"}};
    StartLobbySession("qorvan://alice@127.0.0.1/runDev");
    session->RequestStatus();
    EXPECT_TRUE(WaitFor([&] { return session->lobbyClientsLoggedIn == 5; }));
    EXPECT_EQ(session->lobbyClientsPlaying, 1);
}

TEST_F(LobbyRpcTest, FailedExchangeIsALostLobby) {
    StartLobbySession("qorvan://alice@127.0.0.1/runDev");
    session->RequestStatus();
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
    journal->Clear();
    EXPECT_FALSE(session->ValidateLobbyAddress(""));
    EXPECT_THAT(journal->Entries(), ElementsAre("error Invalid_Address ''"));
}

TEST_F(LobbyRpcTest, AnswerThatIsNotJsonEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Cumora plain;
            plain.HandleResponseLobby(nullptr);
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

// The launcher: a scripted program on a loopback port speaking framed JSON.
class LauncherLinkTest : public LobbyRpcTest {
protected:
    void StartLauncherSession() {
        session = std::make_unique<testing_support::RecordingSession>(factory, journal);
        const std::string link =
            "qorvan://bob@127.0.0.1:" + std::to_string(launcherPeer.Port()) + "/runLauncher";
        session->ParseArguments({"-sa", "secret-key"}, WebUri(link));
        ASSERT_TRUE(session->InitializeNetworking());
        session->ConnectToLobby();
        ASSERT_TRUE(launcherPeer.Accept());
    }

    std::optional<std::string> ReadFrame() {
        const auto length = launcherPeer.Read(4);
        if (!length) {
            return std::nullopt;
        }
        const auto text = launcherPeer.Read(ReadU32(*length, 0));
        if (!text) {
            return std::nullopt;
        }
        return std::string(text->begin(), text->end());
    }

    bool WriteFrame(const std::string& text) {
        Bytes frame;
        AppendU32(frame, uint32_t(text.size()));
        frame.insert(frame.end(), text.begin(), text.end());
        return launcherPeer.Write(frame);
    }

    int LossReports() const {
        int reports = 0;
        for (const auto& entry : journal->Entries()) {
            reports += entry.rfind("error Lobby_Connection_Lost '(Socket Error: ", 0) == 0;
        }
        return reports;
    }

    testing_support::TcpPeer launcherPeer;
};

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

}  // namespace
}  // namespace hexar
