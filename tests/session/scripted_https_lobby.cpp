/*
 * Runs a loopback TLS server on its own thread for tests. The constructor builds an OpenSSL server
 * context from a self-signed certificate, opens a listener on a kernel-chosen port and starts
 * Serve, which accepts and handles one connection at a time. Each connection gets a handshake, and
 * its request is read until the headers and Content-Length bytes of body are in. That body goes to
 * the script, whose LobbyReply picks between writing a response, staying silent, or streaming a
 * chunked body. The atomic stop_, set by the destructor, is rechecked by Serve, SendEndlessBody
 * and HoldUntilClosed so the thread can be joined.
 */
#include "scripted_https_lobby.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <utility>

namespace hexar::testing_support {

// The address is zeroed, so port 0 lets the kernel pick a free port, which getsockname reads back.
// If any step fails, the socket is closed, -1 is returned and `port` is left untouched.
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

bool ConnectionArrives(int listener, int timeoutMs) {
    pollfd entry{listener, POLLIN, 0};
    // A timeout (0) or error (-1) both give false; only a readable listener, meaning a pending
    // connection, gives true.
    return poll(&entry, 1, timeoutMs) > 0;
}

TestCertificate::TestCertificate() {
    key_ = EVP_EC_gen("P-256");
    certificate_ = X509_new();
    // Version value 2 means X.509 v3, which the extensions added below require.
    X509_set_version(certificate_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate_), 1);
    // Valid from one hour before to one hour after creation, so small clock differences do not
    // reject it.
    X509_gmtime_adj(X509_getm_notBefore(certificate_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate_), 3600);
    X509_set_pubkey(certificate_, key_);
    X509_NAME* name = X509_get_subject_name(certificate_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // The issuer equals the subject, so the certificate is self-signed and can act as the client's
    // trusted authority.
    X509_set_issuer_name(certificate_, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate_, certificate_, nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(certificate_, extension, -1);
        X509_EXTENSION_free(extension);
    }
    // Signing comes last because any later change to the fields would invalidate the signature.
    X509_sign(certificate_, key_, EVP_sha256());
}

TestCertificate::~TestCertificate() {
    X509_free(certificate_);
    EVP_PKEY_free(key_);
}

// Writes PEM text; returns false if the file cannot be opened or the write fails, and closes the
// file either way.
bool TestCertificate::WriteTo(const std::filesystem::path& file) const {
    FILE* out = std::fopen(file.c_str(), "w");
    const bool written = out != nullptr && PEM_write_X509(out, certificate_) == 1;
    if (out != nullptr) {
        std::fclose(out);
    }
    return written;
}

std::string HttpResponse(const std::string& statusLine, const std::string& headers,
                         const std::string& body) {
    // `headers` must already end each line with CRLF. For example, ("404 Not Found", "", "x")
    // yields "HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx".
    return "HTTP/1.1 " + statusLine + "\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

LobbyReply JsonReply(const std::string& body) {
    return {LobbyReply::Kind::Response,
            HttpResponse("200 OK", "Content-Type: application/json\r\n", body)};
}

ScriptedHttpsLobby::ScriptedHttpsLobby(const TestCertificate& certificate, Script script)
    : script_(std::move(script)) {
    // A client that hangs up mid-body must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(context_, certificate.Certificate());
    SSL_CTX_use_PrivateKey(context_, certificate.Key());
    // On failure listener_ stays -1; Valid() reports it and Serve's loop exits at once.
    listener_ = ListenOnLoopback(port_);
    // The thread starts last, so Serve sees every member initialized.
    thread_ = std::thread([this] { Serve(); });
}

ScriptedHttpsLobby::~ScriptedHttpsLobby() {
    stop_ = true;
    thread_.join();
    // The listener is closed only after the join, so the thread never polls a closed descriptor.
    if (listener_ >= 0) {
        close(listener_);
    }
    SSL_CTX_free(context_);
}

// One connection at a time: the client opens a fresh one for every request.
void ScriptedHttpsLobby::Serve() {
    while (!stop_ && listener_ >= 0) {
        // The 50 ms wait bounds how long a stop request goes unnoticed.
        if (!ConnectionArrives(listener_, 50)) {
            continue;
        }
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            ServeConnection(fd);
            close(fd);
        }
    }
}

void ScriptedHttpsLobby::ServeConnection(int fd) {
    // A client that stops reading cannot hold the server's thread for long.
    const timeval sendLimit{2, 0};
    // After 2 seconds a blocked SSL_write fails, which ends SendEndlessBody against a client that
    // has stopped reading.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof(sendLimit));
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
    }
    // The request's headers and its body (the client sends a Content-Length).
    std::string request;
    std::string body;
    char buffer[4096];
    int n = 0;
    while ((n = SSL_read(ssl, buffer, sizeof(buffer))) > 0) {
        request.append(buffer, size_t(n));
        const size_t end = request.find("\r\n\r\n");
        const size_t lengthAt = request.find("Content-Length: ");
        if (end == std::string::npos || lengthAt == std::string::npos) {
            continue;
        }
        // The 16 skips the "Content-Length: " text. Example: headers ending at offset 100 with
        // length 20 need at least 124 bytes, and the body is substr(104, 20). If the client stops
        // sending first, body stays empty and the script still runs.
        const size_t length = std::stoul(request.substr(lengthAt + 16));
        if (request.size() >= end + 4 + length) {
            body = request.substr(end + 4, length);
            break;
        }
    }
    const LobbyReply reply = script_(body);
    switch (reply.kind) {
        case LobbyReply::Kind::Response:
            SSL_write(ssl, reply.response.data(), int(reply.response.size()));
            SSL_shutdown(ssl);
            break;
        case LobbyReply::Kind::Silence:
            HoldUntilClosed(fd);
            break;
        case LobbyReply::Kind::EndlessBody:
            SendEndlessBody(ssl);
            HoldUntilClosed(fd);
            break;
    }
    SSL_free(ssl);
}

void ScriptedHttpsLobby::SendEndlessBody(SSL* ssl) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    if (SSL_write(ssl, head.data(), int(head.size())) <= 0) {
        return;
    }
    // The hex size 10000 is 0x10000 = 65536 bytes. No terminating zero-size chunk is ever sent.
    const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    // endlessBytes_ is never reset, so the 64 MiB limit (1024 chunks) is shared by all
    // connections.
    while (!stop_ && endlessBytes_ < kEndlessBodyLimit) {
        if (SSL_write(ssl, chunk.data(), int(chunk.size())) <= 0) {
            return;
        }
        endlessBytes_ += 0x10000;
    }
}

void ScriptedHttpsLobby::HoldUntilClosed(int fd) {
    while (!stop_) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 50) <= 0) {
            continue;
        }
        // Whatever TLS records the client still sends are skipped.
        char byte;
        // Reads raw bytes past TLS. A return of 0 is an orderly close; EAGAIN and EINTR mean keep
        // waiting; any other error ends the hold.
        const ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            return;
        }
    }
}

}  // namespace hexar::testing_support
