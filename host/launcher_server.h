#pragma once

// The host's launcher link: a TCP server whose frames, both ways, are a
// 32-bit little-endian length followed by that many bytes of JSON-RPC text.
// Every request frame gets one answer frame from the responder.

#include <cstdint>
#include <memory>
#include <string>

#include "host/host_faults.h"

namespace qorvan::host {

class RpcResponder;

// A frame announcing more than this ends its connection.
constexpr uint32_t kMaxLauncherFrameBytes = 16u << 20;

struct LauncherServerSettings {
    std::string bindAddress = "127.0.0.1";
    uint16_t port = 0;  // 0: the system picks
    // LauncherTruncated and LauncherHugeLength are acted on; none by default.
    HostFaults faults;
};

class LauncherServer {
public:
    // `responder` must outlive the server.
    LauncherServer(RpcResponder& responder, LauncherServerSettings settings);
    ~LauncherServer();
    LauncherServer(const LauncherServer&) = delete;
    LauncherServer& operator=(const LauncherServer&) = delete;

    bool Start(std::string* error);
    // Closes the listener and every connection, and waits for their threads.
    void Stop();
    uint16_t Port() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qorvan::host
