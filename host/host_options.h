#pragma once

// The command line of qorvan-host.

#include <cstdint>
#include <string>
#include <vector>

#include "host/rpc_answers.h"
#include "host/streaming_servers.h"

namespace qorvan::host {

// Ports derive from one base: lobby base, game server base+1, render server
// base+2 (TCP and UDP). The launcher link listens on 16666, the client's
// default, unless --port-base is given (then base+3) or --launcher-port.
constexpr uint16_t kDefaultPortBase = 24242;
constexpr uint16_t kDefaultLauncherPort = 16666;

struct HostOptions {
    // Bind address, game and render ports, user and key, scene settings.
    StreamingOptions streaming;
    // Lobby token, accepted Auth kinds, configured errors.
    RpcSettings rpc;

    uint16_t portBase = kDefaultPortBase;
    uint16_t lobbyPort = kDefaultPortBase;
    uint16_t launcherPort = kDefaultLauncherPort;
    bool lobbyEnabled = true;
    bool launcherEnabled = true;
    // --fault: the servers' faults are also in `streaming.faults`; the
    // lobby's and the launcher link's are applied to their settings.
    HostFaults faults;

    // --size was given; without it an X display source streams at the size
    // of the captured area.
    bool sizeGiven = false;
    // --allow-remote-input: --inject also on an address other hosts reach.
    bool allowRemoteInput = false;

    // Empty: DefaultStateDirectory().
    std::string stateDirectory;
    // Both empty: a test certificate is made (or reused) in the state directory.
    std::string certificateFile;
    std::string certificateKeyFile;
};

enum class ParseStatus {
    Run,    // start the host with `options`
    Exit,   // --help or --version: print `text`, exit code 0
    Error,  // print `text` to standard error, exit code 2
};

struct ParsedCommandLine {
    ParseStatus status = ParseStatus::Run;
    HostOptions options;
    std::string text;
};

// `arguments` without the program name.
ParsedCommandLine ParseHostOptions(const std::vector<std::string>& arguments);

std::string HostUsageText();

// $XDG_STATE_HOME/qorvan-host, with XDG_STATE_HOME defaulting to
// $HOME/.local/state; empty when neither gives an absolute path.
std::string DefaultStateDirectory();

}  // namespace qorvan::host
