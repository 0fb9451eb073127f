/*
 * Splits launch links into WebUri's fields with uriparser and redacts token values for messages.
 * TryParse first turns escaped brackets into real ones, parses through ParsedUri, copies the raw
 * parts, percent-decodes each path segment, then splits the query through QueryList and decodes
 * each pair once more. A NUL in any decoded field refuses the whole link. The two small owner
 * classes free uriparser's allocations when they leave scope. The constructor wraps TryParse and
 * ends the process on failure. RedactedUriText reads the raw text on its own, so it also works on
 * links that never parse.
 */
#include "session/web_uri.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "foundation/printable_text.h"
#include "foundation/termination.h"
#include "foundation/text_format.h"

namespace hexar {
namespace {

// Decodes "%XX" escapes; a "%" not followed by two hex digits is kept as it is, and so is
// "+" unless `plusToSpace`. The result may hold NUL bytes ("%00"); callers decide.
std::string PercentDecode(std::string_view text, bool plusToSpace = false) {
    std::string decoded;
    decoded.reserve(text.size());
    // An escape is decoded only when both hex digits lie inside the text: "a%4" keeps "%4"
    // unchanged, because i + 2 equals the size.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
            HexDigitValue(text[i + 2]) >= 0) {
            // The first digit weighs 16, so "%2F" gives 2 * 16 + 15 = 47, which is '/'.
            decoded +=
                static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            // Skips the two digits; the loop's ++i then moves past the second of them.
            i += 2;
        } else if (c == '+' && plusToSpace) {
            decoded += ' ';
        } else {
            decoded += c;
        }
    }
    return decoded;
}

bool HasNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

std::string RangeText(const UriTextRangeA& range) {
    // An absent part may come back with null pointers; it reads as empty text, so an absent port
    // and an empty one look the same.
    if (range.first == nullptr || range.afterLast == nullptr) {
        return {};
    }
    return std::string(range.first, range.afterLast);
}

// Owns what uriparser allocates for one parse.
class ParsedUri {
public:
    ParsedUri() = default;
    // Frees only after a parse that succeeded, as parsed_ records.
    ~ParsedUri() {
        if (parsed_) {
            uriFreeUriMembersA(&uri_);
        }
    }
    // A copy would free the same members twice, once in each destructor.
    ParsedUri(const ParsedUri&) = delete;
    ParsedUri& operator=(const ParsedUri&) = delete;

    bool Parse(const std::string& text) {
        const char* errorPosition = nullptr;
        // The end pointer bounds the parse by the string's size, not by a terminating NUL.
        parsed_ = uriParseSingleUriExA(&uri_, text.data(), text.data() + text.size(),
                                       &errorPosition) == URI_SUCCESS;
        return parsed_;
    }
    const UriUriA& uri() const { return uri_; }

private:
    UriUriA uri_{};
    bool parsed_ = false;
};

class QueryList {
public:
    // Frees only a list that Dissect produced.
    ~QueryList() {
        if (head_ != nullptr) {
            uriFreeQueryListA(head_);
        }
    }
    // The count is not kept; callers walk the list through next.
    bool Dissect(const UriTextRangeA& range) {
        int count = 0;
        return uriDissectQueryMallocA(&head_, &count, range.first, range.afterLast) == URI_SUCCESS;
    }
    const UriQueryListA* head() const { return head_; }

private:
    UriQueryListA* head_ = nullptr;
};

}  // namespace

