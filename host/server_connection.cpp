/*
 * Opens and binds the host's TCP and UDP sockets and carries each client's byte stream. A
 * ConnectionServer's accept thread takes connections from its TcpListener and gives each one its
 * own worker thread, which wraps the socket in a TcpConnection and runs the shared Serve callback
 * on it. Reads, sends and lingering closes use non-blocking socket calls between poll waits of at
 * most kPollSliceMs, so each one notices its own deadline and the connection's end within one
 * slice. ActiveSession keeps one connection as the current one. TokenBook hands out single-use
 * random tokens, and the framing and auth helpers put game and render headers in front of payloads
 * and check GameSimpleAuth records.
 */
#include "server_connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "foundation/logging.h"
#include "foundation/thread_name.h"
#include "protocol/client_key.h"
#include "protocol/simple_auth.h"
#include "protocol/wire_messages.h"

namespace qorvan::host {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds until `deadline`, clamped to 0 once it has passed, so a poll wait taken from it
// never goes negative (a negative poll timeout would wait forever).
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return int(std::max<int64_t>(0, left.count()));
}

// Waits up to one poll slice (less when the deadline is nearer) for `events`.
int PollSlice(int socket, short events, bool hasDeadline, Clock::time_point deadline) {
    // Without a deadline every wait is a full slice, so callers loop and check the connection's
    // end state again at least once per slice.
    int wait = kPollSliceMs;
    if (hasDeadline) {
        wait = std::min(wait, MillisecondsLeft(deadline));
    }
    pollfd entry{socket, events, 0};
    return poll(&entry, 1, wait);
}

std::string AddressText(const sockaddr_storage& address) {
    char host[INET6_ADDRSTRLEN] = {};
    uint16_t port = 0;
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, host, sizeof(host));
        port = ntohs(v4->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof(host));
        port = ntohs(v6->sin6_port);
        // Appending to a string, not inserting a literal before one: GCC 12 at -O3 warns falsely
        // (-Wrestrict) about the insert.
        return std::string("[") + host + "]:" + std::to_string(port);
    }
    return "?";
}

}  // namespace

// Accepts only numeric addresses and ports (no name lookup) and binds the first result. It returns
// a non-blocking, close-on-exec socket, or -1 with `error` filled. Port 0 lets the system choose,
// and LocalPort reads the choice back.
int BindSocket(const std::string& address, uint16_t port, bool udp, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int status = getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
        status != 0) {
        error = "bad address '" + address + "': " + gai_strerror(status);
        return -1;
    }
    const int socket = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                found->ai_protocol);
    if (socket < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        freeaddrinfo(found);
        return -1;
    }
    if (!udp) {
        const int on = 1;
        // Only TCP sets SO_REUSEADDR, so a restarted host can bind its port again while old
        // connections still sit in TIME_WAIT.
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    }
    if (bind(socket, found->ai_addr, found->ai_addrlen) != 0) {
        error = "bind " + address + ":" + service + ": " + std::strerror(errno);
        close(socket);
        freeaddrinfo(found);
        return -1;
    }
    freeaddrinfo(found);
    return socket;
}

// Returns 0 when getsockname fails. Any family other than IPv4 is read as IPv6.
uint16_t LocalPort(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
}

// --- TcpListener --------------------------------------------------------------

TcpListener::~TcpListener() {
    Close();
}

bool TcpListener::Listen(const std::string& address, uint16_t port, std::string& error) {
    // Closing first lets Listen be called again on the same listener. After a bind to port 0,
    // port_ holds the port the system picked.
    Close();
    socket_ = BindSocket(address, port, false, error);
    if (socket_ < 0) {
        return false;
    }
    if (listen(socket_, 16) != 0) {
        error = std::string("listen: ") + std::strerror(errno);
        Close();
        return false;
    }
    port_ = LocalPort(socket_);
    return true;
}

// Returns -1 when not listening, on timeout or poll error, or when accept4 fails (for example, a
// client that left before being accepted).
int TcpListener::Accept(int timeoutMs) {
    if (socket_ < 0) {
        return -1;
    }
    pollfd entry{socket_, POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) <= 0) {
        return -1;
    }
    // The accepted socket is non-blocking as well, which is what ReadExact and SendLocked expect.
    const int connection = accept4(socket_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection >= 0) {
        // Small control messages must not wait for the next frame.
        const int on = 1;
        setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    }
    return connection;
}

