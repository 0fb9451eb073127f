#pragma once

// Scripted servers on the loopback interface for connection tests: plain
// blocking POSIX sockets with time limits, independent of the client's own
// socket code.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hexar::testing_support {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// A TCP listener on 127.0.0.1 that serves one connection at a time.
class TcpPeer {
public:
    TcpPeer();
    ~TcpPeer();
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    uint16_t Port() const { return port_; }
    bool Accept(std::chrono::milliseconds timeout = 5s);
    // Exactly `size` bytes, or nothing when they do not arrive in time.
    std::optional<Bytes> Read(size_t size, std::chrono::milliseconds timeout = 5s);
    // Nothing arrives within `quiet`.
    bool StaysQuiet(std::chrono::milliseconds quiet = 200ms);
    // False when the client has not taken the bytes within 10 s.
    bool Write(const Bytes& bytes);
    bool Write(const void* data, size_t size);
    void CloseConnection();
    // Stops listening too, so connects are refused.
    void CloseListener();

private:
    int listener_ = -1;
    int connection_ = -1;
    uint16_t port_ = 0;
};

// A UDP socket on 127.0.0.1, bound to a chosen port (0 for any).
class UdpPeer {
public:
    explicit UdpPeer(uint16_t port = 0);
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    uint16_t Port() const { return port_; }
    // One datagram, remembering its sender for SendBack.
    std::optional<Bytes> Receive(std::chrono::milliseconds timeout = 5s);
    bool SendBack(const Bytes& datagram);

private:
    int socket_ = -1;
    uint16_t port_ = 0;
    std::vector<uint8_t> lastSender_;
};

// Little-endian building blocks for scripted messages.
void AppendU32(Bytes& bytes, uint32_t value);
void AppendF64(Bytes& bytes, double value);
uint32_t ReadU32(const Bytes& bytes, size_t offset);
double ReadF64(const Bytes& bytes, size_t offset);

// Polls `condition` until it holds or `timeout` passes.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

}  // namespace hexar::testing_support
