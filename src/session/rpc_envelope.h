#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/json.h"

namespace hexar {

// A JSON-RPC request as the lobby reads it: the members "id", "method",
// "params" (only when given) and "seid", tab-indented.
std::string MakeRpcEnvelope(int32_t id, const char* method, const JsonWrapper* params,
                            const std::string& sessionId);

// The numeric "id" of a request text; nothing for a text without one.
std::optional<int32_t> RpcRequestId(const std::string& text);

// The request as a log may show it: the token ("AuthToken") and the digest
// ("Auth" of the launcher request) in its params masked. Other texts come
// back unchanged.
std::string MaskedRequestText(const std::string& text);

}  // namespace hexar