void TcpListener::Close() {
    if (socket_ >= 0) {
        close(socket_);
        socket_ = -1;
    }
}

// --- TcpConnection ------------------------------------------------------------

const char* ReadResultText(ReadResult result) {
    switch (result) {
        case ReadResult::Ok:
            return "ok";
        case ReadResult::Closed:
            return "closed by the client";
        case ReadResult::TimedOut:
            return "timed out";
        case ReadResult::Stopped:
            return "stopped";
        case ReadResult::Failed:
            return "failed";
    }
    return "?";
}

// Takes ownership of `socket`: the destructor closes it. peer_ is left unset when getpeername
// fails.
TcpConnection::TcpConnection(int socket, const StopFlag& serverStop)
    : socket_(socket), serverStop_(serverStop) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        peer_ = AddressText(address);
    }
}

TcpConnection::~TcpConnection() {
    close(socket_);
}

// A timeoutMs of 0 or less means no deadline. The deadline is checked only after a read would
// block, so bytes already queued are still taken. A non-Ok result loses any bytes read so far, and
// an orderly close mid-message still returns Closed.
ReadResult TcpConnection::ReadExact(void* out, size_t size, int timeoutMs) {
    auto* bytes = static_cast<uint8_t*>(out);
    const bool hasDeadline = timeoutMs > 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t done = 0;
    while (done < size) {
        if (Ended()) {
            return ReadResult::Stopped;
        }
        const ssize_t n = recv(socket_, bytes + done, size - done, MSG_DONTWAIT);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n == 0) {
            return ReadResult::Closed;
        }
        // An interrupted recv is retried at once and does not count against the deadline.
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return ReadResult::Failed;
        }
        if (hasDeadline && Clock::now() >= deadline) {
            return ReadResult::TimedOut;
        }
        PollSlice(socket_, POLLIN, hasDeadline, deadline);
    }
    return ReadResult::Ok;
}

bool TcpConnection::Send(std::initializer_list<std::span<const uint8_t>> pieces) {
    // One lock for the whole list, so a header and its payload from one thread never interleave
    // with another thread's message.
    std::lock_guard lock(sendMutex_);
    for (const auto& piece : pieces) {
        if (!SendLocked(piece)) {
            // A message cut in the middle leaves the stream unusable.
            ended_ = true;
            return false;
        }
    }
    return true;
}

bool TcpConnection::SendLocked(std::span<const uint8_t> bytes) {
    // Caller holds sendMutex_. A sendTimeoutMs_ of 0 or less waits without limit for a client that
    // reads nothing, though Ended() is still checked once per slice.
    const bool hasDeadline = sendTimeoutMs_ > 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(sendTimeoutMs_);
    size_t done = 0;
    while (done < bytes.size()) {
        if (Ended()) {
            return false;
        }
        const ssize_t n =
            send(socket_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += size_t(n);
            // The limit is on a client that takes nothing, not on a long send.
            deadline = Clock::now() + std::chrono::milliseconds(sendTimeoutMs_);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        }
        if (hasDeadline && Clock::now() >= deadline) {
            return false;
        }
        PollSlice(socket_, POLLOUT, hasDeadline, deadline);
    }
    return true;
}

// Half-closes writing so the client sees the end of the stream. It then reads and discards input
// until the client closes, an error occurs, lingerMs passes or the server stops, so data already
// sent is not lost to a reset caused by unread input. ended_ is set under the send lock, so any
// later Send fails.
void TcpConnection::CloseGracefully(int lingerMs) {
    std::lock_guard lock(sendMutex_);
    shutdown(socket_, SHUT_WR);
    ended_ = true;
    const auto deadline = Clock::now() + std::chrono::milliseconds(lingerMs);
    uint8_t scratch[4096];
    while (!serverStop_ && Clock::now() < deadline) {
        const ssize_t n = recv(socket_, scratch, sizeof(scratch), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            break;
        }
        if (n < 0) {
            PollSlice(socket_, POLLIN, true, deadline);
        }
    }
}

