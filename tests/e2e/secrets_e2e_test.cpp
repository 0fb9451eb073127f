// The secrets of a session — the client key, the lobby token of a link, the
// stream tokens the lobby hands out and the digests made from the key — must
// not reach any file the client leaves behind: logs, crash reports, saved
// settings, nor its terminal output. The host's servers run in this process,
// so the test knows every token they issue in full.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "child_process.h"
#include "client_run.h"
#include "host/launcher_server.h"
#include "host/lobby_server.h"
#include "host/rpc_answers.h"
#include "host/streaming_servers.h"
#include "host/test_certificates.h"
#include "protocol/client_key.h"
#include "protocol/simple_auth.h"

namespace hexar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing_support::ChildProcess;
using testing_support::ReadTextFile;

constexpr char kUser[] = "secrets-user";
constexpr char kClientKey[] = "Kq7-client-key-4d1e9";
constexpr char kLobbyToken[] = "Lt9-lobby-token-88c2f";

struct Secret {
    std::string name;
    std::string text;
};

std::string PaddedClientKey() {
    ClientKey key;
    key.Assign(kClientKey);
    return std::string(key.View());
}

// The host's lobby, launcher link, game and render servers with a known
// user, key and lobby token; every stream token they hand out is kept.
class InProcessHost {
public:
    explicit InProcessHost(const fs::path& stateDirectory) {
        streaming_.user = kUser;
        streaming_.clientKey = kClientKey;
        // The client is told to decode JPEG pictures (-c jpgd), which are
        // cheap to make.
        streaming_.video = qorvan::host::VideoFormat::Jpeg;
        game_ = std::make_unique<qorvan::host::GameServer>(streaming_);
        render_ = std::make_unique<qorvan::host::RenderServer>(streaming_);
        qorvan::host::RpcSettings rpc;
        rpc.user = kUser;
        rpc.clientKey = kClientKey;
        rpc.lobbyToken = kLobbyToken;
        responder_ = std::make_unique<qorvan::host::RpcResponder>(rpc, [this] { return Grant(); });
        qorvan::host::TestCertificateFiles files;
        started_ = qorvan::host::EnsureTestCertificates(stateDirectory.string(), &files, &error_) !=
                       qorvan::host::CertificateResult::Failed &&
                   game_->Start() && render_->Start();
        caFile_ = files.caCertificate;
        if (!started_) {
            return;
        }
        lobby_ = std::make_unique<qorvan::host::LobbyServer>(
            *responder_, qorvan::host::LobbyServerSettings{"127.0.0.1", 0, files.serverCertificate,
                                                           files.serverKey, 0, ""});
        launcher_ = std::make_unique<qorvan::host::LauncherServer>(
            *responder_, qorvan::host::LauncherServerSettings{"127.0.0.1", 0, {}});
        started_ = lobby_->Start(&error_) && launcher_->Start(&error_);
    }
    ~InProcessHost() {
        if (launcher_) {
            launcher_->Stop();
        }
        if (lobby_) {
            lobby_->Stop();
        }
        render_->Stop();
        game_->Stop();
    }

    bool Started() const { return started_; }
    const std::string& Error() const { return error_; }
    const std::string& CaFile() const { return caFile_; }
    uint16_t LobbyPort() const { return lobby_->Port(); }
    uint16_t LauncherPort() const { return launcher_->Port(); }
    uint16_t GamePort() const { return game_->Port(); }
    uint16_t RenderPort() const { return render_->Port(); }

    std::vector<std::string> IssuedTokens() const {
        std::lock_guard lock(mutex_);
        return issued_;
    }

private:
    qorvan::host::StartGrant Grant() {
        qorvan::host::StartGrant grant;
        grant.game = {"127.0.0.1", game_->Port(), game_->IssueToken(), 10};
        grant.video = {"127.0.0.1", render_->Port(), render_->IssueToken(), 10};
        std::lock_guard lock(mutex_);
        issued_.push_back(grant.game.token);
        issued_.push_back(grant.video.token);
        return grant;
    }

    qorvan::host::StreamingOptions streaming_;
    std::unique_ptr<qorvan::host::GameServer> game_;
    std::unique_ptr<qorvan::host::RenderServer> render_;
    std::unique_ptr<qorvan::host::RpcResponder> responder_;
    std::unique_ptr<qorvan::host::LobbyServer> lobby_;
    std::unique_ptr<qorvan::host::LauncherServer> launcher_;
    bool started_ = false;
    std::string error_;
    std::string caFile_;
    mutable std::mutex mutex_;
    std::vector<std::string> issued_;
};

class SecretsEndToEndTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = testing_support::FreshTestFolder("secrets");
        host_ = std::make_unique<InProcessHost>(folder_ / "host");
        ASSERT_TRUE(host_->Started()) << host_->Error();
        std::ofstream(folder_ / "props.json")
            << R"({"Cloud":{"Lobby":{"CaFile":")" << host_->CaFile() << R"("}}})";
    }
    void TearDown() override {
        host_.reset();
        if (!HasFailure()) {
            fs::remove_all(folder_);
        }
    }

    using ClientRun = testing_support::ClientRun;

    // Runs the client to its end (at most 30 s) in the terminal, with `home`
    // as its HOME and the XDG folders inside it.
    ClientRun RunClient(const fs::path& home, std::vector<std::string> arguments) {
        fs::create_directories(home);
        return testing_support::RunClientToTheEnd(
            std::move(arguments), home,
            testing_support::TerminalClientEnvironment(home, home / ".local" / "state",
                                                       home / ".config", folder_ / "props.json"),
            folder_, 30s);
    }

    // Every secret the host knows of so far, in the forms that could leak.
    std::vector<Secret> Secrets() const {
        const std::string padded = PaddedClientKey();
        std::vector<Secret> secrets = {
            {"client key", kClientKey},
            {"padded client key", padded},
            {"lobby token", kLobbyToken},
        };
        for (const std::string_view label :
             {auth_labels::kGameConnection, auth_labels::kRenderConnection,
              auth_labels::kLauncherStart}) {
            secrets.push_back({std::string(label) + " digest",
                               std::string(GameSimpleAuth(kUser, label, padded).StreamToken())});
        }
        for (const std::string& token : host_->IssuedTokens()) {
            secrets.push_back({"stream token", token});
        }
        return secrets;
    }

    // "<file>: <secret name>" for each secret found in a file under `home`
    // or in the run's terminal output.
    std::vector<std::string> Findings(const fs::path& home, const ClientRun& run) const {
        std::vector<std::pair<std::string, std::string>> texts = {{"standard output", run.out},
                                                                  {"standard error", run.err}};
        for (const auto& entry : fs::recursive_directory_iterator(home)) {
            if (entry.is_regular_file()) {
                texts.emplace_back(entry.path().string(), ReadTextFile(entry.path()));
            }
        }
        std::vector<std::string> findings;
        for (const auto& [where, text] : texts) {
            for (const Secret& secret : Secrets()) {
                if (text.find(secret.text) != std::string::npos) {
                    findings.push_back(where + ": " + secret.name);
                }
            }
        }
        return findings;
    }

    static bool HasCrashReport(const fs::path& home) {
        const fs::path state = home / ".local" / "state" / "qorvan-client";
        if (!fs::exists(state)) {
            return false;
        }
        for (const auto& entry : fs::directory_iterator(state)) {
            if (entry.path().extension() == ".crash") {
                return true;
            }
        }
        return false;
    }

    fs::path folder_;
    std::unique_ptr<InProcessHost> host_;
};

TEST_F(SecretsEndToEndTest, SessionsLeaveNoSecretBehind) {
    const std::string lobby = "localhost:" + std::to_string(host_->LobbyPort());
    const std::string launcher = "127.0.0.1:" + std::to_string(host_->LauncherPort());
    const std::string game = "127.0.0.1:" + std::to_string(host_->GamePort());
    const std::string video = std::to_string(host_->RenderPort());
    const struct {
        const char* name;
        std::vector<std::string> arguments;
    } cases[] = {
        {"run link",
         {"-c", "jpgd", "-q", "2500",
          "qorvan://" + std::string(kUser) + "@" + lobby + "/run?token=" + kLobbyToken +
              "&Game=demo"}},
        {"launcher link",
         {"-c", "jpgd", "-q", "2500", "-sa", kClientKey,
          "qorvan://" + std::string(kUser) + "@" + launcher + "/runLauncher?Game=demo"}},
        {"direct link",
         {"-c", "jpgd", "-q", "2500", "-sa", kClientKey,
          "qorvan://" + std::string(kUser) + "@" + game + "/runMCS?VideoPort=" + video}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path home = folder_ / c.name;
        const size_t tokensBefore = host_->IssuedTokens().size();
        const ClientRun run = RunClient(home, c.arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // The session really ran, so every secret was used.
        EXPECT_THAT(run.out, HasSubstr("Game started.")) << run.err;
        if (std::string(c.name) != "direct link") {
            EXPECT_EQ(host_->IssuedTokens().size(), tokensBefore + 2);
        }
        EXPECT_THAT(Findings(home, run), testing::IsEmpty());
    }
}

TEST_F(SecretsEndToEndTest, RefusedLinksLeaveNoSecretBehind) {
    // Links the client ends on with a FATAL line, each quoting the link that
    // carries the token. A typo is no crash: no crash report either.
    const struct {
        const char* name;
        std::string link;
    } cases[] = {
        {"no user name", "qorvan://127.0.0.1:1/run?token=" + std::string(kLobbyToken) + "&Game=g"},
        {"unparsable link", "qorvan://a b/run?token=" + std::string(kLobbyToken) + "&Game=g"},
        {"unknown action",
         "qorvan://" + std::string(kUser) + "@127.0.0.1/fly?token=" + std::string(kLobbyToken)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path home = folder_ / c.name;
        const ClientRun run = RunClient(home, {"-c", "jpgd", "-sa", kClientKey, c.link});
        EXPECT_EQ(run.exitCode, 255) << run.err;
        EXPECT_FALSE(HasCrashReport(home));
        EXPECT_THAT(Findings(home, run), testing::IsEmpty());
    }
}

}  // namespace
}  // namespace hexar
