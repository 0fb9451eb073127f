/*
 * Checks ParseHostOptions, which turns qorvan-host's arguments into a ParsedCommandLine holding a
 * status, a text and HostOptions. Accepted command lines are table cases, and each carries a check
 * that runs on the options once the status is Run. Refused command lines carry a fragment of the
 * expected error, and the error must also contain the help hint. Help and version return Exit with
 * their text, and DefaultStateDirectory is checked against the environment, which SavedVariable
 * restores after the test.
 */
#include "host/host_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace qorvan::host {
namespace {

using Arguments = std::vector<std::string>;
using testing::HasSubstr;

// One accepted command line. The generator at the end of the suite turns name into the test name,
// so it must be unique and made of letters, digits and underscores. check receives the parsed
// options.
struct GoodCase {
    const char* name;
    Arguments arguments;
    std::function<void(const HostOptions&)> check;
};

class HostOptionsAccept : public testing::TestWithParam<GoodCase> {};

TEST_P(HostOptionsAccept, AndSetTheOptions) {
    // The check runs only once the status is Run. An error status stops the case and shows the
    // parser's text.
    const ParsedCommandLine parsed = ParseHostOptions(GetParam().arguments);
    ASSERT_EQ(parsed.status, ParseStatus::Run) << parsed.text;
    GetParam().check(parsed.options);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostOptionsAccept,
    testing::Values(
        GoodCase{"Defaults",
                 {},
                 [](const HostOptions& o) {
                     // Without --port-base the lobby, game and render ports are 24242 to 24244.
                     // The launcher keeps its own 16666 rather than following them.
                     EXPECT_EQ(o.lobbyPort, 24242);
                     EXPECT_EQ(o.streaming.gamePort, 24243);
                     EXPECT_EQ(o.streaming.renderPort, 24244);
                     EXPECT_EQ(o.launcherPort, 16666);
                     EXPECT_EQ(o.streaming.bindAddress, "127.0.0.1");
                     EXPECT_EQ(o.rpc.lobbyToken, "demo-token");
                     EXPECT_THAT(o.rpc.acceptedAuth, testing::ElementsAre("DEVL", "LVGM", "UNKN"));
                     EXPECT_EQ(o.rpc.user, "demo");
                     EXPECT_EQ(o.rpc.clientKey, "demo-password");
                     EXPECT_EQ(o.streaming.user, "demo");
                     EXPECT_EQ(o.streaming.clientKey, "demo-password");
                     EXPECT_EQ(o.rpc.queryTimeoutSeconds, 15);
                     EXPECT_TRUE(o.rpc.errors.empty());
                     EXPECT_FALSE(o.rpc.garbageAnswers);
                     EXPECT_TRUE(o.lobbyEnabled);
                     EXPECT_TRUE(o.launcherEnabled);
                     EXPECT_TRUE(o.certificateFile.empty());
                 }},
        // Every port follows the base once it is given, so hosts can run side by side.
        GoodCase{"PortBaseMovesEveryPort",
                 {"--port-base", "30000"},
                 [](const HostOptions& o) {
                     // The four ports are base, base+1, base+2 and base+3, so 30000 gives 30000 to
                     // 30003. The highest base, 65532, puts the launcher at 65535.
                     EXPECT_EQ(o.lobbyPort, 30000);
                     EXPECT_EQ(o.streaming.gamePort, 30001);
                     EXPECT_EQ(o.streaming.renderPort, 30002);
                     EXPECT_EQ(o.launcherPort, 30003);
                 }},
        GoodCase{"HighestPortBase",
                 {"--port-base=65532"},
                 [](const HostOptions& o) { EXPECT_EQ(o.launcherPort, 65535); }},
        GoodCase{"LauncherPortWins",
                 {"--launcher-port", "17000", "--port-base", "30000"},
                 [](const HostOptions& o) { EXPECT_EQ(o.launcherPort, 17000); }},
        GoodCase{"Ipv6Bind",
                 {"--bind", "::1"},
                 [](const HostOptions& o) { EXPECT_EQ(o.streaming.bindAddress, "::1"); }},
        GoodCase{"UserAndKeyReachBothUsers",
                 {"--user", "alice", "--key", std::string(64, 'k')},
                 [](const HostOptions& o) {
                     // --user and --key set the credentials of both the lobby and the streaming
                     // servers. A 64-character key is accepted.
                     EXPECT_EQ(o.rpc.user, "alice");
                     EXPECT_EQ(o.streaming.user, "alice");
                     EXPECT_EQ(o.rpc.clientKey, std::string(64, 'k'));
                     EXPECT_EQ(o.streaming.clientKey, std::string(64, 'k'));
                 }},
        GoodCase{"AuthKindsReplaceTheDefault",
                 {"--auth", "LVGM", "--auth", "LVGM", "--auth", "UNKN"},
                 [](const HostOptions& o) {
                     // The kinds given replace the default list entirely. The repeated LVGM is
                     // kept once, in the order first seen.
                     EXPECT_THAT(o.rpc.acceptedAuth, testing::ElementsAre("LVGM", "UNKN"));
                 }},
        GoodCase{"StreamSettings",
                 {"--size", "640x360", "--fps", "30", "--duration", "2.5", "--timeout", "0",
                  "--input-log", "/tmp/input.log", "--query-timeout", "30", "--frame-log",
                  "/tmp/frames.txt", "--clip-seconds", "2", "--input-times", "/tmp/times.txt"},
                 [](const HostOptions& o) {
                     // --size splits at the x into width and height. --timeout 0 is accepted, and
                     // --clip-seconds is accepted with the default scene source.
                     EXPECT_EQ(o.streaming.width, 640);
                     EXPECT_EQ(o.streaming.height, 360);
                     EXPECT_EQ(o.streaming.fps, 30);
                     EXPECT_DOUBLE_EQ(o.streaming.durationSeconds, 2.5);
                     EXPECT_EQ(o.streaming.timeoutSeconds, 0);
                     EXPECT_EQ(o.streaming.inputLogPath, "/tmp/input.log");
                     EXPECT_EQ(o.streaming.frameLogPath, "/tmp/frames.txt");
                     EXPECT_EQ(o.streaming.inputTimesPath, "/tmp/times.txt");
                     EXPECT_DOUBLE_EQ(o.streaming.clipSeconds, 2);
                     EXPECT_EQ(o.rpc.queryTimeoutSeconds, 30);
                 }},
        // Errors keep their order; the method option applies to the errors after it.
        GoodCase{"LobbyErrorsInOrder",
                 {"--lobby-error", "50397187:busy", "--lobby-error", "0x3050002:no game",
                  "--lobby-error", ":no code: at all", "--lobby-error-method", "status",
                  "--lobby-error", "-31903:", "--lobby-error", "0xFFFFFFFF:all bits"},
                 [](const HostOptions& o) {
                     // Codes are decimal or 0x hex. An empty code before the colon leaves the code
                     // unset, and only the first colon splits, so the message keeps any later
                     // colons.
                     ASSERT_EQ(o.rpc.errors.size(), 5u);
                     // Errors given before any --lobby-error-method use StartLobbyGame.
                     EXPECT_EQ(o.rpc.errors[0].method, "StartLobbyGame");
                     EXPECT_EQ(o.rpc.errors[0].code, 50397187);
                     EXPECT_EQ(o.rpc.errors[0].message, "busy");
                     EXPECT_EQ(o.rpc.errors[1].code, 0x3050002);
                     EXPECT_EQ(o.rpc.errors[1].message, "no game");
                     EXPECT_FALSE(o.rpc.errors[2].code.has_value());
                     EXPECT_EQ(o.rpc.errors[2].message, "no code: at all");
                     // The method applies to errors given after it, not to the three before it.
                     EXPECT_EQ(o.rpc.errors[3].method, "status");
                     EXPECT_EQ(o.rpc.errors[3].code, -31903);
                     EXPECT_EQ(o.rpc.errors[3].message, "");
                     // 0xFFFFFFFF fits in 32 bits and is stored as signed, so it reads back as -1.
                     EXPECT_EQ(o.rpc.errors[4].code, -1);
                 }},
        GoodCase{"Switches",
                 {"--lobby-garbage", "--no-launcher"},
                 [](const HostOptions& o) {
                     // Each switch changes only its own setting, and the lobby stays enabled.
                     EXPECT_TRUE(o.rpc.garbageAnswers);
                     EXPECT_FALSE(o.launcherEnabled);
                     EXPECT_TRUE(o.lobbyEnabled);
                 }},
        // Without a lobby the launcher port may be the base itself.
        GoodCase{"NoLobbyFreesItsPort",
                 {"--no-lobby", "--port-base", "30000", "--launcher-port", "30000"},
                 [](const HostOptions& o) { EXPECT_EQ(o.launcherPort, 30000); }},
        // Faults are repeatable; the streaming servers see theirs through
        // their options.
        GoodCase{
            "FaultsReachTheirServers",
            {"--fault", "game-stall", "--fault=render-close-mid-frame", "--fault", "lobby-slow",
             "--fault", "launcher-truncated", "--fault", "render-corrupt-predicted"},
            [](const HostOptions& o) {
                // The host's fault set and the copy inside the streaming options hold the same
                // faults, and the faults not listed stay off. Both the --fault x and --fault=x
                // forms are read.
                for (const HostFaults& faults : {o.faults, o.streaming.faults}) {
                    EXPECT_TRUE(faults.Has(HostFault::GameStall));
                    EXPECT_TRUE(faults.Has(HostFault::RenderCloseMidFrame));
                    EXPECT_TRUE(faults.Has(HostFault::RenderCorruptPredicted));
                    EXPECT_TRUE(faults.Has(HostFault::LobbySlow));
                    EXPECT_TRUE(faults.Has(HostFault::LauncherTruncated));
                    EXPECT_FALSE(faults.Has(HostFault::AudioCorruptPage));
                    EXPECT_FALSE(faults.Has(HostFault::LobbyRedirect));
                }
            }},
        GoodCase{"NoFaultsByDefault",
                 {},
                 [](const HostOptions& o) {
                     // Both fault sets start empty.
                     EXPECT_TRUE(o.faults.Empty());
                     EXPECT_TRUE(o.streaming.faults.Empty());
                 }},
        GoodCase{"StateDirectory",
                 {"--state-dir", "/tmp/somewhere"},
                 [](const HostOptions& o) { EXPECT_EQ(o.stateDirectory, "/tmp/somewhere"); }}),
    [](const testing::TestParamInfo<GoodCase>& info) { return info.param.name; });

// One refused command line and a fragment of its error. The table sets these limits: a port base
// from 1 to 65532, so the launcher at base+3 still fits 65535; users of 1 to 255 characters and
// keys of 1 to 64; fps from 1 to 240; even sizes, with 8x8 and 8192x4320 refused; timeouts above
// 86400 refused. A launcher port equal to the lobby, game or render port is refused unless the
// lobby is off.
struct BadCase {
    const char* name;
    Arguments arguments;
    const char* message;  // part of the error text
};

// Error codes take up to 32 bits, so decimal 4294967296 and hex 0x100000000 are refused. Two
// faults that act on one answer, frame or game stream exclude each other. Lobby and launcher
// faults need their server enabled, and the predicted-picture fault needs H.264 with --keyint
// above 1.
class HostOptionsRefuse : public testing::TestWithParam<BadCase> {};

// The specific fragment and the shared hint to run --help must both appear. For example, --fps
// without a value gives 'needs a value' plus the hint.
TEST_P(HostOptionsRefuse, WithAClearMessage) {
    const ParsedCommandLine parsed = ParseHostOptions(GetParam().arguments);
    EXPECT_EQ(parsed.status, ParseStatus::Error);
    EXPECT_THAT(parsed.text, HasSubstr(GetParam().message));
    EXPECT_THAT(parsed.text, HasSubstr("Try 'qorvan-host --help'."));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostOptionsRefuse,
    testing::Values(
        BadCase{"UnknownOption", {"--colour"}, "unknown option '--colour'"},
        BadCase{"MissingValue", {"--fps"}, "--fps: needs a value"},
        BadCase{"FlagWithValue", {"--no-lobby=yes"}, "--no-lobby: takes no value"},
        BadCase{"PortBaseZero", {"--port-base", "0"}, "--port-base: '0' is not a whole number"},
        BadCase{"PortBaseTooHigh", {"--port-base", "65533"}, "from 1 to 65532"},
        BadCase{"PortBaseNotANumber", {"--port-base", "24242x"}, "'24242x'"},
        BadCase{"PortBaseNegative", {"--port-base", "-5"}, "'-5'"},
        BadCase{"LauncherPortTooHigh", {"--launcher-port", "65536"}, "--launcher-port"},
        BadCase{"LauncherPortClash",
                {"--port-base", "30000", "--launcher-port", "30002"},
                "already the lobby, game or render port"},
        BadCase{"LauncherPortOnLobby",
                {"--port-base", "30000", "--launcher-port", "30000"},
                "already the lobby, game or render port"},
        BadCase{"BindHostName", {"--bind", "localhost"}, "not a numeric IPv4 or IPv6 address"},
        BadCase{"BindGarbage", {"--bind", "127.0.0.256"}, "not a numeric"},
        BadCase{"UnknownAuthKind", {"--auth", "ROOT"}, "not DEVL, LVGM, UNKN or any"},
        BadCase{"EmptyToken", {"--lobby-token", ""}, "--lobby-token: must be 1 to"},
        BadCase{"LongUser", {"--user", std::string(256, 'u')}, "--user: must be 1 to 255"},
        BadCase{"LongKey", {"--key", std::string(65, 'k')}, "--key: must be 1 to 64"},
        BadCase{"SizeWithoutX", {"--size", "1280"}, "is not WIDTHxHEIGHT"},
        BadCase{"SizeOdd", {"--size", "641x360"}, "even numbers"},
        BadCase{"SizeTooSmall", {"--size", "8x8"}, "is not WIDTHxHEIGHT"},
        BadCase{"SizeTooLarge", {"--size", "8192x4320"}, "is not WIDTHxHEIGHT"},
        BadCase{"SizeTrailing", {"--size", "640x360p"}, "is not WIDTHxHEIGHT"},
        BadCase{"FpsZero", {"--fps", "0"}, "from 1 to 240"},
        BadCase{"FpsTooHigh", {"--fps", "241"}, "from 1 to 240"},
        BadCase{"DurationNegative", {"--duration", "-1"}, "not a number of seconds"},
        BadCase{"DurationNotANumber", {"--duration", "nan"}, "not a number of seconds"},
        BadCase{"ClipTooLong", {"--clip-seconds", "61"}, "not a number of seconds"},
        BadCase{"DurationTrailing", {"--duration", "3s"}, "not a number of seconds"},
        BadCase{"TimeoutTooHigh", {"--timeout", "86401"}, "--timeout"},
        BadCase{"QueryTimeoutNegative", {"--query-timeout", "-1"}, "--query-timeout"},
        BadCase{"ErrorWithoutColon", {"--lobby-error", "50397187"}, "is not CODE:MESSAGE"},
        BadCase{"ErrorCodeNotANumber", {"--lobby-error", "busy:busy"}, "not a 32-bit error code"},
        BadCase{"ErrorCodeTooLarge", {"--lobby-error", "4294967296:x"}, "not a 32-bit error code"},
        BadCase{"ErrorHexTooLarge", {"--lobby-error", "0x100000000:x"}, "hexadecimal"},
        BadCase{"UnknownErrorMethod", {"--lobby-error-method", "Login"}, "is not StartLobbyGame"},
        BadCase{"CertWithoutKey", {"--cert", "/etc/hostname"}, "--cert and --cert-key go together"},
        BadCase{"UnreadableCert",
                {"--cert", "/nonexistent.pem", "--cert-key", "/etc/hostname"},
                "cannot read '/nonexistent.pem'"},
        BadCase{"UnknownFault", {"--fault", "crash"}, "'crash' is not a fault; --help lists them"},
        BadCase{"LobbyFaultWithoutLobby",
                {"--no-lobby", "--fault", "lobby-redirect"},
                "the lobby's faults need the lobby"},
        BadCase{"LauncherFaultWithoutLauncher",
                {"--no-launcher", "--fault", "launcher-huge-length"},
                "the launcher link's faults need the launcher link"},
        BadCase{"TwoFaultsOfOneAnswer",
                {"--fault", "launcher-truncated", "--fault", "launcher-huge-length"},
                "give one"},
        BadCase{"TwoFaultsOfOneFrame",
                {"--fault", "render-huge-length", "--fault", "render-close-mid-frame"},
                "give one"},
        BadCase{"TwoFaultsOfOneGameStream",
                {"--fault", "game-huge-length", "--fault", "game-stall"},
                "give one"},
        // Without P pictures the damage would silently never happen.
        BadCase{"PredictedPictureFaultWithJpeg",
                {"--fault", "render-corrupt-predicted", "--video", "jpeg"},
                "render-corrupt-predicted damages an H.264 P picture"},
        BadCase{"PredictedPictureFaultWithIntraOnly",
                {"--keyint", "1", "--fault", "render-corrupt-predicted"},
                "with --keyint above 1"},
        BadCase{"NothingToServe", {"--no-lobby", "--no-launcher"}, "no client could start"}),
    [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

TEST(HostOptions, HelpDocumentsEveryOption) {
    // --help ends parsing with Exit even when a valid option comes before it and an unknown one
    // follows.
    const ParsedCommandLine parsed = ParseHostOptions({"--fps", "30", "--help", "--colour"});
    ASSERT_EQ(parsed.status, ParseStatus::Exit);
    // The trailing spaces in '--lobby-error ' and '--cert ' stop those entries from being
    // satisfied by --lobby-error-method and --cert-key.
    for (const char* option :
         {"--port-base",    "--launcher-port", "--bind",      "--no-lobby",
          "--no-launcher",  "--lobby-token",   "--auth",      "--user",
          "--key",          "--query-timeout", "--timeout",   "--lobby-error-method",
          "--lobby-error ", "--lobby-garbage", "--size",      "--fps",
          "--duration",     "--input-log",     "--state-dir", "--cert ",
          "--cert-key",     "--help",          "--version",   "--fault"}) {
        EXPECT_THAT(parsed.text, HasSubstr(option));
    }
    // Each fault name from HostFaultNames must appear on a line of its own, indented by four
    // spaces.
    for (const HostFaultName& fault : HostFaultNames()) {
        EXPECT_THAT(parsed.text, HasSubstr("    " + std::string(fault.name) + "\n"));
    }
}

TEST(HostOptions, VersionPrintsTheProgramVersion) {
    const ParsedCommandLine parsed = ParseHostOptions({"--version"});
    ASSERT_EQ(parsed.status, ParseStatus::Exit);
    // QORVAN_VERSION is joined to the surrounding literals by string-literal concatenation, so it
    // must expand to a string literal.
    EXPECT_EQ(parsed.text, "qorvan-host " QORVAN_VERSION "\n");
}

// Restores an environment variable when the test ends.
class SavedVariable {
public:
    // Remembers whether the variable was set and what its value was. Only the name pointer is
    // kept, so the name must outlive the object, as a literal does.
    explicit SavedVariable(const char* name) : name_(name) {
        if (const char* value = getenv(name)) {
            saved_ = value;
            had_ = true;
        }
    }
    // Puts the saved value back, or unsets the variable if it was absent at construction, whatever
    // the test did in between.
    ~SavedVariable() {
        if (had_) {
            setenv(name_, saved_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::string saved_;
    bool had_ = false;
};

TEST(HostOptions, StateDirectoryFollowsXdgThenHome) {
    // Both variables are saved before any change. Destruction in reverse order restores HOME
    // first, then XDG_STATE_HOME.
    const SavedVariable state("XDG_STATE_HOME");
    const SavedVariable home("HOME");
    setenv("XDG_STATE_HOME", "/var/state", 1);
    setenv("HOME", "/home/tester", 1);
    // An absolute XDG_STATE_HOME is used directly, with qorvan-host appended.
    EXPECT_EQ(DefaultStateDirectory(), "/var/state/qorvan-host");
    setenv("XDG_STATE_HOME", "relative", 1);
    // A relative XDG_STATE_HOME is ignored, and the result falls back to HOME/.local/state.
    EXPECT_EQ(DefaultStateDirectory(), "/home/tester/.local/state/qorvan-host");
    unsetenv("XDG_STATE_HOME");
    unsetenv("HOME");
    // With neither variable set there is no directory, so the result is empty.
    EXPECT_EQ(DefaultStateDirectory(), "");
}

}  // namespace
}  // namespace qorvan::host