std::optional<WebUri> WebUri::TryParse(const std::string& input, std::string* errorMessage) {
    WebUri uri;
    uri.text = input;
    // Done before parsing, so a host written as "%5B::1%5D" parses as "[::1]", and the stored text
    // and error messages show the brackets.
    ReplaceAll(uri.text, "%5B", "[");
    ReplaceAll(uri.text, "%5D", "]");

    // Both failure paths redact token values and pass the link through PrintableText before it
    // goes into the message.
    const auto invalidUrl = [&]() -> std::optional<WebUri> {
        if (errorMessage != nullptr) {
            *errorMessage =
                FormatString("Invalid url '%s'", PrintableText(RedactedUriText(uri.text)).c_str());
        }
        return std::nullopt;
    };
    const auto invalidQuery = [&]() -> std::optional<WebUri> {
        if (errorMessage != nullptr) {
            *errorMessage = FormatString("Invalid url for url '%s'",
                                         PrintableText(RedactedUriText(uri.text)).c_str());
        }
        return std::nullopt;
    };

    // The raw ranges point into uri.text, which therefore must stay unchanged until every part has
    // been copied out below.
    ParsedUri parsed;
    if (!parsed.Parse(uri.text)) {
        return invalidUrl();
    }
    const UriUriA& raw = parsed.uri();
    uri.scheme = RangeText(raw.scheme);
    uri.host = RangeText(raw.hostText);
    uri.port = RangeText(raw.portText);
    uri.userInfo = RangeText(raw.userInfo);

    // Each segment is decoded once, and "+" stays "+". A "%00" in any segment refuses the whole
    // link as an invalid url.
    for (const UriPathSegmentA* segment = raw.pathHead; segment != nullptr;
         segment = segment->next) {
        std::string decoded = PercentDecode(RangeText(segment->text));
        if (HasNul(decoded)) {
            return invalidUrl();
        }
        uri.path.push_back(std::move(decoded));
    }

    // A null start means the link has no "?" at all.
    if (raw.query.first != nullptr) {
        // uriparser hands the pairs back as C strings, so a "%00" would silently cut the
        // key or value short; refuse it instead, like a NUL from the second decoding.
        if (RangeText(raw.query).find("%00") != std::string::npos) {
            return invalidQuery();
        }
        QueryList pairs;
        if (!pairs.Dissect(raw.query)) {
            return invalidQuery();
        }
        for (const UriQueryListA* pair = pairs.head(); pair != nullptr; pair = pair->next) {
            // The dissected pair comes back already form-decoded; decoding once more turns "%252F"
            // into "%2F" and then into "/".
            std::string key = PercentDecode(pair->key);
            // A key written without "=" has no value and maps to "".
            std::string value = pair->value != nullptr ? PercentDecode(pair->value) : "";
            if (HasNul(key) || HasNul(value)) {
                return invalidQuery();
            }
            // Assigning through the map means a repeated key keeps its last value.
            uri.query[std::move(key)] = std::move(value);
        }
    }
    return uri;
}

WebUri::WebUri(const std::string& text) {
    std::string message;
    std::optional<WebUri> parsed = TryParse(text, &message);
    if (!parsed) {
        // Ends the process with the message TryParse produced.
        CloudTerminate("%s", message.c_str());
    }
    *this = std::move(*parsed);
}

std::string RedactedUriText(std::string_view text) {
    const size_t queryStart = text.find('?');
    if (queryStart == std::string_view::npos) {
        return std::string(text);
    }
    // find gives npos when there is no "#"; min clamps that to the size, so the query then runs to
    // the end of the text.
    const size_t queryEnd = std::min(text.find('#', queryStart), text.size());

    std::string redacted(text.substr(0, queryStart + 1));
    size_t itemStart = queryStart + 1;
    while (true) {
        // The same clamp means the last item ends at the query's end.
        const size_t itemEnd = std::min(text.find('&', itemStart), queryEnd);
        const std::string_view item = text.substr(itemStart, itemEnd - itemStart);
        const size_t equals = item.find('=');
        // Without "=", substr with npos takes the whole item as its key.
        const std::string_view key = item.substr(0, equals);
        // Decoded the way the query is (form decoding, then percent once more).
        std::string name = PercentDecode(PercentDecode(key, true));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Only items that have "=" are redacted, and the key is kept as written: "?Token=abc&g=1"
        // becomes "?Token=***&g=1", while a bare "token" stays as it is.
        if (equals != std::string_view::npos && name == "token") {
            redacted.append(key).append("=***");
        } else {
            redacted.append(item);
        }
        // Breaking before the "&" keeps the number of separators equal to the original's.
        if (itemEnd >= queryEnd) {
            break;
        }
        redacted += '&';
        itemStart = itemEnd + 1;
    }
    // Appends the fragment from "#" onward unchanged, or nothing when there is none.
    redacted.append(text.substr(queryEnd));
    return redacted;
}

}  // namespace hexar
