/*
 * Converts the lobby's start and stop message objects to and from JSON objects, one member per
 * field under fixed key names. Local helpers read an integer member with a fallback, write integer
 * and nested object members, and read a nested object. When a nested member is absent or not an
 * object, the wrapper is handed an empty object, so its FromJson still runs and resets every field
 * to its missing-value default. AuthText turns the auth kind into its wire text.
 */
#include "session/lobby_messages.h"

namespace hexar::lobby {
namespace {

using hexar::json::Complex;
using hexar::json::GetStringMember;
using hexar::json::SetStringMember;
using hexar::json::ValueToInt;

// Looks the key up through the Value interface; the result is null when the member is absent.
const hexar::json::Value* Member(const Complex& in, const char* key) {
    return static_cast<const hexar::json::Value&>(in).Get(key);
}

// A missing member yields fallback, and the same fallback is handed to ValueToInt for a member it
// has to convert.
int32_t IntMember(const Complex& in, const char* key, int32_t fallback) {
    const hexar::json::Value* value = Member(in, key);
    return value ? ValueToInt(*value, fallback) : fallback;
}

// The new node is deleted when Set refuses it, so ownership passes to out only when Set succeeds.
void SetIntMember(Complex& out, const char* key, int32_t value) {
    auto* integer = new hexar::json::Integer(value);
    if (!out.Set(key, integer)) {
        delete integer;
    }
}

void SetObjectMember(Complex& out, const char* key, const hexar::JsonWrapper& wrapper) {
    auto* object = new Complex;
    wrapper.ToJson(*object);
    if (!out.Set(key, object)) {
        delete object;
    }
}

// An absent or non-object member is read as an empty object, so FromJson always runs and every
// field of the wrapper is reset.
void ReadObjectMember(const Complex& in, const char* key, hexar::JsonWrapper& wrapper) {
    const hexar::json::Value* value = Member(in, key);
    const Complex* object = value ? value->AsComplex() : nullptr;
    const Complex empty;
    wrapper.FromJson(object ? *object : empty);
}

}  // namespace

void ConnectionInfo::ToJson(Complex& out) const {
    SetIntMember(out, "Port", port);
    SetStringMember(out, "Address", address);
    SetStringMember(out, "Token", token);
    SetIntMember(out, "TimeoutInSec", timeoutSeconds);
}

void ConnectionInfo::FromJson(const Complex& in) {
    // A missing Port gives -1, which PortInRange in the start handler refuses; a missing
    // TimeoutInSec gives 10 s, clamped later like any peer value.
    port = IntMember(in, "Port", -1);
    address = GetStringMember(in, "Address");
    token = GetStringMember(in, "Token");
    timeoutSeconds = IntMember(in, "TimeoutInSec", 10);
}

void StartGameResult::ToJson(Complex& out) const {
    SetObjectMember(out, "Game", game);
    SetObjectMember(out, "Video", video);
}

void StartGameResult::FromJson(const Complex& in) {
    ReadObjectMember(in, "Game", game);
    ReadObjectMember(in, "Video", video);
}

void StartLobbyGameParams::ToJson(Complex& out) const {
    SetStringMember(out, "Auth", auth);
    SetStringMember(out, "AuthToken", authToken);
    SetStringMember(out, "Name", name);
    SetStringMember(out, "Version", version);
    SetStringMember(out, "GameId", gameId);
}

void StartLobbyGameParams::FromJson(const Complex& in) {
    auth = GetStringMember(in, "Auth");
    authToken = GetStringMember(in, "AuthToken");
    name = GetStringMember(in, "Name");
    version = GetStringMember(in, "Version");
    gameId = GetStringMember(in, "GameId");
}

void StartLauncherGameParams::ToJson(Complex& out) const {
    SetStringMember(out, "GameId", gameId);
    SetStringMember(out, "RendererId", rendererId);
    SetStringMember(out, "GameRendererId", gameRendererId);
    SetStringMember(out, "Name", name);
    SetStringMember(out, "Version", version);
    SetStringMember(out, "Auth", auth);
}

void StartLauncherGameParams::FromJson(const Complex& in) {
    gameId = GetStringMember(in, "GameId");
    rendererId = GetStringMember(in, "RendererId");
    gameRendererId = GetStringMember(in, "GameRendererId");
    name = GetStringMember(in, "Name");
    version = GetStringMember(in, "Version");
    auth = GetStringMember(in, "Auth");
}

// Any other kind, including a value outside the listed enumerators, gives "UNKN".
const char* AuthText(AuthKind authKind) {
    switch (authKind) {
        case AuthKind::Developer:
            return "DEVL";
        case AuthKind::Live:
            return "LVGM";
        default:
            return "UNKN";
    }
}

}  // namespace hexar::lobby
