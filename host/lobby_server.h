#pragma once

// The host's HTTPS lobby: every POST, whatever its path, carries one JSON-RPC
// request text as its body and gets the responder's answer text back.

#include <cstdint>
#include <memory>
#include <string>

namespace qorvan::host {

class RpcResponder;

struct LobbyServerSettings {
    std::string bindAddress = "127.0.0.1";
    uint16_t port = 0;            // 0: the system picks
    std::string certificateFile;  // PEM chain, the server's certificate first
    std::string keyFile;
    // Faults on purpose: the start request is answered this many seconds
    // late (0: at once), or every request gets a redirect to this URL
    // (empty: none).
    double startAnswerDelaySeconds = 0;
    std::string redirectLocation;
};

class LobbyServer {
public:
    // `responder` must outlive the server.
    LobbyServer(RpcResponder& responder, LobbyServerSettings settings);
    ~LobbyServer();
    LobbyServer(const LobbyServer&) = delete;
    LobbyServer& operator=(const LobbyServer&) = delete;

    // Loads the certificate, binds and starts serving; false with `*error`
    // set when any of it fails.
    bool Start(std::string* error);
    // Ends serving; requests under way are finished first.
    void Stop();
    uint16_t Port() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qorvan::host
