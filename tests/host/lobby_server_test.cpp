#include "host/lobby_server.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "foundation/json.h"
#include "host/rpc_answers.h"
#include "host/streaming_servers.h"
#include "host/test_certificates.h"

namespace qorvan::host {
namespace {

using hexar::json::Value;
using testing::HasSubstr;

// A directory under $TMPDIR (or /tmp), removed with its contents.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/host-test-XXXXXX";
        path_ = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

struct HttpsAnswer {
    CURLcode result = CURLE_OK;
    long status = 0;
    std::string body;
};

size_t AppendBody(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// One POST the way the client makes it, with certificate verification on and
// `caFile` as the only trusted authority. `resolve` ("host:port:address")
// points a host name at an address.
HttpsAnswer Post(const std::string& url, const std::string& body, const std::string& caFile,
                 const std::string& resolve = "") {
    HttpsAnswer answer;
    CURL* curl = curl_easy_init();
    curl_slist* resolves = resolve.empty() ? nullptr : curl_slist_append(nullptr, resolve.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolves);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    answer.result = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(resolves);
    return answer;
}

std::unique_ptr<Value> ParseJson(const std::string& text) {
    Value* value = nullptr;
    return std::unique_ptr<Value>(hexar::json::ParseValue(text.c_str(), &value, 0) ? value
                                                                                   : nullptr);
}

int IntAt(const Value& value, const char* path) {
    const Value* member = value.Get(path);
    return member ? hexar::json::ValueToInt(*member, -99999) : -99999;
}

std::string StartRequest(int id, const std::string& auth, const std::string& token,
                         const std::string& seid = "SESSION1") {
    return "{\"id\":" + std::to_string(id) +
           ",\"method\":\"StartLobbyGame\",\"params\":{\"Auth\":\"" + auth + "\",\"AuthToken\":\"" +
           token + "\",\"GameId\":\"demo\",\"Name\":\"alice\",\"Version\":\"0.1.0\"},\"seid\":\"" +
           seid + "\"}";
}

std::string SimpleRequest(int id, const std::string& method, const std::string& seid = "SESSION1") {
    return "{\"id\":" + std::to_string(id) + ",\"seid\":\"" + seid + "\",\"method\":\"" + method +
           "\"}";
}

// The test CA and lobby certificate, made once for all tests of this file.
class LobbyCertificates {
public:
    static const TestCertificateFiles& Files() {
        static LobbyCertificates certificates;
        return certificates.files_;
    }

private:
    LobbyCertificates() {
        std::string error;
        result_ = EnsureTestCertificates(directory_.Path(), &files_, &error);
        EXPECT_NE(result_, CertificateResult::Failed) << error;
    }
    TemporaryDirectory directory_;
    TestCertificateFiles files_;
    CertificateResult result_;
};

// The game and render servers on ports of the system's choice, a responder
// and the lobby on top.
class LobbyServerTest : public testing::Test {
protected:
    LobbyServerTest() : streaming_(Streaming()), game_(streaming_), render_(streaming_) {}

    static StreamingOptions Streaming() {
        StreamingOptions options;
        options.timeoutSeconds = 7;
        return options;
    }

    void SetUp() override {
        ASSERT_TRUE(game_.Start());
        ASSERT_TRUE(render_.Start());
    }

    void StartLobby(RpcSettings settings = {}) {
        responder_ = std::make_unique<RpcResponder>(std::move(settings), [this] {
            StartGrant grant;
            grant.game = {"127.0.0.1", game_.Port(), game_.IssueToken(), 7};
            grant.video = {"127.0.0.1", render_.Port(), render_.IssueToken(), 7};
            return grant;
        });
        LobbyServerSettings lobbySettings;
        lobbySettings.certificateFile = LobbyCertificates::Files().serverCertificate;
        lobbySettings.keyFile = LobbyCertificates::Files().serverKey;
        lobby_ = std::make_unique<LobbyServer>(*responder_, lobbySettings);
        std::string error;
        ASSERT_TRUE(lobby_->Start(&error)) << error;
        ASSERT_NE(lobby_->Port(), 0);
    }

    std::string Url(const std::string& host = "localhost", const std::string& path = "/") const {
        return "https://" + host + ":" + std::to_string(lobby_->Port()) + path;
    }

    // The parsed answer of one request; fails the test when there is none.
    std::unique_ptr<Value> Ask(const std::string& request) {
        const HttpsAnswer answer = Post(Url(), request, LobbyCertificates::Files().caCertificate);
        EXPECT_EQ(answer.result, CURLE_OK) << curl_easy_strerror(answer.result);
        EXPECT_EQ(answer.status, 200);
        std::unique_ptr<Value> parsed = ParseJson(answer.body);
        EXPECT_NE(parsed, nullptr) << answer.body;
        return parsed ? std::move(parsed) : ParseJson("{}");
    }

    StreamingOptions streaming_;
    GameServer game_;
    RenderServer render_;
    std::unique_ptr<RpcResponder> responder_;
    std::unique_ptr<LobbyServer> lobby_;
};

TEST_F(LobbyServerTest, AnswersSettingsWithTheQueryTimeout) {
    RpcSettings settings;
    settings.queryTimeoutSeconds = 30;
    StartLobby(settings);
    const auto answer = Ask(SimpleRequest(1, "settings"));
    EXPECT_EQ(IntAt(*answer, "id"), 1);
    EXPECT_EQ(IntAt(*answer, "result/query_timeout"), 30);
    EXPECT_EQ(answer->Get("error"), nullptr);
}

TEST_F(LobbyServerTest, StartGrantsTheGameAndRenderServersWithFreshTokens) {
    StartLobby();
    const auto first = Ask(StartRequest(2, "DEVL", "demo-token"));
    EXPECT_EQ(IntAt(*first, "id"), 2);
    ASSERT_EQ(first->Get("error"), nullptr);
    EXPECT_EQ(hexar::json::GetStringMember(*first, "result/Game/Address"), "127.0.0.1");
    EXPECT_EQ(IntAt(*first, "result/Game/Port"), game_.Port());
    EXPECT_EQ(IntAt(*first, "result/Game/TimeoutInSec"), 7);
    EXPECT_EQ(hexar::json::GetStringMember(*first, "result/Video/Address"), "127.0.0.1");
    EXPECT_EQ(IntAt(*first, "result/Video/Port"), render_.Port());
    EXPECT_EQ(IntAt(*first, "result/Video/TimeoutInSec"), 7);
    const std::string gameToken = hexar::json::GetStringMember(*first, "result/Game/Token");
    const std::string videoToken = hexar::json::GetStringMember(*first, "result/Video/Token");
    EXPECT_FALSE(gameToken.empty());
    EXPECT_FALSE(videoToken.empty());

    const auto second = Ask(StartRequest(3, "LVGM", "demo-token", "SESSION2"));
    EXPECT_NE(hexar::json::GetStringMember(*second, "result/Game/Token"), gameToken);
    EXPECT_NE(hexar::json::GetStringMember(*second, "result/Video/Token"), videoToken);
}

TEST_F(LobbyServerTest, StatusCountsSessionsUntilTheyStop) {
    StartLobby();
    Ask(SimpleRequest(1, "settings", "SESSION1"));
    Ask(StartRequest(2, "UNKN", "demo-token", "SESSION1"));
    Ask(SimpleRequest(1, "settings", "SESSION2"));
    auto status = Ask(SimpleRequest(3, "status", "SESSION2"));
    EXPECT_EQ(IntAt(*status, "result/NumClientsLoggedIn"), 2);
    EXPECT_EQ(IntAt(*status, "result/NumClientsPlaying"), 1);

    const auto stop = Ask(SimpleRequest(4, "StopGame", "SESSION1"));
    EXPECT_EQ(IntAt(*stop, "id"), 4);
    ASSERT_NE(stop->Get("result"), nullptr);
    EXPECT_NE(stop->Get("result")->AsComplex(), nullptr);
    EXPECT_EQ(stop->Get("error"), nullptr);

    status = Ask(SimpleRequest(5, "status", "SESSION2"));
    EXPECT_EQ(IntAt(*status, "result/NumClientsLoggedIn"), 1);
    EXPECT_EQ(IntAt(*status, "result/NumClientsPlaying"), 0);
}

struct RefusalCase {
    const char* name;
    std::string request;
    int code;
    const char* message;
    bool hasId;
};

class LobbyRefuses : public LobbyServerTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(LobbyRefuses, WithAnErrorAnswer) {
    RpcSettings settings;
    settings.lobbyToken = "s3cret-token";
    settings.acceptedAuth = {"LVGM", "UNKN"};
    StartLobby(settings);
    const RefusalCase& c = GetParam();
    const auto answer = Ask(c.request);
    EXPECT_EQ(answer->Get("result"), nullptr);
    EXPECT_EQ(IntAt(*answer, "error/code"), c.code);
    EXPECT_THAT(hexar::json::GetStringMember(*answer, "error/message"), HasSubstr(c.message));
    EXPECT_EQ(answer->Get("id") != nullptr, c.hasId);
    // A refused start issues no session.
    EXPECT_EQ(responder_->ClientsPlaying(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LobbyRefuses,
    testing::Values(
        RefusalCase{"WrongToken", StartRequest(2, "LVGM", "demo-token"),
                    rpc_errors::kAuthenticationFailed, "AuthToken", true},
        RefusalCase{"TokenPrefix", StartRequest(2, "LVGM", "s3cret"),
                    rpc_errors::kAuthenticationFailed, "AuthToken", true},
        RefusalCase{"MissingParams", SimpleRequest(2, "StartLobbyGame"),
                    rpc_errors::kAuthenticationFailed, "Auth '' is not accepted", true},
        RefusalCase{"AuthKindNotAccepted", StartRequest(2, "DEVL", "s3cret-token"),
                    rpc_errors::kAuthenticationFailed,
                    "Auth 'DEVL' is not accepted (this host accepts LVGM, UNKN)", true},
        RefusalCase{"LauncherMethod", SimpleRequest(2, "StartLauncherGame"),
                    rpc_errors::kMethodNotFound, "'StartLauncherGame' is not served", true},
        RefusalCase{"NoMethod", "{\"id\":5}", rpc_errors::kInvalidRequest, "no method", true},
        RefusalCase{"NotJson", "hello", rpc_errors::kParseError, "not a JSON object", false},
        RefusalCase{"NotAnObject", "[1,2]", rpc_errors::kParseError, "not a JSON object", false}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(LobbyServerTest, ConfiguredErrorsAnswerTheirMethodInOrder) {
    RpcSettings settings;
    settings.errors = {{"StartLobbyGame", 50397187, "busy"},
                       {"status", -31903, "status broken"},
                       {"StartLobbyGame", std::nullopt, "no code"}};
    StartLobby(settings);

    auto answer = Ask(StartRequest(2, "DEVL", "demo-token"));
    EXPECT_EQ(IntAt(*answer, "id"), 2);
    EXPECT_EQ(IntAt(*answer, "error/code"), 50397187);
    EXPECT_EQ(hexar::json::GetStringMember(*answer, "error/message"), "busy");

    // Other methods are answered normally until their own error comes.
    answer = Ask(SimpleRequest(3, "settings"));
    EXPECT_EQ(IntAt(*answer, "result/query_timeout"), 15);
    answer = Ask(SimpleRequest(4, "status"));
    EXPECT_EQ(IntAt(*answer, "error/code"), -31903);

    answer = Ask(StartRequest(5, "DEVL", "demo-token"));
    EXPECT_EQ(answer->Get("error/code"), nullptr);
    EXPECT_EQ(hexar::json::GetStringMember(*answer, "error/message"), "no code");

    // Once used up, the usual answers come back.
    answer = Ask(StartRequest(6, "DEVL", "demo-token"));
    EXPECT_EQ(answer->Get("error"), nullptr);
    EXPECT_EQ(IntAt(*answer, "result/Game/Port"), game_.Port());
    answer = Ask(SimpleRequest(7, "status"));
    EXPECT_EQ(IntAt(*answer, "result/NumClientsPlaying"), 1);
}

TEST_F(LobbyServerTest, GarbageModeAnswersTextThatIsNotJson) {
    RpcSettings settings;
    settings.garbageAnswers = true;
    StartLobby(settings);
    const HttpsAnswer answer =
        Post(Url(), SimpleRequest(1, "settings"), LobbyCertificates::Files().caCertificate);
    ASSERT_EQ(answer.result, CURLE_OK);
    EXPECT_EQ(answer.status, 200);
    EXPECT_FALSE(answer.body.empty());
    EXPECT_EQ(ParseJson(answer.body), nullptr) << answer.body;
}

TEST_F(LobbyServerTest, AnswersPostsToAnyPath) {
    StartLobby();
    const HttpsAnswer answer =
        Post(Url("127.0.0.1", "/lobby/rpc?x=1"), SimpleRequest(9, "settings"),
             LobbyCertificates::Files().caCertificate);
    ASSERT_EQ(answer.result, CURLE_OK);
    const auto parsed = ParseJson(answer.body);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(IntAt(*parsed, "id"), 9);
}

TEST_F(LobbyServerTest, TakenPortIsReported) {
    StartLobby();
    LobbyServerSettings settings;
    settings.port = lobby_->Port();
    settings.certificateFile = LobbyCertificates::Files().serverCertificate;
    settings.keyFile = LobbyCertificates::Files().serverKey;
    LobbyServer second(*responder_, settings);
    std::string error;
    EXPECT_FALSE(second.Start(&error));
    EXPECT_THAT(error, HasSubstr("cannot listen"));
}

TEST_F(LobbyServerTest, UnusableCertificateIsReported) {
    StartLobby();
    LobbyServerSettings settings;
    settings.certificateFile = LobbyCertificates::Files().caCertificate;  // not the key's
    settings.keyFile = LobbyCertificates::Files().serverKey;
    LobbyServer second(*responder_, settings);
    std::string error;
    EXPECT_FALSE(second.Start(&error));
    EXPECT_THAT(error, HasSubstr("cannot load the certificate"));
}

// --- certificates ------------------------------------------------------------

// The generated certificate holds for the names clients use, and only those.
TEST_F(LobbyServerTest, CertificateVerifiesForLocalhostAndLoopback) {
    StartLobby();
    const std::string& ca = LobbyCertificates::Files().caCertificate;
    const std::string body = SimpleRequest(1, "settings");
    EXPECT_EQ(Post(Url("localhost"), body, ca).result, CURLE_OK);
    EXPECT_EQ(Post(Url("127.0.0.1"), body, ca).result, CURLE_OK);

    const std::string port = std::to_string(lobby_->Port());
    EXPECT_EQ(Post(Url("lobby.example"), body, ca, "lobby.example:" + port + ":127.0.0.1").result,
              CURLE_PEER_FAILED_VERIFICATION);

    // Another CA does not vouch for it.
    TemporaryDirectory other;
    TestCertificateFiles otherFiles;
    std::string error;
    ASSERT_EQ(EnsureTestCertificates(other.Path(), &otherFiles, &error),
              CertificateResult::CreatedAll);
    EXPECT_EQ(Post(Url("localhost"), body, otherFiles.caCertificate).result,
              CURLE_PEER_FAILED_VERIFICATION);
}

struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};

std::unique_ptr<X509, X509Free> ReadPem(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return nullptr;
    }
    std::unique_ptr<X509, X509Free> certificate(PEM_read_X509(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    return certificate;
}

// Whether the chain of `server` up to `ca` verifies for the IP address `ip`.
bool VerifiesForIp(const std::string& server, const std::string& ca, const char* ip) {
    auto leaf = ReadPem(server);
    auto root = ReadPem(ca);
    std::unique_ptr<X509_STORE, X509Free> store(X509_STORE_new());
    std::unique_ptr<X509_STORE_CTX, X509Free> context(X509_STORE_CTX_new());
    if (!leaf || !root || X509_STORE_add_cert(store.get(), root.get()) != 1 ||
        X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), nullptr) != 1) {
        return false;
    }
    X509_VERIFY_PARAM_set1_ip_asc(X509_STORE_CTX_get0_param(context.get()), ip);
    return X509_verify_cert(context.get()) == 1;
}

TEST(TestCertificates, AreMadeOnceWithPrivateKeysAndReused) {
    TemporaryDirectory directory;
    const std::string stateDirectory = directory.Path() + "/state/qorvan-host";
    TestCertificateFiles files;
    std::string error;
    ASSERT_EQ(EnsureTestCertificates(stateDirectory, &files, &error), CertificateResult::CreatedAll)
        << error;
    EXPECT_EQ(files.caCertificate, stateDirectory + "/ca.pem");
    EXPECT_EQ(files.caKey, stateDirectory + "/ca-key.pem");
    EXPECT_EQ(files.serverCertificate, stateDirectory + "/server.pem");
    EXPECT_EQ(files.serverKey, stateDirectory + "/server-key.pem");
    for (const std::string* key : {&files.caKey, &files.serverKey}) {
        struct stat status {};
        ASSERT_EQ(stat(key->c_str(), &status), 0) << *key;
        EXPECT_EQ(status.st_mode & 0777, 0600u) << *key;
    }
    for (const std::string* certificate : {&files.caCertificate, &files.serverCertificate}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(*certificate)) << *certificate;
    }
    EXPECT_TRUE(VerifiesForIp(files.serverCertificate, files.caCertificate, "127.0.0.1"));
    EXPECT_TRUE(VerifiesForIp(files.serverCertificate, files.caCertificate, "::1"));
    EXPECT_FALSE(VerifiesForIp(files.serverCertificate, files.caCertificate, "10.0.0.1"));

    const auto before = std::filesystem::last_write_time(files.serverCertificate);
    ASSERT_EQ(EnsureTestCertificates(stateDirectory, &files, &error), CertificateResult::Reused);
    EXPECT_EQ(std::filesystem::last_write_time(files.serverCertificate), before);
}

TEST(TestCertificates, BrokenFilesAreReplaced) {
    TemporaryDirectory directory;
    TestCertificateFiles files;
    std::string error;
    ASSERT_EQ(EnsureTestCertificates(directory.Path(), &files, &error),
              CertificateResult::CreatedAll);

    // A damaged server certificate: made anew under the same CA.
    const auto oldCa = ReadPem(files.caCertificate);
    std::ofstream(files.serverCertificate, std::ios::trunc) << "not a certificate\n";
    ASSERT_EQ(EnsureTestCertificates(directory.Path(), &files, &error),
              CertificateResult::CreatedServer);
    EXPECT_EQ(X509_cmp(ReadPem(files.caCertificate).get(), oldCa.get()), 0);
    EXPECT_TRUE(VerifiesForIp(files.serverCertificate, files.caCertificate, "127.0.0.1"));

    // A server certificate signed by another CA: replaced too.
    TemporaryDirectory other;
    TestCertificateFiles otherFiles;
    ASSERT_EQ(EnsureTestCertificates(other.Path(), &otherFiles, &error),
              CertificateResult::CreatedAll);
    std::filesystem::copy_file(otherFiles.serverCertificate, files.serverCertificate,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(otherFiles.serverKey, files.serverKey,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(EnsureTestCertificates(directory.Path(), &files, &error),
              CertificateResult::CreatedServer);
    EXPECT_TRUE(VerifiesForIp(files.serverCertificate, files.caCertificate, "127.0.0.1"));

    // A missing CA key: everything is made anew.
    std::filesystem::remove(files.caKey);
    ASSERT_EQ(EnsureTestCertificates(directory.Path(), &files, &error),
              CertificateResult::CreatedAll);
    EXPECT_NE(X509_cmp(ReadPem(files.caCertificate).get(), oldCa.get()), 0);
    EXPECT_TRUE(VerifiesForIp(files.serverCertificate, files.caCertificate, "::1"));
}

TEST(TestCertificates, UnwritableDirectoryFails) {
    TestCertificateFiles files;
    std::string error;
    EXPECT_EQ(EnsureTestCertificates("/proc/self/no-such-directory", &files, &error),
              CertificateResult::Failed);
    EXPECT_THAT(error, HasSubstr("/proc/self/no-such-directory"));
}

}  // namespace
}  // namespace qorvan::host
