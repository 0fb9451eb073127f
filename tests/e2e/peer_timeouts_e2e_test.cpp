// The client program against a reference host whose lobby gives time-outs of
// 0 s, which would mean no time-out at all: the client keeps its waits
// bounded, logs the correction, and ends by itself with its report when the
// host then stalls.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

class PeerTimeoutsEndToEndTest : public testing::Test {
protected:
    void SetUp() override { folder_ = testing_support::FreshTestFolder("peer-timeouts"); }
    void TearDown() override {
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

    // The run link, in the terminal; a client still running after 30 s is
    // stopped (exit code -1).
    testing_support::ClientRun RunClient() {
        fs::remove_all(folder_ / "state");
        return testing_support::RunClientToTheEnd(
            {"qorvan://demo@localhost:" + std::to_string(portBase_) +
             "/run?token=demo-token&Game=demo"},
            folder_,
            testing_support::TerminalClientEnvironment(folder_, folder_ / "state",
                                                       folder_ / "config", folder_ / "props.json"),
            folder_, 30s);
    }

    std::string HostLog() const { return ReadTextFile(folder_ / "host.err"); }
    std::string ClientLog() const {
        return ReadTextFile(folder_ / "state" / "qorvan-client" / "Client.info.log");
    }

    fs::path folder_;
    uint16_t portBase_ = 0;
    std::unique_ptr<testing_support::ReferenceHost> host_;
};

TEST_F(PeerTimeoutsEndToEndTest, TimeOutsOfZeroStillEndTheSession) {
    const struct {
        const char* name;
        std::vector<std::string> hostOptions;
        const char* message;
        const char* correction;
        bool gameStarts;
    } cases[] = {
        {"query_timeout 0, the start answer comes 5 s late",
         {"--fault", "lobby-slow", "--query-timeout", "0"},
         "Connection to Lobby was lost.",
         "Lobby query_timeout of 0 s is outside 1-300 s; using 1 s.",
         false},
        {"TimeoutInSec 0, the game server stalls",
         {"--fault", "game-stall", "--timeout", "0"},
         "Connection to Game server was lost.",
         "Game server TimeoutInSec of 0 s is outside 1-300 s; using 1 s.",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartHost(c.hostOptions);
        if (HasFatalFailure()) {
            return;
        }
        const testing_support::ClientRun run = RunClient();
        EXPECT_EQ(run.exitCode, 3) << "the client did not end by itself\n" << run.err;
        EXPECT_THAT(run.err, HasSubstr(std::string("qorvan-client: ") + c.message));
        EXPECT_THAT(ClientLog(), HasSubstr(c.correction));
        // Announced once, although both connections and the start answer
        // each have their moment.
        size_t starts = 0;
        for (size_t at = run.out.find("Game started."); at != std::string::npos;
             at = run.out.find("Game started.", at + 1)) {
            ++starts;
        }
        EXPECT_EQ(starts, c.gameStarts ? 1u : 0u) << run.out;
        if (HasFailure()) {
            ADD_FAILURE() << "client:\n" << run.err << "\nhost:\n" << HostLog();
            return;
        }
    }
}

}  // namespace
}  // namespace hexar
