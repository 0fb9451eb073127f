#include "host/launcher_server.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "foundation/json.h"
#include "host/rpc_answers.h"
#include "host/streaming_servers.h"
#include "protocol/client_key.h"
#include "session/rpc_envelope.h"
#include "protocol/simple_auth.h"
#include "protocol/wire_messages.h"

namespace qorvan::host {
namespace {

using hexar::json::Value;
using testing::HasSubstr;
using namespace std::chrono_literals;

// The client's end of the launcher link: blocking reads with a time limit.
class LinkClient {
public:
    explicit LinkClient(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~LinkClient() { close(fd_); }
    bool Connected() const { return connected_; }

    bool SendRaw(const std::string& bytes) {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    static std::string Frame(const std::string& text) {
        std::string frame(4, '\0');
        hexar::PutU32(reinterpret_cast<uint8_t*>(frame.data()), uint32_t(text.size()));
        return frame + text;
    }
    bool SendFrame(const std::string& text) { return SendRaw(Frame(text)); }

    // One answer frame's text, or nothing when none comes in time.
    std::optional<std::string> ReadFrame(std::chrono::milliseconds timeout = 5s) {
        std::string prefix;
        if (!Read(4, timeout, &prefix)) {
            return std::nullopt;
        }
        std::string text;
        if (!Read(hexar::GetU32(reinterpret_cast<const uint8_t*>(prefix.data())), timeout, &text)) {
            return std::nullopt;
        }
        return text;
    }

    // The host closed the connection (without sending anything first).
    bool ClosedByPeer(std::chrono::milliseconds timeout = 5s) {
        pollfd entry{fd_, POLLIN, 0};
        if (poll(&entry, 1, int(timeout.count())) != 1) {
            return false;
        }
        char byte;
        return recv(fd_, &byte, 1, 0) <= 0;
    }

private:
    bool Read(size_t size, std::chrono::milliseconds timeout, std::string* out) {
        out->assign(size, '\0');
        size_t done = 0;
        while (done < size) {
            pollfd entry{fd_, POLLIN, 0};
            if (poll(&entry, 1, int(timeout.count())) != 1) {
                return false;
            }
            const ssize_t n = recv(fd_, out->data() + done, size - done, 0);
            if (n <= 0) {
                return false;
            }
            done += size_t(n);
        }
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
};

// The client's StartLauncherGame parameters.
class LauncherParams final : public hexar::JsonWrapper {
public:
    LauncherParams(std::string name, std::string auth) : name_(name), auth_(auth) {}
    void ToJson(hexar::json::Complex& out) const override {
        hexar::json::SetStringMember(out, "GameId", "");
        hexar::json::SetStringMember(out, "RendererId", "");
        hexar::json::SetStringMember(out, "GameRendererId", "demo");
        hexar::json::SetStringMember(out, "Name", name_);
        hexar::json::SetStringMember(out, "Version", "0.1.0");
        hexar::json::SetStringMember(out, "Auth", auth_);
    }
    void FromJson(const hexar::json::Complex&) override {}

private:
    std::string name_;
    std::string auth_;
};

std::string Digest(const std::string& user, std::string_view label, const std::string& password) {
    hexar::ClientKey key;
    key.Assign(password);
    return std::string(hexar::GameSimpleAuth(user, label, key.View()).StreamToken());
}

std::string StartRequest(int id, const std::string& user, const std::string& digest) {
    const LauncherParams params(user, digest);
    return hexar::MakeRpcEnvelope(id, "StartLauncherGame", &params, "SESSION1");
}

std::unique_ptr<Value> ParseJson(const std::optional<std::string>& text) {
    Value* value = nullptr;
    return std::unique_ptr<Value>(
        text && hexar::json::ParseValue(text->c_str(), &value, 0) ? value : nullptr);
}

int IntAt(const Value& value, const char* path) {
    const Value* member = value.Get(path);
    return member ? hexar::json::ValueToInt(*member, -99999) : -99999;
}

class LauncherServerTest : public testing::Test {
protected:
    LauncherServerTest() : game_(streaming_), render_(streaming_) {}

    void SetUp() override {
        ASSERT_TRUE(game_.Start());
        ASSERT_TRUE(render_.Start());
    }

    void StartLauncher(RpcSettings settings = {}) {
        settings.user = "alice";
        settings.clientKey = "alice-password";
        responder_ = std::make_unique<RpcResponder>(std::move(settings), [this] {
            StartGrant grant;
            grant.game = {"127.0.0.1", game_.Port(), game_.IssueToken(), 10};
            grant.video = {"127.0.0.1", render_.Port(), render_.IssueToken(), 10};
            return grant;
        });
        launcher_ = std::make_unique<LauncherServer>(*responder_, LauncherServerSettings{});
        std::string error;
        ASSERT_TRUE(launcher_->Start(&error)) << error;
        ASSERT_NE(launcher_->Port(), 0);
    }

    std::string GoodDigest() const {
        return Digest("alice", hexar::auth_labels::kLauncherStart, "alice-password");
    }

    StreamingOptions streaming_;
    GameServer game_;
    RenderServer render_;
    std::unique_ptr<RpcResponder> responder_;
    std::unique_ptr<LauncherServer> launcher_;
};

TEST_F(LauncherServerTest, StartWithTheRightDigestGrantsBothServers) {
    StartLauncher();
    LinkClient client(launcher_->Port());
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.SendFrame(StartRequest(2, "alice", GoodDigest())));
    const auto answer = ParseJson(client.ReadFrame());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(IntAt(*answer, "id"), 2);
    EXPECT_EQ(answer->Get("error"), nullptr);
    EXPECT_EQ(hexar::json::GetStringMember(*answer, "result/Game/Address"), "127.0.0.1");
    EXPECT_EQ(IntAt(*answer, "result/Game/Port"), game_.Port());
    EXPECT_FALSE(hexar::json::GetStringMember(*answer, "result/Game/Token").empty());
    EXPECT_EQ(IntAt(*answer, "result/Game/TimeoutInSec"), 10);
    EXPECT_EQ(IntAt(*answer, "result/Video/Port"), render_.Port());
    EXPECT_FALSE(hexar::json::GetStringMember(*answer, "result/Video/Token").empty());
}

struct RefusalCase {
    const char* name;
    std::string user;
    std::string digest;  // empty: the right one
    const char* method = "StartLauncherGame";
    int code = rpc_errors::kAuthenticationFailed;
    const char* message = "";
};

class LauncherRefuses : public LauncherServerTest,
                        public testing::WithParamInterface<RefusalCase> {};

TEST_P(LauncherRefuses, WithAnErrorAnswer) {
    StartLauncher();
    const RefusalCase& c = GetParam();
    const LauncherParams params(c.user, c.digest.empty() ? GoodDigest() : c.digest);
    LinkClient client(launcher_->Port());
    ASSERT_TRUE(client.SendFrame(hexar::MakeRpcEnvelope(4, c.method, &params, "SESSION1")));
    const auto answer = ParseJson(client.ReadFrame());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(IntAt(*answer, "id"), 4);
    EXPECT_EQ(answer->Get("result"), nullptr);
    EXPECT_EQ(IntAt(*answer, "error/code"), c.code);
    EXPECT_THAT(hexar::json::GetStringMember(*answer, "error/message"), HasSubstr(c.message));
    EXPECT_EQ(responder_->ClientsPlaying(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherRefuses,
    testing::Values(
        RefusalCase{
            "WrongKey", "alice", Digest("alice", hexar::auth_labels::kLauncherStart, "guess"),
            "StartLauncherGame", rpc_errors::kAuthenticationFailed, "does not match user 'alice'"},
        RefusalCase{"GameConnectionLabel", "alice",
                    Digest("alice", hexar::auth_labels::kGameConnection, "alice-password"),
                    "StartLauncherGame", rpc_errors::kAuthenticationFailed, "does not match"},
        RefusalCase{"LowerCaseDigest", "alice", "0123456789abcdef", "StartLauncherGame",
                    rpc_errors::kAuthenticationFailed, "does not match"},
        RefusalCase{"OtherUser", "mallory",
                    Digest("mallory", hexar::auth_labels::kLauncherStart, "alice-password"),
                    "StartLauncherGame", rpc_errors::kAuthenticationFailed,
                    "user 'mallory' is not known"},
        RefusalCase{"LobbyMethod", "alice", "", "StartLobbyGame", rpc_errors::kMethodNotFound,
                    "'StartLobbyGame' is not served"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// Frames may arrive in pieces or several at once; each gets one answer, in order.
TEST_F(LauncherServerTest, AnswersSplitAndPipelinedFramesInOrder) {
    StartLauncher();
    LinkClient client(launcher_->Port());
    const std::string settings =
        LinkClient::Frame("{\"id\":1,\"seid\":\"S\",\"method\":\"settings\"}");
    const std::string start = LinkClient::Frame(StartRequest(2, "alice", GoodDigest()));
    const std::string status = LinkClient::Frame("{\"id\":3,\"seid\":\"S\",\"method\":\"status\"}");
    ASSERT_TRUE(client.SendRaw(settings.substr(0, 2)));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(client.SendRaw(settings.substr(2, 10)));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(client.SendRaw(settings.substr(12) + start + status));

    auto answer = ParseJson(client.ReadFrame());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(IntAt(*answer, "id"), 1);
    EXPECT_EQ(IntAt(*answer, "result/query_timeout"), 15);
    answer = ParseJson(client.ReadFrame());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(IntAt(*answer, "id"), 2);
    EXPECT_EQ(IntAt(*answer, "result/Game/Port"), game_.Port());
    answer = ParseJson(client.ReadFrame());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(IntAt(*answer, "id"), 3);
    EXPECT_EQ(IntAt(*answer, "result/NumClientsPlaying"), 1);
}

TEST_F(LauncherServerTest, EmptyFrameGetsAParseError) {
    StartLauncher();
    LinkClient client(launcher_->Port());
    ASSERT_TRUE(client.SendFrame(""));
    const auto answer = ParseJson(client.ReadFrame());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(IntAt(*answer, "error/code"), rpc_errors::kParseError);
}

TEST_F(LauncherServerTest, OversizedFrameClosesTheConnectionOnly) {
    StartLauncher();
    LinkClient greedy(launcher_->Port());
    std::string prefix(4, '\0');
    hexar::PutU32(reinterpret_cast<uint8_t*>(prefix.data()), kMaxLauncherFrameBytes + 1);
    ASSERT_TRUE(greedy.SendRaw(prefix + "{"));
    EXPECT_TRUE(greedy.ClosedByPeer());

    // Others are still served.
    LinkClient next(launcher_->Port());
    ASSERT_TRUE(next.SendFrame("{\"id\":1,\"seid\":\"S\",\"method\":\"settings\"}"));
    const auto answer = ParseJson(next.ReadFrame());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(IntAt(*answer, "id"), 1);
}

TEST_F(LauncherServerTest, ConfiguredErrorAndGarbageReachTheLink) {
    RpcSettings settings;
    settings.errors = {{"StartLauncherGame", 0x3040001, "no game server"}};
    StartLauncher(settings);
    LinkClient client(launcher_->Port());
    ASSERT_TRUE(client.SendFrame(StartRequest(2, "alice", GoodDigest())));
    const auto answer = ParseJson(client.ReadFrame());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(IntAt(*answer, "error/code"), 0x3040001);
    EXPECT_EQ(hexar::json::GetStringMember(*answer, "error/message"), "no game server");

    launcher_->Stop();
    RpcSettings garbage;
    garbage.garbageAnswers = true;
    StartLauncher(garbage);
    LinkClient second(launcher_->Port());
    ASSERT_TRUE(second.SendFrame(StartRequest(2, "alice", GoodDigest())));
    const std::optional<std::string> text = second.ReadFrame();
    ASSERT_TRUE(text.has_value());
    EXPECT_FALSE(text->empty());
    EXPECT_EQ(ParseJson(text), nullptr) << *text;
}

TEST_F(LauncherServerTest, StopClosesConnectedClients) {
    StartLauncher();
    LinkClient idle(launcher_->Port());
    LinkClient halfFrame(launcher_->Port());
    ASSERT_TRUE(idle.SendFrame("{\"id\":1,\"method\":\"settings\"}"));
    ASSERT_TRUE(idle.ReadFrame().has_value());
    ASSERT_TRUE(halfFrame.SendRaw(std::string("\x10\x00\x00\x00{", 5)));
    const auto started = std::chrono::steady_clock::now();
    launcher_->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_TRUE(idle.ClosedByPeer());
    EXPECT_TRUE(halfFrame.ClosedByPeer());
    LinkClient late(launcher_->Port());
    EXPECT_FALSE(late.Connected());
}

}  // namespace
}  // namespace qorvan::host
