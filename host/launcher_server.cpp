/*
 * Runs a TCP server whose accept thread takes connections and starts one thread per connection;
 * each thread reads length-prefixed request frames, asks the responder for the answer and writes
 * it back in the same framing. The connection list and each connection's socket are shared under
 * one mutex, and each connection sets its `finished` flag as its last step so the accept thread
 * can join and drop it. Start must succeed before Stop has any effect. Stop first wakes and joins
 * the accept thread, then shuts down the open sockets and joins their threads.
 */
#include "host/launcher_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "foundation/logging.h"
#include "foundation/thread_name.h"
#include "host/rpc_answers.h"
#include "protocol/wire_messages.h"

namespace qorvan::host {
namespace {

hexar::log::Logger logger("Host.Launcher");

// A launcher serves one client at a time; a few more connections are allowed
// for tests and reconnects, the rest are closed at once.
constexpr size_t kMaxConnections = 16;

// Retries after EINTR; returns false on end of stream (recv gives 0) or on any other error, so a
// peer that closes mid-frame ends the connection.
bool ReadFull(int fd, void* data, size_t size) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, bytes, size, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

// MSG_NOSIGNAL turns a write to a closed peer into an EPIPE failure instead of a SIGPIPE that
// would end the process.
bool WriteFull(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

// An address family other than IPv4 or IPv6 gives "[?]:0".
std::string PeerText(const sockaddr_storage& address) {
    char host[INET6_ADDRSTRLEN] = "?";
    uint16_t port = 0;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, host, sizeof(host));
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof(host));
        port = ntohs(v6.sin6_port);
    }
    // Appending to a string, not inserting a literal before one: GCC 12 at -O3 warns falsely
    // (-Wrestrict) about the insert.
    return std::string("[") + host + "]:" + std::to_string(port);
}

// Held by unique_ptr in the list, so its address stays fixed while the serving thread holds a
// reference to it.
struct Connection {
    int fd = -1;  // guarded by the server's mutex; -1 once closed
    std::string peer;
    std::thread thread;
    std::atomic<bool> finished{false};
};

}  // namespace

// Lives on the heap behind the server, so threads that capture `this` or `&state` keep a valid
// pointer.
struct LauncherServer::State {
    State(RpcResponder& responder, LauncherServerSettings settings)
        : responder(responder), settings(std::move(settings)) {}

    RpcResponder& responder;
    LauncherServerSettings settings;
    int listener = -1;
    int wake = -1;  // eventfd: written once by Stop
    uint16_t port = 0;
    std::thread acceptThread;

    std::mutex mutex;
    std::list<std::unique_ptr<Connection>> connections;

    void AcceptLoop();
    void Serve(Connection& connection);
    void JoinFinished();
};

LauncherServer::LauncherServer(RpcResponder& responder, LauncherServerSettings settings)
    : state_(std::make_unique<State>(responder, std::move(settings))) {}

LauncherServer::~LauncherServer() {
    Stop();
}

bool LauncherServer::Start(std::string* error) {
    State& state = *state_;
    const std::string portText = std::to_string(state.settings.port);
    const std::string where = "[" + state.settings.bindAddress + "]:" + portText;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    // AI_NUMERICHOST means no name lookup is done. Only the first result is used.
    if (::getaddrinfo(state.settings.bindAddress.c_str(), portText.c_str(), &hints, &found) != 0) {
        *error = "'" + state.settings.bindAddress + "' is not a numeric address";
        return false;
    }
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    const bool listening =
        fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes)) == 0 &&
        ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 8) == 0;
    // Saved before freeaddrinfo, which may change errno.
    const int bindError = errno;
    ::freeaddrinfo(found);
    if (!listening) {
        *error = "cannot listen on " + where + ": " + std::strerror(bindError);
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    // With port 0 the system picks a port, and the real number is read back from the bound socket.
    sockaddr_storage bound{};
    socklen_t boundSize = sizeof(bound);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundSize);
    state.port = bound.ss_family == AF_INET6
                     ? ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port)
                     : ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
    state.listener = fd;
    state.wake = ::eventfd(0, EFD_CLOEXEC);
    if (state.wake < 0) {
        *error = std::string("cannot make an event: ") + std::strerror(errno);
        ::close(state.listener);
        // Resetting the listener keeps a later Stop a no-op after a failed Start.
        state.listener = -1;
        return false;
    }
    state.acceptThread = std::thread([&state] { state.AcceptLoop(); });
    LOG_INFO(logger, "Launcher link listening on [%s]:%u", state.settings.bindAddress.c_str(),
             unsigned(state.port));
    return true;
}

void LauncherServer::Stop() {
    State& state = *state_;
    // Also returns when Start failed or Stop already ran, which makes the destructor's call
    // harmless.
    if (state.listener < 0) {
        return;
    }
    const uint64_t one = 1;
    (void)!::write(state.wake, &one, sizeof(one));
    // Joining the accept thread first means no connection can be added to the list while it is
    // shut down and walked below.
    if (state.acceptThread.joinable()) {
        state.acceptThread.join();
    }
    {
        // Serve closes its socket under this same mutex and sets fd to -1, so shutdown never hits
        // a descriptor number already closed and reused.
        std::lock_guard lock(state.mutex);
        for (const auto& connection : state.connections) {
            if (connection->fd >= 0) {
                ::shutdown(connection->fd, SHUT_RDWR);
            }
        }
    }
    // Runs without the lock because each Serve thread takes the mutex before it ends; the list no
    // longer changes now that the accept thread is gone.
    for (const auto& connection : state.connections) {
        connection->thread.join();
    }
    state.connections.clear();
    ::close(state.listener);
    ::close(state.wake);
    state.listener = -1;
    state.wake = -1;
    LOG_INFO(logger, "Launcher link stopped.");
}

