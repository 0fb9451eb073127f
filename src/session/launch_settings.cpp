/*
 * Stores a lobby address and, when it resolves to a host and port, records both and derives the
 * connection mode from the port.
 */
#include "session/launch_settings.h"

#include "net/address.h"

namespace hexar {
namespace {

constexpr uint16_t kLauncherPort = 16666;

}  // namespace

bool SetLobbyAddress(LaunchSettings& settings, const std::string& address) {
    settings.lobbyAddress = address;
    std::string host;
    uint16_t port = 0;
    if (ResolveHostPort(address, host, &port)) {
        settings.lobbyHost = host;
        settings.lobbyPort = port;
        settings.connectionMode =
            port == kLauncherPort ? ConnectionMode::Launcher : ConnectionMode::Lobby;
    } else {
        // When the address does not resolve, host and port keep their old values and the mode is
        // Lobby; an address that resolves to port 16666 gives Launcher and true instead.
        settings.connectionMode = ConnectionMode::Lobby;
    }
    return settings.connectionMode == ConnectionMode::Launcher;
}

}  // namespace hexar
