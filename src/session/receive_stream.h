#pragma once

#include <cstdint>

#include "net/socket.h"

namespace hexar {

// Where a connection's receive handling reads from: the socket on the manager
// thread, or a scripted byte stream in tests and fuzzing.
class ReceiveStream {
public:
    virtual ~ReceiveStream() = default;
    // As Socket::Recv: what is left of a completed pre-receive, then more.
    virtual int32_t Recv(void* buffer, uint32_t size) = 0;
    // As Socket::PreRecv: the next notification comes once `size` bytes are in.
    virtual bool PreRecv(uint32_t size) = 0;
};

class SocketReceiveStream final : public ReceiveStream {
public:
    explicit SocketReceiveStream(Socket& socket) : socket_(socket) {}
    int32_t Recv(void* buffer, uint32_t size) override { return socket_.Recv(buffer, size); }
    bool PreRecv(uint32_t size) override { return socket_.PreRecv(size); }

private:
    Socket& socket_;
};

}  // namespace hexar
