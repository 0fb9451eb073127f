// The lobby's HTTPS exchange against a small TLS server on loopback that
// answers with a scripted HTTP response: a redirect is neither followed nor
// taken for the lobby's answer, and an answer that does not end is cut off.

#include "session/lobby_https_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "scripted_https_lobby.h"

namespace hexar {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing_support::ConnectionArrives;
using testing_support::HttpResponse;
using testing_support::ListenOnLoopback;
using testing_support::LobbyReply;
using testing_support::ScriptedHttpsLobby;
using testing_support::TestCertificate;

class LobbyHttpsChannelTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("qorvan-lobby-https-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        ASSERT_TRUE(certificate_.WriteTo(folder_ / "ca.pem"));
        elsewhere_ = ListenOnLoopback(elsewherePort_);
        ASSERT_GE(elsewhere_, 0);
    }
    void TearDown() override {
        close(elsewhere_);
        fs::remove_all(folder_);
    }

    fs::path folder_;
    TestCertificate certificate_;
    // Where redirects point: another port, which must see no connection.
    int elsewhere_ = -1;
    uint16_t elsewherePort_ = 0;
};

TEST_F(LobbyHttpsChannelTest, AnswerOrRedirect) {
    const std::string answer = R"({"id":1,"result":{"query_timeout":15}})";
    const std::string page = "<html><body>Moved</body></html>";
    const std::string target = "https://127.0.0.1:" + std::to_string(elsewherePort_) + "/";
    const struct {
        const char* name;
        std::string response;
        bool answered;
        const char* error;
    } cases[] = {
        {"answer", HttpResponse("200 OK", "Content-Type: application/json\r\n", answer), true, ""},
        {"temporary redirect with a page",
         HttpResponse("307 Temporary Redirect", "Location: " + target + "\r\n", page), false,
         "redirected (HTTP 307)"},
        {"permanent redirect without a page",
         HttpResponse("301 Moved Permanently", "Location: " + target + "\r\n", ""), false,
         "redirected (HTTP 301)"},
        {"found, to a plain address",
         HttpResponse("302 Found",
                      "Location: http://127.0.0.1:" + std::to_string(elsewherePort_) + "/\r\n",
                      page),
         false, "not followed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpsLobby server(certificate_, [&c](const std::string&) {
            return LobbyReply{LobbyReply::Kind::Response, c.response};
        });
        ASSERT_TRUE(server.Valid());
        HttpsLobbyChannel channel((folder_ / "ca.pem").string());
        channel.SetAddress("https://127.0.0.1:" + std::to_string(server.Port()));
        channel.SetTimeoutMs(5000);
        std::string response;
        std::string error;
        EXPECT_EQ(channel.Exchange(R"({"id":1,"seid":"x","method":"settings"})", response, error),
                  c.answered)
            << error;
        if (c.answered) {
            EXPECT_EQ(response, answer);
        } else {
            EXPECT_THAT(error, HasSubstr(c.error));
            EXPECT_TRUE(response.empty()) << response;
        }
        EXPECT_FALSE(ConnectionArrives(elsewhere_, 100));
    }
}

// A lobby answer is held in memory whole, so its size is bounded: a body that
// never ends fails the exchange at the bound instead of filling memory until
// the time-out, while an answer of exactly the bound still arrives.
TEST_F(LobbyHttpsChannelTest, AnswerIsBoundedTo16MiB) {
    constexpr size_t kBound = 16u << 20;
    const std::string head = R"({"id":1,"result":")";
    const std::string largest = head + std::string(kBound - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ(largest.size(), kBound);
    const struct {
        const char* name;
        LobbyReply reply;
        bool answered;
    } cases[] = {
        {"chunked body without an end", {LobbyReply::Kind::EndlessBody, ""}, false},
        {"answer of exactly the bound",
         {LobbyReply::Kind::Response, HttpResponse("200 OK", "", largest)},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpsLobby server(certificate_, [&c](const std::string&) { return c.reply; });
        ASSERT_TRUE(server.Valid());
        HttpsLobbyChannel channel((folder_ / "ca.pem").string());
        channel.SetAddress("https://127.0.0.1:" + std::to_string(server.Port()));
        // Far longer than the bound takes to arrive on loopback.
        channel.SetTimeoutMs(20000);
        std::string response;
        std::string error;
        EXPECT_EQ(channel.Exchange(R"({"id":1,"seid":"x","method":"settings"})", response, error),
                  c.answered)
            << error;
        if (c.answered) {
            EXPECT_EQ(response.size(), kBound);
        } else {
            EXPECT_THAT(error, HasSubstr("larger than 16777216 bytes"));
            EXPECT_TRUE(response.empty());
            EXPECT_LT(server.EndlessBytesSent(), ScriptedHttpsLobby::kEndlessBodyLimit);
        }
    }
}

}  // namespace
}  // namespace hexar
