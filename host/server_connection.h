#pragma once

// Small building blocks of the host's servers: a listening TCP socket, one
// accepted connection with reads and sends that wait with a time limit and
// give up when the server stops, a UDP socket, and the book of issued
// tokens. Sockets are non-blocking underneath; every wait is a poll() of at
// most kPollSliceMs, so a stop request is seen quickly.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace qorvan::host {

inline constexpr int kPollSliceMs = 50;

// A flag that asks loops to end; shared by everything a server runs.
using StopFlag = std::atomic<bool>;

// A numeric IPv4 or IPv6 address and a port (0: the system picks). On
// failure the socket is -1 and `error` says why.
int BindSocket(const std::string& address, uint16_t port, bool udp, std::string& error);
uint16_t LocalPort(int socket);

class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    bool Listen(const std::string& address, uint16_t port, std::string& error);
    uint16_t Port() const { return port_; }
    // A connected socket, or -1 when nothing arrived within `timeoutMs`.
    int Accept(int timeoutMs);
    void Close();

private:
    int socket_ = -1;
    uint16_t port_ = 0;
};

enum class ReadResult { Ok, Closed, TimedOut, Stopped, Failed };
const char* ReadResultText(ReadResult result);

// One accepted TCP connection. Reads are done by one thread; sends may come
// from several, each call leaving as one piece on the wire.
class TcpConnection {
public:
    TcpConnection(int socket, const StopFlag& serverStop);
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Exactly `size` bytes within `timeoutMs` (<= 0: no limit).
    ReadResult ReadExact(void* out, size_t size, int timeoutMs);

    // All pieces, in order and unbroken by other senders; false when the
    // peer takes no data for the send time-out, the connection fails or the
    // session ends.
    bool Send(std::initializer_list<std::span<const uint8_t>> pieces);
    // Runs `body` with the send lock held, so a sequence of Send calls from
    // it goes out without other senders' messages in between.
    template <typename Body>
    auto Exclusive(Body body) {
        std::lock_guard lock(sendMutex_);
        return body();
    }

    // Ends the session: pending and later reads and sends fail at once.
    void End() { ended_ = true; }
    bool Ended() const { return ended_ || serverStop_; }

    // Sends what is queued, then closes: FIN first, and what the peer still
    // sends is read and dropped for up to `lingerMs`, so the last messages are
    // not lost to a reset.
    void CloseGracefully(int lingerMs);

    // <= 0: no limit.
    void SetSendTimeout(int milliseconds) { sendTimeoutMs_ = milliseconds; }
    const std::string& PeerText() const { return peer_; }

private:
    bool SendLocked(std::span<const uint8_t> bytes);

    int socket_;
    const StopFlag& serverStop_;
    std::atomic<bool> ended_{false};
    std::recursive_mutex sendMutex_;
    int sendTimeoutMs_ = 10'000;
    std::string peer_;
};

// Accepts clients on one TCP port and serves each on a thread of its own.
// At most kMaxConnections are served at once; more are closed at once.
class ConnectionServer {
public:
    using Serve = std::function<void(TcpConnection&)>;
    static constexpr size_t kMaxConnections = 8;

    ConnectionServer() = default;
    ~ConnectionServer() { Stop(); }
    ConnectionServer(const ConnectionServer&) = delete;
    ConnectionServer& operator=(const ConnectionServer&) = delete;

    bool Listen(const std::string& address, uint16_t port, std::string& error);
    uint16_t Port() const { return listener_.Port(); }
    void CloseListener() { listener_.Close(); }
    // Starts accepting; `serve` runs on the client's thread, named `threadName`.
    void Run(const char* acceptThreadName, const char* threadName, Serve serve);
    // Ends every session and waits for all threads.
    void Stop();
    const StopFlag& Stopping() const { return stop_; }
    bool Running() const { return acceptThread_.joinable(); }

private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void AcceptLoop(std::string threadName);
    void ReapWorkers(bool all);

    TcpListener listener_;
    StopFlag stop_{false};
    Serve serve_;
    std::thread acceptThread_;
    std::list<std::unique_ptr<Worker>> workers_;  // the accept thread's, then Stop's
};

// The one client a server serves: a newly authenticated client ends the
// session of the one before.
class ActiveSession {
public:
    void Replace(TcpConnection& connection);
    void Release(TcpConnection& connection);

private:
    std::mutex mutex_;
    TcpConnection* active_ = nullptr;
};

// The limits a server puts on one client, in milliseconds (0: none), from
// the time-out the lobby announces to the client. A client that announced
// no limit (0) gets none either once it has authenticated, so it can sit in
// a debugger; a connection that never authenticates is always dropped. The
// shortest limit is kept above the client's one-second keep-alive period.
struct ClientTimeouts {
    int authenticationMs = 0;
    int idleMs = 0;
    int sendMs = 0;
};
ClientTimeouts TimeoutsFor(int timeoutSeconds);

// The framing of both connections.
// Game server to client: 4-byte header, type in bits 0-7, length in 8-31.
bool SendGameMessage(TcpConnection& connection, uint8_t type, std::span<const uint8_t> payload);
// Render server to client: 8-byte header, u32 type, u32 length.
bool SendRenderMessage(TcpConnection& connection, uint32_t type, std::span<const uint8_t> payload);

// The tokens a server handed out for StreamAuth, each good for one use.
class TokenBook {
public:
    static constexpr size_t kMaxOutstanding = 64;

    std::string Issue();
    // True (and the token is used up) when `token` was issued and not used.
    bool Redeem(std::string_view token);

private:
    std::mutex mutex_;
    std::deque<std::string> tokens_;
};

// A zero-terminated token as StreamAuth carries it: its text, or empty when
// the payload has no zero byte at its end or one before it.
std::string_view TokenFromStreamAuth(std::span<const uint8_t> payload);

// True when `record` is the GameSimpleAuth of `user` and the client key
// `password` (padded as the client pads it) for `label`.
bool CheckSimpleAuth(std::span<const uint8_t> record, const std::string& user,
                     const std::string& password, std::string_view label);

}  // namespace qorvan::host
