// The client against a reference host that misbehaves on purpose (--fault):
// servers that break off, stall or announce absurd lengths, a lobby that
// answers late or elsewhere, a host that dies. Every run must end in the
// error the session reports for it, on its own and in time, with exit code 0,
// no crash report and (in the sanitizer build) no leak.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "child_process.h"
#include "client_run.h"
#include "loopback_peer.h"
#include "pulse_test_server.h"
#include "reference_host.h"

namespace hexar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testing_support::ChildProcess;
using testing_support::ReadTextFile;
using testing_support::WaitFor;
using Clock = std::chrono::steady_clock;

enum class Link { Lobby, Launcher };

class FaultEndToEndTest : public testing::Test {
protected:
    void SetUp() override { folder_ = testing_support::FreshTestFolder("fault"); }
    void TearDown() override {
        client_.reset();
        host_.reset();
        if (!HasFailure()) {
            fs::remove_all(folder_);
        }
    }

    // Starts the host with `options` on a fresh port range and waits until
    // its lobby answers.
    void StartHost(std::vector<std::string> options) {
        host_.reset();
        portBase_ = testing_support::FreeLoopbackPortRange(4);
        ASSERT_NE(portBase_, 0);
        host_ = std::make_unique<testing_support::ReferenceHost>(folder_, portBase_,
                                                                 std::move(options));
        ASSERT_TRUE(host_->Started()) << host_->Log();
    }

    std::vector<std::string> LinkArguments(Link link) const {
        if (link == Link::Launcher) {
            return {"-sa", "demo-password",
                    "qorvan://demo@127.0.0.1:" + std::to_string(portBase_ + 3) + "/runLauncher"};
        }
        return {"qorvan://demo@localhost:" + std::to_string(portBase_) +
                "/run?token=demo-token&Game=demo"};
    }

    // Starts the client without a display, so it runs in the terminal.
    void StartClient(std::vector<std::string> arguments) {
        const auto environment = testing_support::TerminalClientEnvironment(
            folder_, folder_ / "state", folder_ / "config", folder_ / "props.json");
        clientStart_ = Clock::now();
        client_ = std::make_unique<ChildProcess>(
            ChildProcess::Options{QORVAN_CLIENT_PATH, std::move(arguments), folder_, environment,
                                  folder_ / "client.out", folder_ / "client.err"});
    }

    struct ClientEnd {
        int exitCode = -1;  // -1: it did not end by itself within the limit
        double seconds = 0;
    };

    // Waits for the client to end by itself; one still running after
    // `limit` is stopped and reported as not having ended.
    ClientEnd WaitForClient(std::chrono::seconds limit) {
        ClientEnd end;
        const std::optional<int> code =
            client_->Wait(std::chrono::duration_cast<std::chrono::milliseconds>(
                limit - (Clock::now() - clientStart_)));
        end.seconds = std::chrono::duration<double>(Clock::now() - clientStart_).count();
        if (code) {
            end.exitCode = *code;
        } else {
            client_->Stop();
        }
        return end;
    }

    // What every faulty run must show: the report on the terminal and in
    // the log, exit code 3 (an error ended it), an end within the limit, no
    // crash report.
    void ExpectReportedEnd(const ClientEnd& end, const std::string& errorName,
                           const std::string& message, double limitSeconds) {
        const std::string errors = client_->Errors();
        EXPECT_EQ(end.exitCode, 3) << errors;
        EXPECT_LT(end.seconds, limitSeconds) << "the client did not end by itself in time";
        EXPECT_THAT(errors, HasSubstr("qorvan-client: " + message));
        EXPECT_THAT(ClientLog(), HasSubstr("::" + errorName + "::" + message));
        EXPECT_THAT(CrashReports(), testing::IsEmpty());
        EXPECT_THAT(errors, Not(HasSubstr("LeakSanitizer")));
        EXPECT_THAT(errors, Not(HasSubstr("runtime error")));
    }

    std::string HostLog() const { return ReadTextFile(folder_ / "host.err"); }
    std::string ClientLog() const {
        return ReadTextFile(folder_ / "state" / "qorvan-client" / "Client.info.log");
    }
    std::vector<std::string> CrashReports() const {
        std::vector<std::string> found;
        std::error_code error;
        for (const auto& entry :
             fs::directory_iterator(folder_ / "state" / "qorvan-client", error)) {
            if (entry.path().extension() == ".crash") {
                found.push_back(entry.path().filename().string());
            }
        }
        return found;
    }