// --- ConnectionServer ---------------------------------------------------------

bool ConnectionServer::Listen(const std::string& address, uint16_t port, std::string& error) {
    return listener_.Listen(address, port, error);
}

// Returns at once. serve_ is shared by every worker thread, so it must cope with concurrent calls.
// The names are copied because the pointers need not outlive this call.
void ConnectionServer::Run(const char* acceptThreadName, const char* threadName, Serve serve) {
    stop_ = false;
    serve_ = std::move(serve);
    acceptThread_ = std::thread(
        [this, acceptName = std::string(acceptThreadName), name = std::string(threadName)] {
            hexar::SetThreadName(acceptName.c_str());
            AcceptLoop(name);
            hexar::log::ReleaseThreadData();
        });
}

void ConnectionServer::AcceptLoop(std::string threadName) {
    static hexar::log::Logger logger("Host.Connections");
    // Each pass waits at most one slice for a client and then joins finished workers, so stop_ is
    // seen within a slice and finished threads do not pile up.
    while (!stop_) {
        const int socket = listener_.Accept(kPollSliceMs);
        ReapWorkers(false);
        if (socket < 0) {
            continue;
        }
        // Reaping has just run, so this counts workers still serving. The extra client is closed
        // without any answer.
        if (workers_.size() >= kMaxConnections) {
            LOG_WARN(logger, "Too many clients on port %u; closing a new connection.",
                     unsigned(listener_.Port()));
            close(socket);
            continue;
        }
        auto worker = std::make_unique<Worker>();
        Worker* self = worker.get();
        // `self` stays valid because the Worker lives behind a unique_ptr. The TcpConnection, and
        // with it the socket, is destroyed before `done` is set, so a reaped worker holds no
        // socket.
        worker->thread = std::thread([this, self, socket, threadName] {
            hexar::SetThreadName(threadName.c_str());
            {
                TcpConnection connection(socket, stop_);
                serve_(connection);
            }
            hexar::log::ReleaseThreadData();
            self->done = true;
        });
        workers_.push_back(std::move(worker));
    }
}

