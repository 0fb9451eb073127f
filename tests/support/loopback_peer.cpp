/*
 * Scripted loopback TCP and UDP peers built on blocking sockets, with poll giving each wait its
 * time limit, plus little-endian encoding helpers for messages. TcpPeer binds port 0 at
 * construction and keeps the port the kernel chose; Read, Write and StaysQuiet use the connection
 * from the last successful Accept, so Accept must come first. UdpPeer keeps the sender address of
 * the last datagram it received, which is where SendBack replies, so SendBack needs a prior
 * Receive.
 */
#include "loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace hexar::testing_support {
namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

uint16_t LocalPort(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// poll also reports a socket ready when the peer has closed, so a caller's recv then returns 0 and
// Read fails; StaysQuiet counts a closed connection as not quiet.
bool WaitReadable(int socket, std::chrono::milliseconds timeout) {
    pollfd entry{socket, POLLIN, 0};
    return poll(&entry, 1, int(timeout.count())) == 1;
}

}  // namespace

TcpPeer::TcpPeer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    // SO_REUSEADDR lets the listener bind even while earlier connections on the port linger.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    const sockaddr_in address = Loopback(0);
    bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // A backlog of 4 holds connects made before Accept is called.
    listen(listener_, 4);
    port_ = LocalPort(listener_);
}

TcpPeer::~TcpPeer() {
    CloseConnection();
    CloseListener();
}

bool TcpPeer::Accept(std::chrono::milliseconds timeout) {
    if (listener_ < 0 || !WaitReadable(listener_, timeout)) {
        return false;
    }
    // Accepting drops the previous connection, so only one is served at a time.
    CloseConnection();
    connection_ = accept(listener_, nullptr, nullptr);
    const int yes = 1;
    // TCP_NODELAY makes small scripted writes go out at once instead of being held for coalescing.
    setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    // A client that stops reading fails a write after this long instead of
    // hanging the test that wrote.
    const timeval sendLimit{10, 0};
    setsockopt(connection_, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof(sendLimit));
    return connection_ >= 0;
}

// One deadline covers all the recv calls; bytes received before it passes are discarded when the
// rest do not arrive.
std::optional<Bytes> TcpPeer::Read(size_t size, std::chrono::milliseconds timeout) {
    Bytes bytes(size);
    size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (done < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The time left is truncated to whole milliseconds, so less than 1 ms left ends the read.
        if (left.count() <= 0 || !WaitReadable(connection_, left)) {
            return std::nullopt;
        }
        const ssize_t received = recv(connection_, bytes.data() + done, size - done, 0);
        if (received <= 0) {
            return std::nullopt;
        }
        done += size_t(received);
    }
    return bytes;
}

bool TcpPeer::StaysQuiet(std::chrono::milliseconds quiet) {
    return !WaitReadable(connection_, quiet);
}

bool TcpPeer::Write(const Bytes& bytes) {
    return Write(bytes.data(), bytes.size());
}

bool TcpPeer::Write(const void* data, size_t size) {
    const auto* cursor = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
        // SIGPIPE in the test process; a send timeout also returns an error here.
        const ssize_t sent = send(connection_, cursor, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        cursor += sent;
        size -= size_t(sent);
    }
    return true;
}

void TcpPeer::CloseConnection() {
    if (connection_ >= 0) {
        close(connection_);
        connection_ = -1;
    }
}

void TcpPeer::CloseListener() {
    if (listener_ >= 0) {
        close(listener_);
        listener_ = -1;
    }
}

UdpPeer::UdpPeer(uint16_t port) {
    socket_ = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in address = Loopback(port);
    bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    port_ = LocalPort(socket_);
}

UdpPeer::~UdpPeer() {
    close(socket_);
}

std::optional<Bytes> UdpPeer::Receive(std::chrono::milliseconds timeout) {
    if (!WaitReadable(socket_, timeout)) {
        return std::nullopt;
    }
    // 65536 bytes covers the largest UDP datagram; the buffer is then shrunk to the size received.
    Bytes datagram(65536);
    sockaddr_storage sender{};
    socklen_t senderLength = sizeof(sender);
    const ssize_t received = recvfrom(socket_, datagram.data(), datagram.size(), 0,
                                      reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (received < 0) {
        return std::nullopt;
    }
    datagram.resize(size_t(received));
    // The sender address is kept as raw bytes with its actual length, ready to pass back to
    // sendto.
    lastSender_.assign(reinterpret_cast<uint8_t*>(&sender),
                       reinterpret_cast<uint8_t*>(&sender) + senderLength);
    return datagram;
}

bool UdpPeer::SendBack(const Bytes& datagram) {
    // True only when the whole datagram was sent in one call.
    return sendto(socket_, datagram.data(), datagram.size(), 0,
                  reinterpret_cast<const sockaddr*>(lastSender_.data()),
                  socklen_t(lastSender_.size())) == ssize_t(datagram.size());
}

// Least significant byte first: 0x01020304 appends 04 03 02 01.
void AppendU32(Bytes& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(uint8_t(value >> (8 * i)));
    }
}

void AppendF64(Bytes& bytes, double value) {
    uint64_t bits;
    // The double's bit pattern is copied with memcpy, then written like two little-endian words.
    std::memcpy(&bits, &value, sizeof(bits));
    for (int i = 0; i < 8; ++i) {
        bytes.push_back(uint8_t(bits >> (8 * i)));
    }
}

// bytes must hold at least offset + 4 bytes.
uint32_t ReadU32(const Bytes& bytes, size_t offset) {
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 |
           uint32_t(bytes[offset + 2]) << 16 | uint32_t(bytes[offset + 3]) << 24;
}

double ReadF64(const Bytes& bytes, size_t offset) {
    // The low word comes first, matching AppendF64.
    const uint64_t bits = uint64_t(ReadU32(bytes, offset)) | uint64_t(ReadU32(bytes, offset + 4))
                                                                 << 32;
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

}  // namespace hexar::testing_support