    // The host's process id: our child running the host program.
    pid_t HostPid() const {
        const fs::path program = fs::canonical(QORVAN_HOST_PATH);
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::error_code error;
            if (fs::read_symlink(entry.path() / "exe", error) != program || error) {
                continue;
            }
            // The parent is the fourth field of stat, after "(comm)".
            const std::string stat = ReadTextFile(entry.path() / "stat");
            const size_t afterName = stat.rfind(')');
            int parent = 0;
            char state = 0;
            if (afterName != std::string::npos &&
                std::sscanf(stat.c_str() + afterName + 1, " %c %d", &state, &parent) == 2 &&
                parent == getpid()) {
                return pid_t(std::stoi(name));
            }
        }
        return -1;
    }

    fs::path folder_;
    uint16_t portBase_ = 0;
    std::unique_ptr<testing_support::ReferenceHost> host_;
    std::unique_ptr<ChildProcess> client_;
    Clock::time_point clientStart_;
};

struct FaultScenario {
    const char* name;
    std::vector<std::string> hostOptions;
    Link link;
    const char* errorName;
    const char* message;
    double limitSeconds;        // start-up, the fault, the time-out it needs, and a margin
    const char* clientLogLine;  // a line the client logged about the fault; may be empty
};

// The faults each ending the session with a report. The lobby's and the
// launcher's are met before any stream; the streaming faults strike a
// second into the session.
const FaultScenario kScenarios[] = {
    {"render server closes mid-frame",
     {"--fault", "render-close-mid-frame"},
     Link::Lobby,
     "Renderer_Connection_Lost",
     "Connection to Renderer was lost.",
     12,
     "Video socket closed"},
    {"render server announces 2^31 bytes",
     {"--fault", "render-huge-length"},
     Link::Lobby,
     "BadData_Video",
     "Invalid data received from Renderer.",
     12,
     "Video frame of 2147483648 bytes is beyond the"},
    {"game server stalls past the time-out",
     {"--fault", "game-stall", "--timeout", "2"},
     Link::Lobby,
     "Game_Connection_Lost",
     "Connection to Game server was lost.",
     14,
     "Game socket timed out"},
    {"game server announces 16 MiB of audio and closes",
     {"--fault", "game-huge-length"},
     Link::Lobby,
     "Game_Connection_Lost",
     "Connection to Game server was lost.",
     12,
     "Game socket closed"},
    {"lobby answers after the time-out",
     {"--fault", "lobby-slow", "--query-timeout", "1"},
     Link::Lobby,
     "Lobby_Connection_Lost",
     "Connection to Lobby was lost.",
     12,
     "Timeout was reached"},
    {"lobby redirects to another host",
     {"--fault", "lobby-redirect"},
     Link::Lobby,
     "Lobby_Connection_Lost",
     "Connection to Lobby was lost.",
     12,
     "not followed"},
    {"launcher cuts its answer short and closes",
     {"--fault", "launcher-truncated"},
     Link::Launcher,
     "Lobby_Connection_Lost",
     "Connection to Lobby was lost.",
     12,
     "Lost connection to launcher."},
    {"launcher announces 2^31 bytes",
     {"--fault", "launcher-huge-length"},
     Link::Launcher,
     "Lobby_Connection_Lost",
     "Connection to Lobby was lost.",
     12,
     "Launcher frame of 2147483648 bytes refused."},
};

TEST_F(FaultEndToEndTest, EveryFaultEndsInItsReport) {
    // With a sound server the client decodes the audio it receives, as on a
    // desktop; without one it reads and drops it, and the faults still apply.
    testing_support::PulseTestServer pulse(48000);
    for (const FaultScenario& scenario : kScenarios) {
        SCOPED_TRACE(scenario.name);
        StartHost(scenario.hostOptions);
        if (HasFatalFailure()) {
            return;
        }
        StartClient(LinkArguments(scenario.link));
        const ClientEnd end = WaitForClient(20s);
        ExpectReportedEnd(end, scenario.errorName, scenario.message, scenario.limitSeconds);
        EXPECT_THAT(ClientLog(), HasSubstr(scenario.clientLogLine));
        // The fault happened as configured.
        EXPECT_THAT(HostLog(), HasSubstr("as configured"));
        if (HasFailure()) {
            ADD_FAILURE() << "client:\n" << client_->Errors() << "\nhost:\n" << HostLog();
        }
        client_.reset();
        host_.reset();
        fs::remove_all(folder_ / "state");
    }
}