// With `all` set it joins every worker, blocking until each serve call returns, so Stop relies on
// serve returning once stop_ is set.
void ConnectionServer::ReapWorkers(bool all) {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (all || (*it)->done) {
            (*it)->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void ConnectionServer::Stop() {
    // The accept thread is joined first so that no worker is added while the rest are reaped. The
    // listener is closed last.
    stop_ = true;
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    ReapWorkers(true);
    listener_.Close();
}

// --- ActiveSession ------------------------------------------------------------

void ActiveSession::Replace(TcpConnection& connection) {
    // A new connection ends the one it replaces, so at most one holds the session. Registering the
    // same connection again ends nothing.
    std::lock_guard lock(mutex_);
    if (active_ != nullptr && active_ != &connection) {
        active_->End();
    }
    active_ = &connection;
}

void ActiveSession::Release(TcpConnection& connection) {
    // Clears the slot only if this connection still holds it, so a replaced connection that
    // finishes late does not clear its successor.
    std::lock_guard lock(mutex_);
    if (active_ == &connection) {
        active_ = nullptr;
    }
}

// --- time-outs ----------------------------------------------------------------

ClientTimeouts TimeoutsFor(int timeoutSeconds) {
    constexpr int kShortestSeconds = 2;
    constexpr int kUnlimitedAuthenticationSeconds = 10;
    ClientTimeouts timeouts;
    // With no limit, only authentication is bounded (10 s), and idleMs and sendMs keep
    // ClientTimeouts' defaults.
    if (timeoutSeconds <= 0) {
        timeouts.authenticationMs = kUnlimitedAuthenticationSeconds * 1000;
        return timeouts;
    }
    // Clamped to 2 s through one day: e.g. 1 gives 2000 ms for all three, and 15 gives 15000 ms.
    const int seconds = std::clamp(timeoutSeconds, kShortestSeconds, 24 * 3600);
    timeouts.authenticationMs = timeouts.idleMs = timeouts.sendMs = seconds * 1000;
    return timeouts;
}

// --- framing ------------------------------------------------------------------

bool SendGameMessage(TcpConnection& connection, uint8_t type, std::span<const uint8_t> payload) {
    hexar::GameMessageHeader header;
    header.type = type;
    header.length = uint32_t(payload.size());
    const auto bytes = header.Encode();
    // Header and payload go out in one locked Send, so no other message can slip between them.
    return connection.Send({bytes, payload});
}

bool SendRenderMessage(TcpConnection& connection, uint32_t type, std::span<const uint8_t> payload) {
    const auto bytes = hexar::ClientStreamingHeader{type, uint32_t(payload.size())}.Encode();
    return connection.Send({bytes, payload});
}

// --- tokens -------------------------------------------------------------------

std::string TokenBook::Issue() {
    // getrandom is retried on short reads and EINTR. Any other failure returns an empty token,
    // which Redeem always refuses.
    uint8_t random[16];
    size_t filled = 0;
    while (filled < sizeof(random)) {
        const ssize_t n = getrandom(random + filled, sizeof(random) - filled, 0);
        if (n > 0) {
            filled += size_t(n);
        } else if (errno != EINTR) {
            return {};
        }
    }
    // Each byte becomes two lowercase hex digits, giving a 32-character token.
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    for (const uint8_t byte : random) {
        token += kDigits[byte >> 4];
        token += kDigits[byte & 15];
    }
    // Only the raw bytes are wiped. The token text stays in the book and is returned.
    OPENSSL_cleanse(random, sizeof(random));
    std::lock_guard lock(mutex_);
    tokens_.push_back(token);
    // Only the kMaxOutstanding newest tokens are kept. Once the oldest is dropped, it can no
    // longer be redeemed.
    if (tokens_.size() > kMaxOutstanding) {
        tokens_.pop_front();
    }
    return token;
}

bool TokenBook::Redeem(std::string_view token) {
    if (token.empty()) {
        return false;
    }
    std::lock_guard lock(mutex_);
    // Every entry is compared in full, so the time taken says nothing about
    // how much of a guess was right.
    auto match = tokens_.end();
    // The loop never stops early. A matching token is erased, so each token works once.
    for (auto it = tokens_.begin(); it != tokens_.end(); ++it) {
        if (it->size() == token.size() &&
            CRYPTO_memcmp(it->data(), token.data(), token.size()) == 0) {
            match = it;
        }
    }
    if (match == tokens_.end()) {
        return false;
    }
    tokens_.erase(match);
    return true;
}

std::string_view TokenFromStreamAuth(std::span<const uint8_t> payload) {
    // The payload must be text ending in its only NUL: "abc\0" gives "abc", while "abc" or
    // "a\0b\0" give an empty view, which Redeem refuses.
    if (payload.empty() || payload.back() != 0) {
        return {};
    }
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size() - 1);
    if (text.find('\0') != std::string_view::npos) {
        return {};
    }
    return text;
}

bool CheckSimpleAuth(std::span<const uint8_t> record, const std::string& user,
                     const std::string& password, std::string_view label) {
    // The record is kTokenSize digest bytes followed by the user name, which may fill the rest up
    // to kSize. The expected record is rebuilt from the same user, label and password key and
    // compared with it.
    if (record.size() != hexar::GameSimpleAuth::kSize) {
        return false;
    }
    hexar::ClientKey key;
    key.Assign(password);
    const hexar::GameSimpleAuth expected(user, label, key.View());
    const bool digestMatches = CRYPTO_memcmp(record.data(), expected.Bytes().data(),
                                             hexar::GameSimpleAuth::kTokenSize) == 0;
    const char* name =
        reinterpret_cast<const char*>(record.data()) + hexar::GameSimpleAuth::kTokenSize;
    // strnlen stops at the record's end, so a name with no NUL is read only up to kSize. Both the
    // digest and the name must match.
    const std::string_view receivedUser(
        name, strnlen(name, hexar::GameSimpleAuth::kSize - hexar::GameSimpleAuth::kTokenSize));
    return digestMatches && receivedUser == expected.UserName();
}

}  // namespace qorvan::host
