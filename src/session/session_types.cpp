/*
 * Maps the session's status bit numbers, events and connection modes to the names written into
 * logs, with a fixed fallback text for any value outside each table.
 */
#include "session/session_types.h"

#include <iterator>

namespace hexar {

const char* GetStatusName(int status) {
    static const char* const kNames[] = {"IsActive",      "IsConnectedGame", "IsConnectedRender",
                                         "IsGameStarted", "IsGameQuitting",  "IsMulticonnection"};
    // The table holds six names, one for each Status from 0 to 5, so a value such as 6 or -1 gives
    // the fallback instead of reading past the array.
    if (status < 0 || status >= int(std::size(kNames))) {
        return "unknown status";
    }
    return kNames[status];
}

const char* GetEventName(int event) {
    static const char* const kNames[] = {
        "OnActivated",        "OnDeactivated",      "OnConnectingGame",  "OnConnectedGame",
        "OnDisconnectedGame", "OnConnectingRender", "OnConnectedRender", "OnDisconnectedRender",
        "OnStartingGame",     "OnGameStarted",      "OnStoppingGame",    "OnGameStopped"};
    // Twelve names in Event value order, indexes 0 to 11; anything else falls back.
    if (event < 0 || event >= int(std::size(kNames))) {
        return "unknown event";
    }
    return kNames[event];
}

const char* GetConnectionModeName(ConnectionMode mode) {
    switch (mode) {
        case ConnectionMode::Lobby:
            return "Lobby";
        case ConnectionMode::Launcher:
            return "Launcher";
        case ConnectionMode::Direct:
            return "Direct";
    }
    // Reached only for a value that is none of the three enumerators, such as an integer cast to
    // ConnectionMode.
    return "unknown mode";
}

}  // namespace hexar
