// Developer options and launch links turned into session settings.

#include "session/launch_arguments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "session/launch_text.h"
#include "session/web_uri.h"
#include "session_recorder.h"

namespace hexar {
namespace {

using testing::HasSubstr;
using testing_support::Journal;
using testing_support::RecordingFactory;
using testing_support::RecordingSession;

// What a launch should leave in the session.
struct Expected {
    // The connection mode and authentication kind the settings must hold after parsing.
    ConnectionMode mode;
    AuthKind auth;
    // The expected lobby address as "host:port"; in the runMCS cases it stays "<test>" rather than
    // an address built from the link.
    std::string lobbyAddress;
    std::string userName;
    std::string gameId;
    std::string token;
    std::string gameAddress;
    std::string renderAddress;
    // Whether the lobby thread should be running afterwards; the runMCS cases expect it stopped.
    bool lobbyThread;
};

struct LaunchCase {
    const char* name;
    // Command-line options placed before the link in the argument list.
    std::vector<std::string> options;
    const char* link;
    Expected expected;
};

class LaunchArgumentsTest : public testing::Test {
protected:
    // The journal and factory are shared by every session a test creates.
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    RecordingFactory factory{journal};
};

TEST_F(LaunchArgumentsTest, LinksOfEveryAction) {
    // Defaults shown by these cases: lobby links without a port use 24242, runLauncher uses 16666,
    // and runMCS uses game port 55000 and video port 60000 unless VideoPort is given; the token is
    // percent-decoded, so "T%2B1" becomes "T+1".
    const LaunchCase cases[] = {
        {"run with the game in the query",
         {},
         "qorvan://alice@10.1.2.3/run?token=T%2B1&Game=g1",
         {ConnectionMode::Lobby, AuthKind::Live, "10.1.2.3:24242", "alice", "g1", "T+1", "", "",
          true}},
        {"run with the game as second segment",
         {},
         "qorvan://alice@10.1.2.3:443/run/g1?token=t",
         {ConnectionMode::Lobby, AuthKind::Live, "10.1.2.3:443", "alice", "g1", "t", "", "", true}},
        {"runDev",
         {},
         "qorvan://dev@127.0.0.1/runDev?Game=g",
         {ConnectionMode::Lobby, AuthKind::Developer, "127.0.0.1:24242", "dev", "g", "", "", "",
          true}},
        {"runLauncher",
         {},
         "qorvan://bob@127.0.0.1/runLauncher",
         {ConnectionMode::Launcher, AuthKind::Unknown, "127.0.0.1:16666", "bob", "", "", "", "",
          true}},
        {"runLauncher on another port stays a launcher session",
         {},
         "qorvan://bob@127.0.0.1:5000/runLauncher",
         {ConnectionMode::Launcher, AuthKind::Unknown, "127.0.0.1:5000", "bob", "", "", "", "",
          true}},
        {"runMCS with ports",
         {},
         "qorvan://bob@10.0.0.5:7000/runMCS?VideoPort=7001",
         {ConnectionMode::Direct, AuthKind::Unknown, "<test>", "bob", "", "", "[10.0.0.5]:7000",
          "[10.0.0.5]:7001", false}},
        {"runMCS default ports",
         {},
         "qorvan://bob@10.0.0.5/runMCS",
         {ConnectionMode::Direct, AuthKind::Unknown, "<test>", "bob", "", "", "[10.0.0.5]:55000",
          "[10.0.0.5]:60000", false}},
        {"IPv6 host keeps its brackets in the lobby address",
         {},
         "qorvan://bob@%5B::1%5D/runDev",
         {ConnectionMode::Lobby, AuthKind::Developer, "[::1]:24242", "bob", "", "", "", "", true}},
        {"IPv6 direct host",
         {},
         "qorvan://bob@[::1]:7000/runMCS",
         {ConnectionMode::Direct, AuthKind::Unknown, "<test>", "bob", "", "", "[::1]:7000",
          "[::1]:60000", false}},
        {"the link's user wins over -u",
         {"-u", "carol"},
         "qorvan://dave@127.0.0.1/runDev",
         {ConnectionMode::Lobby, AuthKind::Developer, "127.0.0.1:24242", "dave", "", "", "", "",
          true}},
        {"a link without user clears -u",
         {"-u", "carol"},
         "qorvan://127.0.0.1/runDev",
         {ConnectionMode::Lobby, AuthKind::Developer, "127.0.0.1:24242", "", "", "", "", "", true}},
        {"the link's address and game win over -l and -g",
         {"-l", "127.0.0.1:16666", "-g", "other"},
         "qorvan://bob@127.0.0.1/runDev?Game=g",
         {ConnectionMode::Lobby, AuthKind::Developer, "127.0.0.1:24242", "bob", "g", "", "", "",
          true}},
    };
    for (const LaunchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session per case keeps one case's settings from leaking into the next.
        RecordingSession session(factory, journal);
        std::vector<std::string> arguments = c.options;
        arguments.push_back(c.link);
        // The link is passed both as the last argument and parsed as a WebUri.
        ParseLaunchArguments(session, arguments, WebUri(c.link));
        const Expected& e = c.expected;
        EXPECT_EQ(session.settings.connectionMode, e.mode);
        EXPECT_EQ(session.settings.authKind, e.auth);
        EXPECT_EQ(session.settings.lobbyAddress, e.lobbyAddress);
        EXPECT_EQ(session.settings.userName, e.userName);
        EXPECT_EQ(session.settings.gameId, e.gameId);
        EXPECT_EQ(session.settings.token, e.token);
        EXPECT_EQ(session.settings.gameAddress, e.gameAddress);
        EXPECT_EQ(session.settings.renderAddress, e.renderAddress);
        EXPECT_EQ(session.Lobby().IsThreadRunning(), e.lobbyThread);
        // Direct mode forces the JPEG decoder whatever the options chose.
        if (e.mode == ConnectionMode::Direct) {
            EXPECT_EQ(session.GetFrameDecoder().GetDecoderKind(), DecoderKind::JPGD);
        }
    }
}

// Port 16666 selects the launcher and returns true, while 24242 selects the lobby and returns
// false. An IPv4 host is stored in IPv4-mapped form, and an IPv6 host loses its brackets.
TEST_F(LaunchArgumentsTest, LobbyAddressOptionPicksTheModeByPort) {
    RecordingSession session(factory, journal);
    EXPECT_FALSE(SetLobbyAddress(session.settings, "127.0.0.1:24242"));
    EXPECT_EQ(session.settings.connectionMode, ConnectionMode::Lobby);
    EXPECT_EQ(session.settings.lobbyHost, "::ffff:127.0.0.1");
    EXPECT_TRUE(SetLobbyAddress(session.settings, "[::1]:16666"));
    EXPECT_EQ(session.settings.connectionMode, ConnectionMode::Launcher);
    EXPECT_EQ(session.settings.lobbyHost, "::1");
    // An address that does not resolve keeps the old host and means the lobby.
    EXPECT_FALSE(SetLobbyAddress(session.settings, "no-such-host.invalid:16666"));
    EXPECT_EQ(session.settings.connectionMode, ConnectionMode::Lobby);
    EXPECT_EQ(session.settings.lobbyHost, "::1");
}

TEST_F(LaunchArgumentsTest, OptionsThatTheLinkLeavesAlone) {
    RecordingSession session(factory, journal);
    // The lone "-" and stray "x" sit among the options, and the later options still take effect.
    // "-q" sets the time-out in milliseconds, "-tr" takes render time-out, game time-out and user
    // name, and "-sa" gives the client key.
    const std::vector<std::string> arguments = {"-",
                                                "x",
                                                "-y",
                                                "-b",
                                                "-m",
                                                "-z",
                                                "-q",
                                                "1500",
                                                "-tr",
                                                "5",
                                                "7",
                                                "erin",
                                                "-D",
                                                "H264",
                                                "-ri",
                                                "2.5d",
                                                "-sa",
                                                "secret",
                                                "qorvan://bob@10.0.0.5/runMCS"};
    // It starts false, so the true checked below can only come from the options.
    session.settings.developerShortcuts = false;
    ParseLaunchArguments(session, arguments, WebUri(arguments.back()));
    EXPECT_FALSE(session.settings.focusNotifications);
    EXPECT_TRUE(session.settings.audioMuted);
    EXPECT_TRUE(session.settings.developerShortcuts);
    EXPECT_EQ(session.settings.timeoutMs, 1500);
    EXPECT_DOUBLE_EQ(session.Render().Timer().GetTimeoutSeconds(), 5.0);
    EXPECT_DOUBLE_EQ(session.Game().Timer().GetTimeoutSeconds(), 7.0);
    EXPECT_EQ(session.settings.userName, "bob");  // the link's user info wins over -tr's
    // "2.5d" is read as 2.5 seconds of replay delay, and no replay is started by it.
    EXPECT_FLOAT_EQ(session.settings.replayDelaySeconds, 2.5f);
    EXPECT_FALSE(session.Input().IsReplaying());
    // "secret" has 6 characters, so 58 padding characters bring the key to 64.
    EXPECT_EQ(session.settings.clientKey.View(),
              "secret" + std::string(58, ClientKey::kClientKeyPadding));
    // -D H264 chose the software decoder, then direct mode chose JPEG.
    EXPECT_EQ(session.GetFrameDecoder().GetDecoderKind(), DecoderKind::JPGD);
    // With no port in the runMCS link, the game port falls back to 55000.
    EXPECT_EQ(session.settings.gamePort, 55000);
}

TEST_F(LaunchArgumentsTest, OptionValuesAndTheirShapes) {
    // Recordings go to a scratch folder; the replay needs a valid file.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qorvan-options-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string recordPath = (folder / "rec.hbi").string();
    const std::string replayPath = (folder / "replay.hbi").string();
    // The replay file holds only the header, which is enough for "-ri" to start a replay.
    std::ofstream(replayPath, std::ios::binary).write("HXRI\x01\0\0\0", 8);

    struct Case {
        std::vector<std::string> options;
        std::string userName;
        double renderTimeout;
        double gameTimeout;
        bool recording;
        bool replay;
        DecoderKind decoder;
    };
    // The untouched defaults are 10 s for both time-outs and the H264 decoder. "-tg" takes a game
    // time-out and a user, "-t" and "-TX" take a user, "-di" and "-ci" start recording to a path,
    // "-c" picks a decoder, and "-rx" and "-sk" take no value.
    const Case cases[] = {
        {{"-tg", "7", "erin"}, "erin", 10.0, 7.0, false, false, DecoderKind::H264},
        {{"-t", "tom"}, "tom", 10.0, 10.0, false, false, DecoderKind::H264},
        {{"-TX", "tom"}, "tom", 10.0, 10.0, false, false, DecoderKind::H264},
        {{"-di", recordPath}, "", 10.0, 10.0, true, false, DecoderKind::H264},
        {{"-ci", recordPath}, "", 10.0, 10.0, true, false, DecoderKind::H264},
        {{"-c", "STBI"}, "", 10.0, 10.0, false, false, DecoderKind::STBI},
        {{"-ri", replayPath}, "", 10.0, 10.0, false, true, DecoderKind::H264},
        {{"-rx", "-u", "ann"}, "ann", 10.0, 10.0, false, false, DecoderKind::H264},
        {{"-sk", "-u", "ann"}, "ann", 10.0, 10.0, false, false, DecoderKind::H264},
        // Values past the end of the list: the option is ignored.
        {{"-u", "ann", "-tr", "5", "7"}, "ann", 10.0, 10.0, false, false, DecoderKind::H264},
        {{"-d"}, "", 10.0, 10.0, false, false, DecoderKind::H264},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0]);
        RecordingSession session(factory, journal);
        // The link first, so options at the end really run out of values.
        std::vector<std::string> arguments = {"qorvan://127.0.0.1/runDev"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        WebUri uri("qorvan://127.0.0.1/runDev");
        // Setting the link's user to the expected name keeps it consistent with the options, since
        // the link's user wins over them.
        uri.userInfo = c.userName;
        ParseLaunchArguments(session, arguments, uri);
        EXPECT_EQ(session.settings.userName, c.userName);
        EXPECT_DOUBLE_EQ(session.Render().Timer().GetTimeoutSeconds(), c.renderTimeout);
        EXPECT_DOUBLE_EQ(session.Game().Timer().GetTimeoutSeconds(), c.gameTimeout);
        EXPECT_EQ(session.Input().IsRecording(), c.recording);
        EXPECT_EQ(session.Input().IsReplaying(), c.replay);
        EXPECT_EQ(session.GetFrameDecoder().GetDecoderKind(), c.decoder);
    }
    // Removes the recording and replay files together with the folder.
    std::filesystem::remove_all(folder);
}

// Assign keeps at most 64 characters, stops at the first NUL, and pads the rest; "ab\0cd" becomes
// "ab" followed by 62 padding characters.
TEST_F(LaunchArgumentsTest, ClientKeyIsPaddedOrCutToSixtyFourCharacters) {
    const struct {
        std::string password;
        std::string key;
    } cases[] = {
        {"", std::string(64, ClientKey::kClientKeyPadding)},
        {"abc", "abc" + std::string(61, ClientKey::kClientKeyPadding)},
        {std::string(64, 'k'), std::string(64, 'k')},
        {std::string(70, 'k'), std::string(64, 'k')},
        {std::string("ab\0cd", 5), "ab" + std::string(62, ClientKey::kClientKeyPadding)},
    };
    for (const auto& c : cases) {
        ClientKey key;
        // A default key is incomplete, and any Assign, even of an empty string, makes it complete.
        EXPECT_FALSE(key.IsComplete());
        key.Assign(c.password);
        EXPECT_EQ(key.View(), c.key);
        EXPECT_TRUE(key.IsComplete());
    }
}

TEST_F(LaunchArgumentsTest, ShownArgumentsHideThePasswordAndToken) {
    const std::vector<std::string> arguments = {"-SA", "pw", "-u", "bob",
                                                "qorvan://bob@h/run?token=abc&Game=g"};
    // The value after the upper-case "-SA" is masked, and ordinary values such as "bob" are shown
    // unchanged.
    EXPECT_EQ(RedactedArgument(arguments, 1), "***");
    EXPECT_EQ(RedactedArgument(arguments, 3), "bob");
    const std::string link = RedactedArgument(arguments, 4);
    EXPECT_THAT(link, testing::Not(HasSubstr("abc")));
    // In the link only the token's value is hidden; the other query parameters stay readable.
    EXPECT_THAT(link, HasSubstr("Game=g"));
}

// Reports errors on standard error, where a death test can see them.
class PrintingSession : public Cumora, public ISessionObserver {
public:
    // Registering itself as observer routes every reported error through OnError to standard
    // error.
    PrintingSession() { SetObserver(this); }
    ~PrintingSession() override {
        // Networking is shut down before the observer is cleared, so errors raised during shutdown
        // are still printed.
        ShutdownNetworking();
        SetObserver(nullptr);
    }
    PrintingSession(const PrintingSession&) = delete;
    PrintingSession& operator=(const PrintingSession&) = delete;

