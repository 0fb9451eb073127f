#pragma once

// A small TLS server on loopback that plays the lobby: each request is read
// whole and a script decides what the connection gets back, a scripted HTTP
// response, silence, or a body that never ends.

#include <openssl/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace hexar::testing_support {

// A listening TCP socket on 127.0.0.1 (-1 on failure), its port in `port`.
int ListenOnLoopback(uint16_t& port);

// A connection arrives on `listener` within `timeoutMs`.
bool ConnectionArrives(int listener, int timeoutMs);

// A self-signed certificate for 127.0.0.1, which the client trusts as its
// extra authority.
class TestCertificate {
public:
    TestCertificate();
    ~TestCertificate();
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    bool WriteTo(const std::filesystem::path& file) const;
    EVP_PKEY* Key() const { return key_; }
    X509* Certificate() const { return certificate_; }

private:
    EVP_PKEY* key_ = nullptr;
    X509* certificate_ = nullptr;
};

// What the scripted lobby does with one request.
struct LobbyReply {
    enum class Kind {
        Response,     // sends `response` (status line, headers and body) and closes
        Silence,      // keeps the connection open and sends nothing
        EndlessBody,  // a chunked body that does not end
    };
    Kind kind = Kind::Response;
    std::string response;
};

// "HTTP/1.1 <statusLine>", the headers, a Content-Length and the body.
std::string HttpResponse(const std::string& statusLine, const std::string& headers,
                         const std::string& body);
// A 200 answer carrying a JSON text.
LobbyReply JsonReply(const std::string& body);

class ScriptedHttpsLobby {
public:
    // `script` gets each request's body (the JSON-RPC text) on the server's
    // thread.
    using Script = std::function<LobbyReply(const std::string& requestBody)>;

    ScriptedHttpsLobby(const TestCertificate& certificate, Script script);
    ~ScriptedHttpsLobby();
    ScriptedHttpsLobby(const ScriptedHttpsLobby&) = delete;
    ScriptedHttpsLobby& operator=(const ScriptedHttpsLobby&) = delete;

    uint16_t Port() const { return port_; }
    bool Valid() const { return listener_ >= 0; }
    // Bytes of never-ending bodies sent so far.
    uint64_t EndlessBytesSent() const { return endlessBytes_; }

    // The endless body stops here, so a client that keeps everything holds
    // a known amount rather than all the machine's memory.
    static constexpr uint64_t kEndlessBodyLimit = 64ull << 20;

private:
    void Serve();
    void ServeConnection(int fd);
    void SendEndlessBody(SSL* ssl);
    // Until the client closes the connection or the server stops.
    void HoldUntilClosed(int fd);

    Script script_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> endlessBytes_{0};
    std::thread thread_;
};

}  // namespace hexar::testing_support
