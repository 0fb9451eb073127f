#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "session/collaborators.h"
#include "session/lobby_limits.h"

namespace hexar {

// The property naming an extra certificate authority file the lobby's
// certificate may chain to, besides the system's.
constexpr const char* kLobbyCaFileProperty = "Cloud.Lobby.CaFile";

// Lobby requests over HTTPS with libcurl: a POST of the request text, the
// answer's body collected whole. The server's certificate and host name are
// verified.
class HttpsLobbyChannel final : public ILobbyChannel {
public:
    // `extraCaFile` empty: only the system's authorities are trusted.
    explicit HttpsLobbyChannel(std::string extraCaFile);
    ~HttpsLobbyChannel() override;

    void SetAddress(const std::string& url) override;
    void SetTimeoutMs(long milliseconds) override;
    bool Exchange(const std::string& requestText, std::string& response,
                  std::string& error) override;
    void Abort() override { aborted_ = true; }

private:
    std::mutex lock_;
    void* curl_ = nullptr;
    std::string url_;
    std::string extraCaFile_;
    std::atomic<long> timeoutMs_{kDefaultLobbyTimeoutSeconds * 1000};
    std::atomic<bool> aborted_{false};
};

}  // namespace hexar
