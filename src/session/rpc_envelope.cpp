#include "session/rpc_envelope.h"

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

}  // namespace hexar
