#pragma once

// Scripted peers for the socket tests: plain blocking POSIX sockets on the loopback interface,
// independent of the socket code under test, and a recorder of the statuses a socket gets.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/socket.h"
#include "net/socket_manager.h"

namespace hexar::socket_test {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

inline std::string ToText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Polls `done` every millisecond until it holds or `limit` passes.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// True when `handle` shows any of `events` within `limit`.
inline bool HandleShows(int handle, short events, std::chrono::milliseconds limit = 5s) {
    pollfd entry{handle, events, 0};
    return poll(&entry, 1, int(limit.count())) == 1 && (entry.revents & events) != 0;
}

// One connected plain socket.
class PeerConnection {
public:
    PeerConnection() = default;
    explicit PeerConnection(int handle) : handle_(handle) {}
    PeerConnection(PeerConnection&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    PeerConnection& operator=(PeerConnection&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~PeerConnection() { Close(); }

    bool IsOpen() const { return handle_ >= 0; }
    int Handle() const { return handle_; }

    bool Write(const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        while (size > 0) {
            const ssize_t sent = send(handle_, bytes, size, MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            bytes += sent;
            size -= size_t(sent);
        }
        return true;
    }
    bool Write(const std::string& text) { return Write(text.data(), text.size()); }

    // Exactly `size` bytes; fewer when the peer closes or `limit` passes.
    Bytes Read(size_t size, std::chrono::milliseconds limit = 5s) {
        Bytes bytes(size);
        size_t got = 0;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (got < size) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !HandleShows(handle_, POLLIN, left)) {
                break;
            }
            const ssize_t n = recv(handle_, bytes.data() + got, size - got, 0);
            if (n <= 0) {
                break;
            }
            got += size_t(n);
        }
        bytes.resize(got);
        return bytes;
    }

    // Closes with a reset instead of an orderly close.
    void Reset() {
        linger hard{1, 0};
        setsockopt(handle_, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
        Close();
    }

    void Close() {
        if (handle_ >= 0) {
            close(handle_);
            handle_ = -1;
        }
    }

private:
    int handle_ = -1;
};

// A listening TCP socket on the IPv4 or IPv6 loopback address.
class PeerListener {
public:
    explicit PeerListener(bool ipv6 = false) : ipv6_(ipv6) {
        handle_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        sockaddr_storage address{};
        socklen_t length = 0;
        if (ipv6) {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
            v6.sin6_family = AF_INET6;
            v6.sin6_addr = in6addr_loopback;
            length = sizeof(v6);
        } else {
            auto& v4 = reinterpret_cast<sockaddr_in&>(address);
            v4.sin_family = AF_INET;
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(v4);
        }
        bind(handle_, reinterpret_cast<sockaddr*>(&address), length);
        listen(handle_, 16);
        getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                           : reinterpret_cast<sockaddr_in&>(address).sin_port);
    }
    ~PeerListener() { close(handle_); }
    PeerListener(const PeerListener&) = delete;
    PeerListener& operator=(const PeerListener&) = delete;

    uint16_t Port() const { return port_; }
    std::string Address() const {
        return (ipv6_ ? "[::1]:" : "127.0.0.1:") + std::to_string(port_);
    }

    PeerConnection Accept(std::chrono::milliseconds limit = 5s) {
        if (!HandleShows(handle_, POLLIN, limit)) {
            return PeerConnection();
        }
        return PeerConnection(accept(handle_, nullptr, nullptr));
    }

private:
    bool ipv6_;
    int handle_ = -1;
    uint16_t port_ = 0;
};

// A loopback port nothing listens on (just released by the system).
inline uint16_t ClosedLoopbackPort() {
    PeerListener probe;
    return probe.Port();
}

// Records the statuses a socket receives. `onStatus`, when set, runs first, on the manager
// thread, with the socket's lock held.
class StatusLog {
public:
    static void Callback(SocketStatus status, void* context) {
        static_cast<StatusLog*>(context)->Add(status);
    }

    void Attach(Socket& socket) { socket.SetCallback(&StatusLog::Callback, this); }

    std::function<void(SocketStatus)> onStatus;

    std::vector<SocketStatus> All() {
        std::lock_guard<std::mutex> lock(mutex_);
        return statuses_;
    }
    // Everything but the heartbeat.
    std::vector<SocketStatus> Events() {
        std::vector<SocketStatus> events;
        for (SocketStatus status : All()) {
            if (status != SocketStatus::Tick) {
                events.push_back(status);
            }
        }
        return events;
    }
    int Count(SocketStatus status) {
        std::lock_guard<std::mutex> lock(mutex_);
        return int(std::count(statuses_.begin(), statuses_.end(), status));
    }
    bool WaitFor(SocketStatus status, int count = 1, std::chrono::milliseconds limit = 5s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return std::count(statuses_.begin(), statuses_.end(), status) >= count;
        });
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        statuses_.clear();
    }

private:
    void Add(SocketStatus status) {
        if (onStatus) {
            onStatus(status);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            statuses_.push_back(status);
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SocketStatus> statuses_;
};

// The readiness a socket's handle is watched for, read from the manager's readiness set as the
// kernel reports it; -1 when the handle is not in the set.
inline long WatchedEvents(int handle) {
    SocketManager* manager = SocketManager::AcquireShared();
    const std::string path = "/proc/self/fdinfo/" + std::to_string(manager->EpollHandle());
    SocketManager::ReleaseShared();
    std::ifstream info(path);
    std::string line;
    while (std::getline(info, line)) {
        int fd = -1;
        unsigned events = 0;
        if (std::sscanf(line.c_str(), "tfd: %d events: %x", &fd, &events) == 2 && fd == handle) {
            // The set always reports errors and hang-ups; they are not asked for.
            return long(events & ~unsigned(EPOLLERR | EPOLLHUP));
        }
    }
    return -1;
}

// Threads of this process with the socket manager's name (as the system keeps it: 15 bytes).
inline int ManagerThreadCount() {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        count += name == "HexarSocketMana" ? 1 : 0;
    }
    closedir(tasks);
    return count;
}

// A TCP socket connected to `listener`, with its status log attached, after Connected.
struct ConnectedPair {
    explicit ConnectedPair(PeerListener& listener) {
        log.Attach(socket);
        ok = socket.Create(false) && socket.Connect(listener.Address());
        peer = listener.Accept();
        ok = ok && peer.IsOpen() && log.WaitFor(SocketStatus::Connected);
    }
    StatusLog log;
    Socket socket;
    PeerConnection peer;
    bool ok = false;
};

}  // namespace hexar::socket_test
