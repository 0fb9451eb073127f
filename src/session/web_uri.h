#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hexar {

// A launch link such as "qorvan://alice@10.1.2.3/run?token=t&Game=g1", split into its RFC 3986
// parts. Scheme, host, port and user info are kept exactly as written; path segments and the
// query are decoded.
class WebUri {
public:
    std::string text;               // the link with every "%5B" -> "[" and "%5D" -> "]"
    std::string scheme;             // as written, case kept
    std::string host;               // as written; the text inside the brackets for "[::1]"
    std::string port;               // as written; empty when absent
    std::string userInfo;           // the text before "@", as written; empty when absent
    std::vector<std::string> path;  // segments, percent-decoded once ("+" stays "+")
    // Keys and values decoded as a form ("+" -> " ", percent escapes) and then percent-decoded
    // once more; a key without "=" maps to ""; a repeated key keeps its last value.
    std::map<std::string, std::string> query;

    WebUri() = default;

    // Parses `text`; a malformed link ends the process through CloudTerminate with the
    // message TryParse would give.
    explicit WebUri(const std::string& text);

    // Parses `text`, or gives "Invalid url '<link>'" (the link does not parse) or
    // "Invalid url for url '<link>'" (its query cannot be split) in `errorMessage`.
    // Decoded fields never hold a NUL byte: a link whose path or query decodes to one is
    // refused, since every consumer treats these fields as C text and would see a
    // different, shorter value than the link names.
    static std::optional<WebUri> TryParse(const std::string& text, std::string* errorMessage);
};

// The link text fit for messages and logs: the value of every query parameter whose decoded
// key is "token" (any case) is replaced by "***". Works on malformed links too.
std::string RedactedUriText(std::string_view text);

}  // namespace hexar
