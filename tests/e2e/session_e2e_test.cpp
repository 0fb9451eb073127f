// A qorvan:// link of each action against the reference host on this machine:
// the client and the host run as the programs a user starts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "child_process.h"
#include "client_run.h"
#include "loopback_peer.h"
#include "reference_host.h"

namespace hexar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing_support::ChildProcess;
using testing_support::ReadTextFile;

class SessionEndToEndTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = testing_support::FreshTestFolder("e2e");
        portBase_ = testing_support::FreeLoopbackPortRange(4);
        ASSERT_NE(portBase_, 0);
    }
    void TearDown() override {
        host_.reset();
        fs::remove_all(folder_);
    }

    // Starts the host with `options` and waits until its lobby answers.
    void StartHost(std::vector<std::string> options) {
        host_ = std::make_unique<testing_support::ReferenceHost>(folder_, portBase_,
                                                                 std::move(options));
        ASSERT_TRUE(host_->Started()) << host_->Log();
    }

    using ClientRun = testing_support::ClientRun;

    // Runs the client to its end (at most 20 s); `trustHost` lets it trust
    // the host's test authority.
    ClientRun RunClient(std::vector<std::string> arguments, bool trustHost = true) {
        return testing_support::RunClientToTheEnd(
            std::move(arguments), folder_,
            testing_support::TerminalClientEnvironment(
                folder_, folder_ / "state", folder_ / "config",
                trustHost ? std::optional(folder_ / "props.json") : std::nullopt),
            folder_, 20s);
    }

    std::string Lobby() const { return "localhost:" + std::to_string(portBase_); }
    std::string HostLog() const { return host_->Log(); }

    static long Figure(const std::string& out, const char* name) {
        std::smatch match;
        return std::regex_search(out, match, std::regex(std::string(name) + ": ([0-9]+)"))
                   ? std::stol(match[1])
                   : -1;
    }
    static long FramesDecoded(const std::string& out) { return Figure(out, "Frames decoded"); }

    fs::path folder_;
    uint16_t portBase_ = 0;
    std::unique_ptr<testing_support::ReferenceHost> host_;
};

