/*
 * Checks WebUri::TryParse, the WebUri constructor and RedactedUriText against tables of links.
 * WebUriParses compares each expected field of a ParseCase one by one. WebUriRefuses pairs each
 * malformed link with its exact error text. The tests at the end cover a raw NUL byte, token
 * redaction on its own, and the constructor, which ends the process with code 255 on a link that
 * TryParse refuses.
 */
#include "session/web_uri.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace hexar {
namespace {

using Query = std::map<std::string, std::string>;
using Path = std::vector<std::string>;

// The name also becomes the gtest parameter name, so it must be a valid identifier and unique in
// the suite.
struct ParseCase {
    const char* name;
    std::string link;
    std::string text;  // expected text member
    std::string scheme;
    std::string userInfo;
    std::string host;
    std::string port;
    // Path holds the decoded segments between slashes; Query maps decoded keys to decoded values.
    Path path;
    Query query;
};

class WebUriParses : public testing::TestWithParam<ParseCase> {};

TEST_P(WebUriParses, IntoTheExpectedFields) {
    const ParseCase& c = GetParam();
    std::string error;
    const std::optional<WebUri> uri = WebUri::TryParse(c.link, &error);
    ASSERT_TRUE(uri.has_value()) << error;
    EXPECT_EQ(uri->text, c.text);
    EXPECT_EQ(uri->scheme, c.scheme);
    EXPECT_EQ(uri->userInfo, c.userInfo);
    EXPECT_EQ(uri->host, c.host);
    EXPECT_EQ(uri->port, c.port);
    EXPECT_EQ(uri->path, c.path);
    EXPECT_EQ(uri->query, c.query);
}

// In these cases, text keeps the link as given except that %5B and %5D show as brackets. The host
// loses the brackets of an IPv6 literal. The port stays empty when it is absent or follows a bare
// colon. Query parts are decoded twice, so v=a%2541 becomes a%41 and then aA, p=a+b becomes 'a b',
// and q=a%2Bb keeps its plus.
INSTANTIATE_TEST_SUITE_P(
    Links, WebUriParses,
    testing::Values(
        ParseCase{"RunWithGameInQuery", "qorvan://alice@10.1.2.3/run?token=t&Game=g1",
                  "qorvan://alice@10.1.2.3/run?token=t&Game=g1", "qorvan", "alice", "10.1.2.3", "",
                  Path{"run"}, Query{{"token", "t"}, {"Game", "g1"}}},
        ParseCase{"RunWithGameInPath", "qorvan://alice@lobby.example:24242/run/g%201?token=t",
                  "qorvan://alice@lobby.example:24242/run/g%201?token=t", "qorvan", "alice",
                  "lobby.example", "24242", Path{"run", "g 1"}, Query{{"token", "t"}}},
        ParseCase{"DirectMode", "qorvan://bob@10.0.0.5:7000/runMCS?VideoPort=7001",
                  "qorvan://bob@10.0.0.5:7000/runMCS?VideoPort=7001", "qorvan", "bob", "10.0.0.5",
                  "7000", Path{"runMCS"}, Query{{"VideoPort", "7001"}}},
        ParseCase{"EscapedBracketsMakeAnIpv6Literal", "qorvan://bob@%5B::1%5D:7000/runMCS",
                  "qorvan://bob@[::1]:7000/runMCS", "qorvan", "bob", "::1", "7000", Path{"runMCS"},
                  Query{}},
        // Query keys and values are decoded twice, the first time as a form.
        ParseCase{"QueryDecoding", "qorvan://h/run?v=a%2541&p=a+b&q=a%2Bb&%2547ame=g",
                  "qorvan://h/run?v=a%2541&p=a+b&q=a%2Bb&%2547ame=g", "qorvan", "", "h", "",
                  Path{"run"}, Query{{"v", "aA"}, {"p", "a b"}, {"q", "a+b"}, {"Game", "g"}}},
        // A "%" left over after the first decoding is kept, not read past.
        ParseCase{"BrokenEscapesAfterFirstDecoding", "qorvan://h/run?a=%25zz&b=%25&c=%254",
                  "qorvan://h/run?a=%25zz&b=%25&c=%254", "qorvan", "", "h", "", Path{"run"},
                  Query{{"a", "%zz"}, {"b", "%"}, {"c", "%4"}}},
        ParseCase{"PathSegmentsDecodedOnceKeepingPlus", "qorvan://h/a+b/c%2Bd/e%2541",
                  "qorvan://h/a+b/c%2Bd/e%2541", "qorvan", "", "h", "", Path{"a+b", "c+d", "e%41"},
                  Query{}},
        ParseCase{"RepeatedKeyKeepsLastAndBareKeyIsEmpty", "qorvan://h/run?Game=g1&flag&Game=g2&=v",
                  "qorvan://h/run?Game=g1&flag&Game=g2&=v", "qorvan", "", "h", "", Path{"run"},
                  Query{{"Game", "g2"}, {"flag", ""}, {"", "v"}}},
        ParseCase{"RawPartsKeepCaseAndEscapes", "QORVAN://a%40b@Host.Example:/run#frag",
                  "QORVAN://a%40b@Host.Example:/run#frag", "QORVAN", "a%40b", "Host.Example", "",
                  Path{"run"}, Query{}},
        ParseCase{"NoPath", "qorvan://h", "qorvan://h", "qorvan", "", "h", "", Path{}, Query{}},
        ParseCase{"TrailingSlashGivesEmptySegment", "qorvan://h/run/", "qorvan://h/run/", "qorvan",
                  "", "h", "", Path{"run", ""}, Query{}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    std::string link;
    std::string message;
};

class WebUriRefuses : public testing::TestWithParam<FailureCase> {};

// Each link is parsed twice: once to capture the message, and once with a null error pointer,
// which must also be accepted and still refuse.
TEST_P(WebUriRefuses, WithTheMessage) {
    const FailureCase& c = GetParam();
    std::string error;
    EXPECT_FALSE(WebUri::TryParse(c.link, &error).has_value());
    EXPECT_EQ(error, c.message);
    EXPECT_FALSE(WebUri::TryParse(c.link, nullptr).has_value());
}

// A failure in the host or path gives 'Invalid url', and a failure while decoding the query gives
// 'Invalid url for url'. The key Game%2500 only turns into a NUL on the second decoding.
INSTANTIATE_TEST_SUITE_P(
    MalformedLinks, WebUriRefuses,
    testing::Values(
        FailureCase{"SpaceInHost", "qorvan://a b", "Invalid url 'qorvan://a b'"},
        FailureCase{"ColonsOnly", "::", "Invalid url '::'"},
        FailureCase{"LonePercent", "%", "Invalid url '%'"},
        FailureCase{"BadEscape", "qorvan://h/run%zz", "Invalid url 'qorvan://h/run%zz'"},
        FailureCase{"UnclosedBracket", "qorvan://%5B::1/run", "Invalid url 'qorvan://[::1/run'"},
        // Decoded fields are C text for everyone who reads them; a NUL would cut them short.
        FailureCase{"NulInPath", "qorvan://h/run%00x", "Invalid url 'qorvan://h/run%00x'"},
        FailureCase{"NulInQuery", "qorvan://h/run?Game=g%00x",
                    "Invalid url for url 'qorvan://h/run?Game=g%00x'"},
        FailureCase{"NulAfterSecondDecoding", "qorvan://h/run?Game%2500=g",
                    "Invalid url for url 'qorvan://h/run?Game%2500=g'"},
        // The lobby token never reaches a message.
        FailureCase{"TokenRedacted", "qorvan://u@h x/run?token=s3cret&Game=g",
                    "Invalid url 'qorvan://u@h x/run?token=***&Game=g'"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(WebUriRawText, NulByteIsRefused) {
    std::string error;
    // The length 16 keeps the embedded NUL and the trailing x inside the string; a plain C literal
    // would end at the NUL.
    EXPECT_FALSE(WebUri::TryParse(std::string("qorvan://h/run\0x", 16), &error).has_value());
    EXPECT_THAT(error, testing::StartsWith("Invalid url 'qorvan://h/run"));
}

TEST(RedactedUriText, HidesEveryTokenValueOnly) {
    struct Case {
        std::string text;
        std::string redacted;
    };
    // Key matching ignores case and uses the decoded key, so Token and escaped spellings are
    // masked, and only the value up to the next '&' or '#' is replaced. tokens, a bare token with
    // no '=', and token= inside another value stay as written.
    for (const Case& c : {
             Case{"qorvan://u@h/run?token=abc&Game=g", "qorvan://u@h/run?token=***&Game=g"},
             Case{"qorvan://h/run?Game=g&Token=a&token=b#f",
                  "qorvan://h/run?Game=g&Token=***&token=***#f"},
             Case{"qorvan://h/run?%74oken=a&t%256Fken=b",
                  "qorvan://h/run?%74oken=***&t%256Fken=***"},
             Case{"qorvan://h/run?tokens=a&token&x=token=1",
                  "qorvan://h/run?tokens=a&token&x=token=1"},
             Case{"qorvan://h/run", "qorvan://h/run"},
             Case{"a b?token=", "a b?token=***"},
         }) {
        EXPECT_EQ(RedactedUriText(c.text), c.redacted) << c.text;
    }
}

TEST(WebUriDeathTest, ConstructorEndsTheProcessOnMalformedLink) {
    // The threadsafe style re-runs the test binary in the child instead of only forking a process
    // that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected message is a regular expression, hence the escaped '?' and '*'.
    EXPECT_EXIT(WebUri("qorvan://u@a b/run?token=s3cret"), testing::ExitedWithCode(255),
                "Invalid url 'qorvan://u@a b/run\\?token=\\*\\*\\*'");
}

TEST(WebUri, ConstructorKeepsTheParsedFields) {
    const WebUri uri("qorvan://alice@10.1.2.3/run?token=t&Game=g1");
    EXPECT_EQ(uri.userInfo, "alice");
    EXPECT_EQ(uri.path, Path{"run"});
    EXPECT_EQ(uri.query.at("Game"), "g1");
}

}  // namespace
}  // namespace hexar
