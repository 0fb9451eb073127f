/*
 * Builds and reads the JSON-RPC request texts sent to the lobby. One function assembles a request
 * from an id, a method, optional params and the session id. Two others parse a text back: one
 * reads its numeric id, and one masks secret params before logging.
 */
#include "session/rpc_envelope.h"

#include <memory>

#include "protocol/simple_auth.h"

namespace hexar {

std::string MakeRpcEnvelope(int32_t id, const char* method, const JsonWrapper* params,
                            const std::string& sessionId) {
    json::Complex envelope;
    envelope.Set("id", new json::Integer(id));
    json::SetStringMember(envelope, "method", method);
    json::SetStringMember(envelope, "seid", sessionId);
    if (params) {
        auto* members = new json::Complex;
        params->ToJson(*members);
        envelope.Set("params", members);
    }
    return envelope.ToString(false, 0);
}

std::optional<int32_t> RpcRequestId(const std::string& text) {
    json::Value* parsed = nullptr;
    // A text that does not parse gives no id. A parsed tree is freed by the unique_ptr on every
    // path.
    if (json::ParseValue(text.c_str(), &parsed, 0) == nullptr) {
        return std::nullopt;
    }
    const std::unique_ptr<json::Value> root(parsed);
    const json::Value* id = root->Get("id");
    if (id == nullptr || id->AsInteger() == nullptr) {
        return std::nullopt;
    }
    return id->AsInteger()->GetValue();
}

std::string MaskedRequestText(const std::string& text) {
    json::Value* parsed = nullptr;
    if (json::ParseValue(text.c_str(), &parsed, 0) == nullptr) {
        return text;
    }
    const std::unique_ptr<json::Value> root(parsed);
    bool masked = false;
    for (const char* secret : {"params/Auth", "params/AuthToken"}) {
        json::Value* value = root->Get(secret);
        // "Auth" is a secret only as the launcher's digest, not as the kind
        // text ("DEVL", "LVGM", "UNKN") of the lobby request.
        if (value && value->AsString() && value->AsString()->GetText().size() > 4) {
            value->AsString()->SetText(MaskSecret(value->AsString()->GetText()));
            masked = true;
        }
    }
    // The text is re-serialized only when something was masked, so an unmasked text comes back
    // unchanged.
    return masked ? root->ToString(false, 0) : text;
}

}  // namespace hexar