uint16_t LauncherServer::Port() const {
    return state_->port;
}

void LauncherServer::State::AcceptLoop() {
    hexar::SetThreadName("Launcher");
    for (;;) {
        pollfd waits[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            LOG_ERROR(logger, "Launcher link: waiting for connections failed: %s",
                      std::strerror(errno));
            break;
        }
        // The wake event wins even when a connection is waiting at the same time.
        if (waits[1].revents != 0) {
            break;
        }
        if ((waits[0].revents & POLLIN) == 0) {
            continue;
        }
        sockaddr_storage peer{};
        socklen_t peerSize = sizeof(peer);
        const int fd =
            ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_CLOEXEC);
        // A failed accept is skipped and the loop keeps waiting.
        if (fd < 0) {
            continue;
        }
        // Joining finished connections before the count check keeps closed ones from using up the
        // limit.
        JoinFinished();
        std::lock_guard lock(mutex);
        if (connections.size() >= kMaxConnections) {
            LOG_WARN(logger, "Launcher link: refusing %s, %zu connections are open already.",
                     PeerText(peer).c_str(), connections.size());
            ::close(fd);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->peer = PeerText(peer);
        // The reference is taken before the unique_ptr moves into the list; the move keeps the
        // same Connection object.
        Connection& started = *connection;
        connection->thread = std::thread([this, &started] { Serve(started); });
        connections.push_back(std::move(connection));
    }
    hexar::log::ReleaseThreadData();
}

// Moves finished entries out under the lock and joins them afterwards. `finished` is set after the
// thread's last use of the mutex, so joining never waits on a thread that still needs it.
void LauncherServer::State::JoinFinished() {
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard lock(mutex);
        for (auto it = connections.begin(); it != connections.end();) {
            if ((*it)->finished) {
                finished.push_back(std::move(*it));
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& connection : finished) {
        connection->thread.join();
    }
}

void LauncherServer::State::Serve(Connection& connection) {
    hexar::SetThreadName("LauncherLink");
    // Copied once; after the close below, connection.fd is -1 and only Stop reads it.
    const int fd = connection.fd;  // only this thread closes it
    LOG_INFO(logger, "Launcher link: %s connected.", connection.peer.c_str());
    uint64_t answers = 0;
    for (;;) {
        uint8_t prefix[4];
        if (!ReadFull(fd, prefix, sizeof(prefix))) {
            break;
        }
        // Per the framing, four little-endian bytes: a length of 0 is allowed and passes an empty
        // request to the responder.
        const uint32_t length = hexar::GetU32(prefix);
        if (length > kMaxLauncherFrameBytes) {
            LOG_WARN(logger,
                     "Launcher link: %s announced a frame of %u bytes (at most %u); closing it.",
                     connection.peer.c_str(), length, kMaxLauncherFrameBytes);
            break;
        }
        std::string request(length, '\0');
        if (!ReadFull(fd, request.data(), length)) {
            break;
        }
        const std::string answer = responder.Answer(request, RpcChannel::Launcher);
        std::string frame(4, '\0');
        hexar::PutU32(reinterpret_cast<uint8_t*>(frame.data()), uint32_t(answer.size()));
        frame += answer;
        // Post-increment: true only for the first answer on this connection.
        const bool firstAnswer = answers++ == 0;
        if (firstAnswer && settings.faults.Has(HostFault::LauncherTruncated)) {
            LOG_WARN(logger,
                     "Launcher link: cutting the answer to %s short and closing, as "
                     "configured.",
                     connection.peer.c_str());
            // Sends the prefix and half the body: a 100-byte answer writes 4 + 50 bytes, then the
            // connection closes.
            WriteFull(fd, frame.data(), 4 + answer.size() / 2);
            break;
        }
        if (firstAnswer && settings.faults.Has(HostFault::LauncherHugeLength)) {
            LOG_WARN(logger,
                     "Launcher link: announcing an answer of 2^31 bytes to %s, as "
                     "configured.",
                     connection.peer.c_str());
            // Only the prefix changes; the real answer bytes still follow.
            hexar::PutU32(reinterpret_cast<uint8_t*>(frame.data()), 1u << 31);
        }
        if (!WriteFull(fd, frame.data(), frame.size())) {
            break;
        }
    }
    LOG_INFO(logger, "Launcher link: %s disconnected.", connection.peer.c_str());
    {
        std::lock_guard lock(mutex);
        ::close(fd);
        connection.fd = -1;
    }
    // Set last, after the socket is closed and the lock released, so the accept thread may join
    // this thread at any point afterwards.
    connection.finished = true;
    hexar::log::ReleaseThreadData();
}

}  // namespace qorvan::host
