/*
 * Makes text display-safe by decoding it one UTF-8 code point at a time and re-encoding each one,
 * turning control characters into visible escapes and malformed bytes into U+FFFD.
 */
#include "foundation/printable_text.h"

#include <cstdio>

#include "foundation/utf8.h"

namespace hexar {
namespace {

void AppendEscape(std::string& out, const char* format, unsigned value) {
    char escape[8];
    std::snprintf(escape, sizeof(escape), format, value);
    out += escape;
}

}  // namespace

std::string PrintableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t position = 0;
    while (position < text.size()) {
        const std::optional<char32_t> codePoint = utf8::DecodeNext(text, position);
        // DecodeNext must move position past malformed bytes too, or this loop would never end.
        if (!codePoint) {
            utf8::Append(out, utf8::kReplacementCharacter);
            continue;
        }
        const char32_t c = *codePoint;
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            AppendEscape(out, "\\x%02x", unsigned(c));
        } else if (c >= 0x80 && c <= 0x9F) {
            AppendEscape(out, "\\u%04x", unsigned(c));
        } else {
            utf8::Append(out, c);
        }
    }
    return out;
}

}  // namespace hexar
