// The lobby's HTTPS exchange against a small TLS server on loopback that
// answers with a scripted HTTP response: a redirect is neither followed nor
// taken for the lobby's answer.

#include "session/lobby_https_channel.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace hexar {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

int ListenOnLoopback(uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(fd, 4) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length)) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A connection arrives on `listener` within `timeoutMs`.
bool ConnectionArrives(int listener, int timeoutMs) {
    pollfd entry{listener, POLLIN, 0};
    return poll(&entry, 1, timeoutMs) > 0;
}

// A self-signed certificate for 127.0.0.1, which the channel trusts as its
// extra authority.
struct TestCertificate {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;

    TestCertificate() {
        key = EVP_EC_gen("P-256");
        certificate = X509_new();
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(certificate, name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
        for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                         std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
            X509_add_ext(certificate, extension, -1);
            X509_EXTENSION_free(extension);
        }
        X509_sign(certificate, key, EVP_sha256());
    }
    ~TestCertificate() {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    bool WriteTo(const fs::path& file) const {
        FILE* out = std::fopen(file.c_str(), "w");
        const bool written = out != nullptr && PEM_write_X509(out, certificate) == 1;
        if (out != nullptr) {
            std::fclose(out);
        }
        return written;
    }
};

// Serves one HTTPS connection with `response` (status line, headers and body
// as they go on the wire) after reading the request.
class ScriptedHttpsServer {
public:
    ScriptedHttpsServer(const TestCertificate& certificate, std::string response)
        : response_(std::move(response)) {
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(context_, certificate.certificate);
        SSL_CTX_use_PrivateKey(context_, certificate.key);
        listener_ = ListenOnLoopback(port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedHttpsServer() {
        stop_ = true;
        thread_.join();
        close(listener_);
        SSL_CTX_free(context_);
    }
    uint16_t Port() const { return port_; }
    bool Valid() const { return listener_ >= 0; }

private:
    void Serve() {
        while (!stop_ && !ConnectionArrives(listener_, 50)) {
        }
        if (stop_) {
            return;
        }
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        SSL* ssl = SSL_new(context_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            // The request's headers and its body (the client sends a
            // Content-Length; a short JSON text arrives in one piece or two).
            std::string request;
            char buffer[4096];
            int n = 0;
            while ((n = SSL_read(ssl, buffer, sizeof(buffer))) > 0) {
                request.append(buffer, size_t(n));
                const size_t end = request.find("\r\n\r\n");
                const size_t lengthAt = request.find("Content-Length: ");
                if (end != std::string::npos && lengthAt != std::string::npos &&
                    request.size() >= end + 4 + std::stoul(request.substr(lengthAt + 16))) {
                    break;
                }
            }
            SSL_write(ssl, response_.data(), int(response_.size()));
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        close(fd);
    }

    std::string response_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string HttpResponse(const std::string& statusLine, const std::string& headers,
                         const std::string& body) {
    return "HTTP/1.1 " + statusLine + "\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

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
        ScriptedHttpsServer server(certificate_, c.response);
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

}  // namespace
}  // namespace hexar
