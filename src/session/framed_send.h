#pragma once

#include "net/socket.h"
#include "protocol/wire_messages.h"

namespace hexar {

// One message on a connection: the 8-byte header and the payload leave
// together, with no other thread's message between them.
inline void SendFramed(Socket& socket, const ClientStreamingHeader& header, const void* payload,
                       uint32_t length) {
    const auto headerBytes = header.Encode();
    if (length == 0) {
        socket.Send(headerBytes.data(), headerBytes.size());
        return;
    }
    GroupedSend group(socket);
    socket.Send(headerBytes.data(), headerBytes.size());
    socket.Send(payload, length);
}

}  // namespace hexar
