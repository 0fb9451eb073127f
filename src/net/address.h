#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

// Address texts as the client writes them: "host", "host:port", "[ipv6]", "[ipv6]:port",
// a bare IPv6 literal ("::1", no port), dotted IPv4 or a host name. Every socket of the
// program lives in the IPv6 family with dual-stack addressing, so IPv4 peers are usually
// asked for in their IPv4-mapped form (::ffff:a.b.c.d).

namespace hexar {

// Longest address text accepted; longer texts are refused, never cut short.
inline constexpr size_t kMaxAddressTextLength = 255;

// Resolves `text` into `out` (zeroed first). A dotted IPv4 host becomes AF_INET, or with
// `mapToV6` the IPv4-mapped AF_INET6 address; IPv6 literals become AF_INET6; anything else
// is looked up by name as AF_INET6 with IPv4-mapped results. A missing port is port 0.
// False for texts over 255 characters, a "[" without "]", a port that is not 1-5 decimal
// digits up to 65535, and names that do not resolve.
bool ResolveAddress(const std::string& text, sockaddr_storage& out, bool mapToV6);

// Resolves with IPv4 mapping and gives the numeric host without brackets (an IPv4 host
// therefore reads "::ffff:a.b.c.d") and, when `port` is given, the port in host order.
bool ResolveHostPort(const std::string& text, std::string& host, uint16_t* port);

// Resolves with IPv4 mapping and gives the numeric host without port: IPv6 (including
// IPv4-mapped) in square brackets, IPv4 plain.
bool FormatNumericAddress(const std::string& text, std::string& out);

// Numeric host of an AF_INET or AF_INET6 address, without brackets or port.
bool FormatNumericHost(const sockaddr* address, std::string& host);

// Numeric host of an AF_INET or AF_INET6 address, IPv6 in square brackets, without port.
bool FormatSocketAddress(const sockaddr* address, std::string& out);

// Port of an AF_INET or AF_INET6 address in host order; 0 for other families.
uint16_t SocketAddressPort(const sockaddr* address);

// Length to hand to connect()/bind() for the family stored in `address` (0 when unknown).
socklen_t SocketAddressLength(const sockaddr_storage& address);

}  // namespace hexar