TEST_F(FaultEndToEndTest, RedirectIsNotFollowed) {
    // The redirect points at the launcher link's port on 127.0.0.1; a client
    // following it would show up there.
    StartHost({"--fault", "lobby-redirect"});
    StartClient(LinkArguments(Link::Lobby));
    const ClientEnd end = WaitForClient(20s);
    ExpectReportedEnd(end, "Lobby_Connection_Lost", "Connection to Lobby was lost.", 12);
    EXPECT_THAT(HostLog(), HasSubstr("redirecting a request to https://127.0.0.1:" +
                                     std::to_string(portBase_ + 3)));
    EXPECT_THAT(HostLog(), Not(HasSubstr("Launcher link: [")));
    // The redirect's page is not read as the lobby's answer.
    EXPECT_THAT(client_->Errors(), Not(HasSubstr("Invalid data received from Lobby.")));
}

TEST_F(FaultEndToEndTest, HostKilledWhileStreaming) {
    StartHost({});
    StartClient(LinkArguments(Link::Lobby));
    ASSERT_TRUE(
        WaitFor([&] { return client_->Output().find("Game started.") != std::string::npos; }, 15s))
        << client_->Errors();
    // Frames are arriving and queued for decoding when the host dies.
    std::this_thread::sleep_for(1s);
    const pid_t host = HostPid();
    ASSERT_GT(host, 0);
    ASSERT_EQ(kill(host, SIGKILL), 0);
    const auto killedAt = Clock::now();
    const ClientEnd end = WaitForClient(30s);
    const std::string errors = client_->Errors();
    // Whichever connection notices first is reported.
    const bool game = errors.find("Connection to Game server was lost.") != std::string::npos;
    const bool render = errors.find("Connection to Renderer was lost.") != std::string::npos;
    EXPECT_TRUE(game || render) << errors;
    ExpectReportedEnd(
        end, game ? "Game_Connection_Lost" : "Renderer_Connection_Lost",
        game ? "Connection to Game server was lost." : "Connection to Renderer was lost.", 30);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - killedAt).count(), 8.0);
}

// Mean power of interleaved samples.
double Power(const std::vector<float>& samples) {
    double sum = 0;
    for (const float sample : samples) {
        sum += double(sample) * sample;
    }
    return samples.empty() ? 0 : sum / double(samples.size());
}

TEST_F(FaultEndToEndTest, CorruptAudioPagesDoNotEndTheSession) {
    testing_support::PulseTestServer pulse(48000);
    if (!pulse.Ready()) {
        GTEST_SKIP() << "No PulseAudio daemon: " << pulse.Log();
    }
    StartHost({"--fault", "audio-corrupt-page"});
    std::vector<std::string> arguments = {"-q", "6000"};
    const std::vector<std::string> link = LinkArguments(Link::Lobby);
    arguments.insert(arguments.end(), link.begin(), link.end());
    StartClient(arguments);
    ASSERT_TRUE(
        WaitFor([&] { return client_->Output().find("Game started.") != std::string::npos; }, 15s))
        << client_->Errors();
    ASSERT_TRUE(WaitFor(
        [&] { return HostLog().find("scrambling the next two audio pages") != std::string::npos; },
        5s));
    // The scrambled pages went out; what plays from now on was decoded after them.
    std::this_thread::sleep_for(1s);
    pulse.StartRecording("first");
    std::this_thread::sleep_for(2s);
    const std::vector<float> played = pulse.StopRecording();
    const ClientEnd end = WaitForClient(20s);
    const std::string errors = client_->Errors();
    EXPECT_EQ(end.exitCode, 0) << errors;
    // The session went on to its time-out: no error, no lost connection.
    EXPECT_THAT(errors, Not(HasSubstr("qorvan-client: "))) << errors;
    EXPECT_THAT(client_->Output(), Not(HasSubstr("Session ended")));
    EXPECT_THAT(CrashReports(), testing::IsEmpty());
    // The soundtrack (tones of full-scale sines at 0.25 or so) kept playing.
    ASSERT_GT(played.size(), 48000u);
    EXPECT_GT(Power(played), 1e-3) << played.size() << " samples";
}

}  // namespace
}  // namespace hexar
