#include "net/address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstring>

namespace hexar {
namespace {

// The port text is refused unless it is empty (port 0) or 1-5 decimal digits with a value of
// at most 65535. Reading it the atoi way and truncating to 16 bits would turn "70000" into
// port 4464 and "80abc" into port 80, so a malformed launch link or setting would reach a
// port nobody named instead of failing. Every address text the client builds itself carries
// a 16-bit number printed with "%d", so nothing legitimate is lost.
bool ParsePort(const std::string& text, uint16_t& port) {
    if (text.empty()) {
        port = 0;
        return true;
    }
    if (text.size() > 5) {
        return false;
    }
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 65535) {
        return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

void SetPort(sockaddr_storage& address, uint16_t port) {
    if (address.ss_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
    } else if (address.ss_family == AF_INET) {
        reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
    }
}

bool MakeIpv6(const std::string& host, uint16_t port, sockaddr_storage& out) {
    in6_addr parsed{};
    if (inet_pton(AF_INET6, host.c_str(), &parsed) != 1) {
        return false;
    }
    std::memset(&out, 0, sizeof(out));
    auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = parsed;
    v6.sin6_port = htons(port);
    return true;
}

// Name lookup in the IPv6 family; IPv4-only names come back IPv4-mapped. The service is left
// out and the already checked port set afterwards, so no service-name lookup can happen.
bool LookUp(const std::string& host, uint16_t port, sockaddr_storage& out) {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_flags = AI_V4MAPPED;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0 || results == nullptr) {
        return false;
    }
    const bool fits = results->ai_addrlen <= sizeof(sockaddr_in6);
    if (fits) {
        std::memset(&out, 0, sizeof(out));
        std::memcpy(&out, results->ai_addr, results->ai_addrlen);
        SetPort(out, port);
    }
    freeaddrinfo(results);
    return fits;
}

}  // namespace

bool ResolveAddress(const std::string& text, sockaddr_storage& out, bool mapToV6) {
    // An embedded NUL would make the C calls below see a different, shorter address.
    if (text.size() > kMaxAddressTextLength || text.find('\0') != std::string::npos) {
        return false;
    }

    std::string host = text;
    std::string portText;
    bool havePort = false;
    if (const size_t open = text.find('['); open != std::string::npos) {
        const size_t close = text.find(']', open + 1);
        if (close == std::string::npos) {
            return false;
        }
        host = text.substr(open + 1, close - open - 1);
        if (const size_t colon = text.find(':', close + 1); colon != std::string::npos) {
            portText = text.substr(colon + 1);
            havePort = true;
        }
    }

    // Two or more colons make an IPv6 literal, whose colons are not a port separator.
    const bool fewColons = std::count(host.begin(), host.end(), ':') < 2;
    if (fewColons && !havePort) {
        if (const size_t colon = host.find(':'); colon != std::string::npos) {
            portText = host.substr(colon + 1);
            host.resize(colon);
        }
    }

    uint16_t port = 0;
    if (!ParsePort(portText, port)) {
        return false;
    }

    std::memset(&out, 0, sizeof(out));
    if (fewColons) {
        in_addr v4{};
        if (inet_pton(AF_INET, host.c_str(), &v4) != 1) {
            return LookUp(host, port, out);
        }
        if (!mapToV6) {
            auto& address = reinterpret_cast<sockaddr_in&>(out);
            address.sin_family = AF_INET;
            address.sin_addr = v4;
            address.sin_port = htons(port);
            return true;
        }
        // Dual-stack sockets reach IPv4 peers through the mapped form.
        return MakeIpv6("::FFFF:" + host, port, out);
    }
    return MakeIpv6(host, port, out) || LookUp(host, port, out);
}

bool ResolveHostPort(const std::string& text, std::string& host, uint16_t* port) {
    sockaddr_storage address{};
    if (!ResolveAddress(text, address, true)) {
        return false;
    }
    const auto* generic = reinterpret_cast<const sockaddr*>(&address);
    if (!FormatNumericHost(generic, host)) {
        return false;
    }
    if (port != nullptr) {
        *port = SocketAddressPort(generic);
    }
    return true;
}

bool FormatNumericAddress(const std::string& text, std::string& out) {
    sockaddr_storage address{};
    if (!ResolveAddress(text, address, true)) {
        return false;
    }
    return FormatSocketAddress(reinterpret_cast<const sockaddr*>(&address), out);
}

bool FormatNumericHost(const sockaddr* address, std::string& host) {
    char buffer[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (address->sa_family == AF_INET6) {
        raw = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    } else if (address->sa_family == AF_INET) {
        raw = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    } else {
        return false;
    }
    if (inet_ntop(address->sa_family, raw, buffer, sizeof(buffer)) == nullptr) {
        return false;
    }
    host = buffer;
    return true;
}

bool FormatSocketAddress(const sockaddr* address, std::string& out) {
    std::string host;
    if (!FormatNumericHost(address, host)) {
        return false;
    }
    out = address->sa_family == AF_INET6 ? "[" + host + "]" : host;
    return true;
}

uint16_t SocketAddressPort(const sockaddr* address) {
    if (address->sa_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    }
    if (address->sa_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    }
    return 0;
}

socklen_t SocketAddressLength(const sockaddr_storage& address) {
    switch (address.ss_family) {
        case AF_INET6:
            return sizeof(sockaddr_in6);
        case AF_INET:
            return sizeof(sockaddr_in);
        default:
            return 0;
    }
}

}  // namespace hexar