    void OnError(const Error::Client& code, const char* text) override {
        // A null text prints as "(null)", since passing null to %s is undefined.
        std::fprintf(stderr, "error %s '%s'\n", Error::ErrorName(code), text ? text : "(null)");
    }
};

TEST_F(LaunchArgumentsTest, UnknownDecoderIsReportedAndEndsTheProgram) {
    // The "threadsafe" style runs the death test in a freshly started copy of the test program,
    // which is needed once sessions may have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            PrintingSession session;
            ParseLaunchArguments(session, {"-d", "VP9"}, WebUri("qorvan://bob@127.0.0.1/runMCS"));
        },
        testing::ExitedWithCode(1), "error DecoderInvalid 'VP9'");
}

struct FatalLink {
    const char* link;
    // The message is a regular expression matched against standard error, which is why "?" and "*"
    // are escaped.
    const char* message;
};

TEST_F(LaunchArgumentsTest, FatalLinksEndWithTheirMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The scheme match is case-sensitive, and the token shows as "***" in the message. A game
    // given both in the path and in the query, or too many segments, means no action, and "Run" is
    // a wrong action. A run link needs a user and a token.
    const FatalLink cases[] = {
        {"http://bob@h/run?token=t",
         "Unknown schema 'http' for url 'http://bob@h/run\\?token=\\*\\*\\*'"},
        {"QORVAN://bob@h/runDev", "Unknown schema 'QORVAN'"},
        {"qorvan:/run", "Missing host in url"},
        {"qorvan://bob@h/run/g1?Game=g2&token=t", "Missing action in url"},
        {"qorvan://bob@h/a/b/c", "Missing action in url"},
        {"qorvan://bob@h/Run?token=t", "Missing or wrong action from url"},
        {"qorvan://h/run?token=t", "Missing username in url"},
        {"qorvan://bob@h/run", "Missing parameter token in url 'qorvan://bob@h/run'"},
    };
    for (const FatalLink& c : cases) {
        SCOPED_TRACE(c.link);
        // ApplyLaunchUri is called directly, without option parsing, and these failures end with
        // exit code 255 rather than 1.
        EXPECT_EXIT(
            {
                RecordingSession session(factory, journal);
                ApplyLaunchUri(session, WebUri(c.link));
            },
            testing::ExitedWithCode(255), c.message);
    }
}

}  // namespace
}  // namespace hexar
