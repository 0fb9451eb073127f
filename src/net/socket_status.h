#pragma once

#include <cstdint>

namespace hexar {

// What the socket manager tells a socket's user. Every status arrives on the socket manager
// thread, with the socket's lock held.
enum class SocketStatus : int32_t {
    // Data can be read, or the armed pre-receive is complete. On a listening socket: a
    // connection is waiting for Accept.
    Receive = 0,
    // The first writability after Create (UDP), Connect or Accept: the connection is
    // established. Delivered once per connection.
    Connected = 1,
    // The peer closed the connection, it was reset, or it could not be established. Comes
    // alone, once; the socket is not watched any more until it is closed or created again.
    Closed = 2,
    // Once a second, to every socket, whatever its state.
    Tick = 3,
    // Handled by callbacks but never delivered: errors are recorded in the socket's last error.
    Error = 4,
};

// A socket's notification function; `context` is the value given with it to SetCallback.
using SocketCallback = void (*)(SocketStatus status, void* context);

}  // namespace hexar
