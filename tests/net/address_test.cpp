/*
 * Checks that ResolveAddress turns address text into a socket address, mapping IPv4 results to
 * v4-mapped IPv6 when mapToV6 is set, and reads each accepted result back through
 * FormatNumericHost, SocketAddressPort and SocketAddressLength. Refused texts are tried in both
 * mapping modes. ResolveHostPort and FormatNumericAddress are checked for bracket handling and for
 * leaving their outputs alone on failure. FormatSocketAddress is checked to write IPv4 plain, IPv6
 * in brackets, and to refuse an unknown family.
 */
#include "net/address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace hexar {
namespace {

// One accepted text with the family, numeric host and port it must resolve to; mapToV6 decides
// whether an IPv4 host comes back as AF_INET or as a "::ffff:" mapped AF_INET6 address.
struct ResolveCase {
    std::string text;
    bool mapToV6;
    int family;        // expected family
    std::string host;  // expected numeric host, without brackets
    uint16_t port;
};

std::ostream& operator<<(std::ostream& out, const ResolveCase& c) {
    // Lets gtest name a failing parameter by its text and mode instead of dumping the struct's
    // bytes.
    return out << "'" << c.text << "' mapToV6=" << c.mapToV6;
}

// "[" + "::1" + "]" + filler + ":80" of exactly `length` characters. Text between "]" and the
// port's colon is skipped, so the text is valid at any length; truncating it would lose the
// port instead of refusing the text.
std::string BracketedLoopbackOfLength(size_t length) {
    const std::string head = "[::1]";
    const std::string tail = ":80";
    // The length must be at least 8, the head's 5 plus the tail's 3, or the size_t subtraction
    // wraps. For 255 the filler is 247 'x's; 255 is accepted and 256 refused.
    return head + std::string(length - head.size() - tail.size(), 'x') + tail;
}

class ResolveAddressAccepts : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveAddressAccepts, GivesFamilyHostAndPort) {
    const ResolveCase& c = GetParam();
    sockaddr_storage address{};
    // ASSERT, because every later check reads an address that only a successful call fills in.
    ASSERT_TRUE(ResolveAddress(c.text, address, c.mapToV6));
    const auto* generic = reinterpret_cast<const sockaddr*>(&address);
    EXPECT_EQ(address.ss_family, c.family);
    std::string host;
    ASSERT_TRUE(FormatNumericHost(generic, host));
    EXPECT_EQ(host, c.host);
    // Texts without a port, or with an empty one, must give port 0.
    EXPECT_EQ(SocketAddressPort(generic), c.port);
    // The length follows the family: sockaddr_in6 for AF_INET6, sockaddr_in for everything else.
    EXPECT_EQ(SocketAddressLength(address),
              c.family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
}

INSTANTIATE_TEST_SUITE_P(
    Literals, ResolveAddressAccepts,
    testing::Values(ResolveCase{"[::1]:80", true, AF_INET6, "::1", 80},
                    ResolveCase{"[::1]:80", false, AF_INET6, "::1", 80},
                    ResolveCase{"[::1]", true, AF_INET6, "::1", 0},
                    ResolveCase{"::1", true, AF_INET6, "::1", 0},
                    ResolveCase{"::", true, AF_INET6, "::", 0},
                    ResolveCase{"[fe80::1:2]:65535", true, AF_INET6, "fe80::1:2", 65535},
                    ResolveCase{"127.0.0.1:1234", true, AF_INET6, "::ffff:127.0.0.1", 1234},
                    ResolveCase{"127.0.0.1:1234", false, AF_INET, "127.0.0.1", 1234},
                    ResolveCase{"10.0.0.5", true, AF_INET6, "::ffff:10.0.0.5", 0},
                    ResolveCase{"10.0.0.5:", false, AF_INET, "10.0.0.5", 0},
                    ResolveCase{"10.0.0.5:0080", false, AF_INET, "10.0.0.5", 80},
                    // The direct-mode addresses put IPv4 hosts in brackets too.
                    ResolveCase{"[10.0.0.5]:7000", true, AF_INET6, "::ffff:10.0.0.5", 7000},
                    ResolveCase{"[10.0.0.5]:7000", false, AF_INET, "10.0.0.5", 7000},
                    ResolveCase{"[::ffff:10.0.0.5]:1", false, AF_INET6, "::ffff:10.0.0.5", 1},
                    ResolveCase{BracketedLoopbackOfLength(255), true, AF_INET6, "::1", 80}));

class ResolveAddressRefuses : public testing::TestWithParam<std::string> {};

TEST_P(ResolveAddressRefuses, ReturnsFalse) {
    sockaddr_storage address{};
    // A text must be refused in both modes; the same storage is reused, and what a refused call
    // leaves in it is not checked.
    EXPECT_FALSE(ResolveAddress(GetParam(), address, true));
    EXPECT_FALSE(ResolveAddress(GetParam(), address, false));
}

// The ".invalid" names are reserved never to resolve. The NUL case is built with an explicit
// length of 13 so the literal is not cut at the NUL, and the 256-character loopback and 300 'a's
// exceed the accepted length.
INSTANTIATE_TEST_SUITE_P(BadTexts, ResolveAddressRefuses,
                         testing::Values("no-such-host.invalid", "no-such-host.invalid:80",
                                         "[::1:80", "[::1", BracketedLoopbackOfLength(256),
                                         std::string(300, 'a'),
                                         // Ports that atoi would read as some other port.
                                         "127.0.0.1:65536", "127.0.0.1:70000", "[::1]:80abc",
                                         "127.0.0.1:-1", "127.0.0.1: 80", "127.0.0.1:+80",
                                         "127.0.0.1:123456",
                                         // A NUL would make the lookup see only "127.0.0.1".
                                         std::string("127.0.0.1\0:80", 13), ""));

TEST(ResolveAddressName, LocalhostResolvesToLoopbackWithThePort) {
    for (bool mapToV6 : {true, false}) {
        sockaddr_storage address{};
        ASSERT_TRUE(ResolveAddress("localhost:5", address, mapToV6));
        // Name lookups always answer in the IPv6 family, IPv4-only names mapped.
        ASSERT_EQ(address.ss_family, AF_INET6);
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        // Byte 12 is the first IPv4 byte of a mapped address, so any mapped 127.x address counts
        // as loopback.
        const bool mappedLoopback =
            IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) && v6.sin6_addr.s6_addr[12] == 127;
        EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr) || mappedLoopback);
        // The port is stored in network byte order.
        EXPECT_EQ(ntohs(v6.sin6_port), 5);
    }
}

