// The servers' shared pieces that the protocol tests do not reach directly.

#include "host/server_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qorvan::host {
namespace {

// A client that announced no time-out may sit in a debugger; one with a
// short time-out must not be dropped between two of its keep-alives.
TEST(ServerConnectionTest, TimeoutsFollowTheAnnouncedOne) {
    struct Case {
        int announced;
        int authenticationMs, idleMs, sendMs;
    };
    for (const Case& c :
         {Case{0, 10000, 0, 0}, Case{-5, 10000, 0, 0}, Case{1, 2000, 2000, 2000},
          Case{10, 10000, 10000, 10000}, Case{100000, 86400000, 86400000, 86400000}}) {
        SCOPED_TRACE(c.announced);
        const ClientTimeouts timeouts = TimeoutsFor(c.announced);
        EXPECT_EQ(timeouts.authenticationMs, c.authenticationMs);
        EXPECT_EQ(timeouts.idleMs, c.idleMs);
        EXPECT_EQ(timeouts.sendMs, c.sendMs);
    }
}

TEST(ServerConnectionTest, AStreamAuthTokenEndsAtItsOnlyZeroByte) {
    using Bytes = std::vector<uint8_t>;
    EXPECT_EQ(TokenFromStreamAuth(Bytes{'a', 'b', 0}), "ab");
    EXPECT_EQ(TokenFromStreamAuth(Bytes{'a', 'b'}), "");
    EXPECT_EQ(TokenFromStreamAuth(Bytes{'a', 0, 'b', 0}), "");
    EXPECT_EQ(TokenFromStreamAuth(Bytes{0}), "");
    EXPECT_EQ(TokenFromStreamAuth(Bytes{}), "");
}

TEST(ServerConnectionTest, TheTokenBookKeepsOnlyTheNewestTokens) {
    TokenBook book;
    const std::string oldest = book.Issue();
    std::vector<std::string> newer;
    for (size_t i = 0; i < TokenBook::kMaxOutstanding; ++i) {
        newer.push_back(book.Issue());
    }
    EXPECT_FALSE(book.Redeem(oldest));
    EXPECT_TRUE(book.Redeem(newer.front()));
    EXPECT_FALSE(book.Redeem(newer.front()));
    EXPECT_FALSE(book.Redeem(newer.back().substr(0, 8)));
    EXPECT_TRUE(book.Redeem(newer.back()));
    EXPECT_FALSE(book.Redeem(""));
}

}  // namespace
}  // namespace qorvan::host
