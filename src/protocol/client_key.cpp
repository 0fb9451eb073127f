#include "protocol/client_key.h"

#include <algorithm>
#include <cstring>

namespace hexar {

void ClientKey::Assign(std::string_view password) {
    Clear();
    // A NUL inside the password would end the key early on the wire.
    password = password.substr(0, std::min(password.find('\0'), kLength));
    std::copy(password.begin(), password.end(), bytes_.begin());
    std::fill(bytes_.begin() + password.size(), bytes_.begin() + kLength, kClientKeyPadding);
}

// The key is a secret: it leaves no copy behind in freed memory.
ClientKey::~ClientKey() {
    Clear();
}

void ClientKey::Clear() {
    explicit_bzero(bytes_.data(), bytes_.size());
}

size_t ClientKey::Length() const {
    return strnlen(bytes_.data(), kLength);
}

}  // namespace hexar
