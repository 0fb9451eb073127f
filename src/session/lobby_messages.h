/*
 * Declares the JSON-RPC parameter and result objects exchanged with the lobby or launcher, each a
 * JsonWrapper whose ToJson and FromJson write and read the same member names. StartGameResult
 * nests two ConnectionInfo objects, one for the game server and one for the render server.
 */
#pragma once

// The lobby's JSON-RPC message objects.

#include <cstdint>
#include <string>

#include "foundation/json.h"
#include "session/session_types.h"

namespace hexar::lobby {

// Where one server of a started game is and how to present oneself there.
class ConnectionInfo : public hexar::JsonWrapper {
public:
    // The defaults match the fallbacks FromJson uses: -1 for no port and 10 s for the time-out.
    int32_t port = -1;
    std::string address;
    std::string token;
    int32_t timeoutSeconds = 10;

    void ToJson(hexar::json::Complex& out) const override;
    void FromJson(const hexar::json::Complex& in) override;
};

class StartGameResult : public hexar::JsonWrapper {
public:
    // The "Video" entry describes the render server; the start handler connects the renderer to
    // it.
    ConnectionInfo game;   // "Game"
    ConnectionInfo video;  // "Video"

    void ToJson(hexar::json::Complex& out) const override;
    void FromJson(const hexar::json::Complex& in) override;
};

class StartLobbyGameParams : public hexar::JsonWrapper {
public:
    std::string auth;
    std::string authToken;
    std::string name;
    std::string version;
    std::string gameId;

    void ToJson(hexar::json::Complex& out) const override;
    void FromJson(const hexar::json::Complex& in) override;
};

class StartLauncherGameParams : public hexar::JsonWrapper {
public:
    std::string gameId;
    std::string rendererId;
    std::string gameRendererId;
    std::string name;
    std::string version;
    std::string auth;

    void ToJson(hexar::json::Complex& out) const override;
    void FromJson(const hexar::json::Complex& in) override;
};

// "DEVL", "LVGM" or "UNKN".
const char* AuthText(AuthKind authKind);

}  // namespace hexar::lobby