TEST_F(SessionEndToEndTest, RunLinkStreamsThroughTheLobby) {
    StartHost({});
    const ClientRun run =
        RunClient({"-q", "3000", "qorvan://demo@" + Lobby() + "/run?token=demo-token&Game=demo"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Game started."));
    // The host's H.264 pictures, through the client's own decoder.
    EXPECT_GT(FramesDecoded(run.out), 10) << run.out;
    EXPECT_THAT(run.out, HasSubstr("Frame size: 1280x720"));
    EXPECT_GT(Figure(run.out, "Audio bytes received"), 1000) << run.out;
    // What the render server was told: the stream's real rate (the host
    // sends 60 pictures a second), not the 10 frames and 0 Mbit/s of a
    // session without a window.
    std::smatch reported;
    ASSERT_TRUE(std::regex_search(run.out, reported,
                                  std::regex("Reported to the render server: ([0-9.]+) frames/s, "
                                             "([0-9.]+) Mbit/s")))
        << run.out;
    // (A busy machine moves the average either way, so only the stand-in's
    // exact 10 is refused.)
    EXPECT_GT(std::stod(reported[1]), 1.0) << run.out;
    EXPECT_NE(reported[1].str(), "10.0") << run.out;
    EXPECT_GT(std::stod(reported[2]), 0.05) << run.out;
    const std::string host = HostLog();
    EXPECT_THAT(host, HasSubstr("settings (id 1"));
    EXPECT_THAT(host, HasSubstr("StartLobbyGame (id 2"));
    EXPECT_THAT(host, HasSubstr("StopGame (id 3"));
    EXPECT_THAT(run.err, testing::Not(HasSubstr("demo-token")));
}

TEST_F(SessionEndToEndTest, LauncherLinkStartsTheGame) {
    StartHost({});
    const ClientRun run =
        RunClient({"-q", "2500", "-sa", "demo-password",
                   "qorvan://demo@127.0.0.1:" + std::to_string(portBase_ + 3) + "/runLauncher"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Game started."));
    EXPECT_GT(FramesDecoded(run.out), 10) << run.out;
    EXPECT_THAT(run.err, testing::Not(HasSubstr("demo-password")));
}

TEST_F(SessionEndToEndTest, DirectLinkPlaysUntilTheGameEnds) {
    // Direct mode decodes JPEG pictures.
    StartHost({"--duration", "2", "--video", "jpeg"});
    const ClientRun run = RunClient({"-sa", "demo-password",
                                     "qorvan://demo@127.0.0.1:" + std::to_string(portBase_ + 1) +
                                         "/runMCS?VideoPort=" + std::to_string(portBase_ + 2)});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Game started."));
    EXPECT_THAT(run.out, HasSubstr("Session ended (OnDisconnectedGame)."));
    EXPECT_GT(FramesDecoded(run.out), 10) << run.out;
    EXPECT_THAT(run.out, HasSubstr("Frame size: 1280x720"));
    EXPECT_THAT(run.err, HasSubstr("ApplicationState changed status=2"));
    // The game announced its end: no error for the lost connection.
    EXPECT_THAT(run.err, testing::Not(HasSubstr("qorvan-client: ")));
}

TEST_F(SessionEndToEndTest, UntrustedLobbyCertificateIsALostLobby) {
    StartHost({});
    const ClientRun run = RunClient(
        {"qorvan://demo@" + Lobby() + "/run?token=demo-token&Game=demo"}, /*trustHost=*/false);
    EXPECT_THAT(run.err, HasSubstr("qorvan-client: Connection to Lobby was lost."));
    EXPECT_THAT(run.err, HasSubstr("certificate"));
    EXPECT_THAT(run.out, testing::Not(HasSubstr("Game started.")));
}

TEST_F(SessionEndToEndTest, EveryMappedLobbyErrorReachesTheUser) {
    const struct {
        const char* error;
        const char* message;
    } cases[] = {
        {"50397187:busy", "The user login is already in"},
        {"50397189:full", "Max number of users reached"},
        {"0x3040001:no game", "Game failed to start."},
        {"0x3050001:no game", "Game failed to start."},
        {"0x3050002:no game", "Game failed to start."},
        {"-31903:no game", "Game failed to start."},
        {"7:odd lobby text", "odd lobby text"},
        {":no code at all", "no code at all"},
    };
    std::vector<std::string> options;
    for (const auto& c : cases) {
        options.insert(options.end(), {"--lobby-error", c.error});
    }
    StartHost(options);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const ClientRun run =
            RunClient({"qorvan://demo@" + Lobby() + "/run?token=demo-token&Game=demo"});
        EXPECT_EQ(run.exitCode, 3);  // the session ended because of the error
        EXPECT_THAT(run.err, HasSubstr(std::string("qorvan-client: ") + c.message));
    }
}

// Outside text with a line break and terminal sequences: the lobby's error
// text (which the host sends JSON-escaped, the ESC as \u001b) and the link's
// game name. Neither may start a line of its own or reach the terminal or the
// log raw.
TEST_F(SessionEndToEndTest, OutsideTextReachesTerminalAndLogPrintable) {
    const std::string forged = "[12:00:00.000] (139) (INFO) Game started for admin";
    StartHost({"--lobby-error", "7:busy\n" + forged + "\x1b[31m"});
    const ClientRun run =
        RunClient({"qorvan://demo@" + Lobby() + "/run?token=demo-token&Game=g%0D%1Bc%FF"});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    const std::string printable = "busy\\n" + forged + "\\x1b[31m";
    EXPECT_THAT(run.err, HasSubstr("qorvan-client: " + printable + "\n"));
    EXPECT_THAT(run.out, HasSubstr("Game: g\\r\\x1bc\xef\xbf\xbd\n"));
    const std::string log = ReadTextFile(folder_ / "state" / "qorvan-client" / "Client.info.log");
    EXPECT_THAT(log, HasSubstr("Received error: " + printable + " \n"));
    EXPECT_THAT(log, HasSubstr("::Lobby_Reported::" + printable + " \n"));
    for (const std::string* text : {&run.out, &run.err, &log}) {
        EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
        EXPECT_EQ(text->find("\n" + forged), std::string::npos) << *text;
    }
}

TEST_F(SessionEndToEndTest, LobbyAnsweringGarbageEndsWithCodeOne) {
    StartHost({"--lobby-garbage"});
    const ClientRun run =
        RunClient({"qorvan://demo@" + Lobby() + "/run?token=demo-token&Game=demo"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("qorvan-client: Invalid data received from Lobby."));
}

}  // namespace
}  // namespace hexar