TEST(ResolveHostPort, GivesNumericHostWithoutBracketsAndThePort) {
    struct Case {
        std::string text;
        std::string host;
        uint16_t port;
    };
    // The host is always given in the IPv6 form, so IPv4 texts come back mapped.
    for (const Case& c : {Case{"10.0.0.5:7000", "::ffff:10.0.0.5", 7000},
                          Case{"[::1]:80", "::1", 80}, Case{"127.0.0.1", "::ffff:127.0.0.1", 0}}) {
        std::string host;
        uint16_t port = 1;
        ASSERT_TRUE(ResolveHostPort(c.text, host, &port)) << c.text;
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
    std::string host;
    // A null port pointer is allowed; the host is still written.
    EXPECT_TRUE(ResolveHostPort("[::1]:80", host, nullptr));
    EXPECT_EQ(host, "::1");
}

TEST(ResolveHostPort, FailureLeavesOutputsAlone) {
    std::string host = "kept";
    uint16_t port = 42;
    EXPECT_FALSE(ResolveHostPort("no-such-host.invalid:80", host, &port));
    EXPECT_EQ(host, "kept");
    EXPECT_EQ(port, 42);
}

TEST(FormatNumericAddress, BracketsIpv6AndDropsThePort) {
    struct Case {
        std::string text;
        std::string formatted;
    };
    // The port is dropped and the host bracketed, including a mapped IPv4 host.
    for (const Case& c : {Case{"[::1]:80", "[::1]"}, Case{"::1", "[::1]"},
                          Case{"10.0.0.5:7000", "[::ffff:10.0.0.5]"}}) {
        std::string out;
        ASSERT_TRUE(FormatNumericAddress(c.text, out)) << c.text;
        EXPECT_EQ(out, c.formatted) << c.text;
    }
    std::string out = "kept";
    EXPECT_FALSE(FormatNumericAddress("[::1", out));
    EXPECT_EQ(out, "kept");
}

TEST(FormatSocketAddress, WritesIpv4PlainAndIpv6InBrackets) {
    sockaddr_storage address{};
    // mapToV6 false keeps AF_INET, which is formatted without brackets.
    ASSERT_TRUE(ResolveAddress("10.0.0.5:7000", address, false));
    std::string out;
    ASSERT_TRUE(FormatSocketAddress(reinterpret_cast<const sockaddr*>(&address), out));
    EXPECT_EQ(out, "10.0.0.5");

    // Resolving into the same storage overwrites it with the IPv6 address.
    ASSERT_TRUE(ResolveAddress("[2001:db8::7]:9", address, true));
    ASSERT_TRUE(FormatSocketAddress(reinterpret_cast<const sockaddr*>(&address), out));
    EXPECT_EQ(out, "[2001:db8::7]");

    sockaddr_storage unknown{};
    // AF_UNIX is neither of the two families the formatter handles, so it must refuse.
    unknown.ss_family = AF_UNIX;
    EXPECT_FALSE(FormatSocketAddress(reinterpret_cast<const sockaddr*>(&unknown), out));
}

}  // namespace
}  // namespace hexar
