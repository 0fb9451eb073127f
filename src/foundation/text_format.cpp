/*
 * String helpers for printf-style formatting, substitution, bit-rate display and lenient parsing.
 * FormatString forwards to FormatStringV, which BitRateText uses in turn; the rest depend only on
 * their arguments.
 */
#include "foundation/text_format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace hexar {

std::string FormatStringV(const char* format, va_list args) {
    char stackBuffer[1024];
    va_list copy;
    // The first vsnprintf may consume its va_list, and args is still needed for the second pass.
    va_copy(copy, args);
    const int length = std::vsnprintf(stackBuffer, sizeof(stackBuffer), format, copy);
    va_end(copy);
    if (length < 0) {
        return {};
    }
    // length excludes the terminating zero, so a 1024-character result needs 1025 bytes and takes
    // the second pass.
    if (size_t(length) < sizeof(stackBuffer)) {
        return std::string(stackBuffer, size_t(length));
    }
    // Longer results get a buffer of the exact size.
    std::string result(size_t(length), '\0');
    // size()+1 lets vsnprintf put its terminating zero in the string's own terminator slot.
    std::vsnprintf(result.data(), result.size() + 1, format, args);
    return result;
}

std::string FormatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string result = FormatStringV(format, args);
    va_end(args);
    return result;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) {
        return;
    }
    size_t position = 0;
    while ((position = text.find(from, position)) != std::string::npos) {
        text.replace(position, from.size(), to);
        // Skipping past the inserted text keeps it from being searched again, so replacing "a"
        // with "aa" in "a" gives "aa" instead of looping.
        position += to.size();
    }
}

std::string BitRateText(double bitsPerSecond) {
    static const char* const kUnits[] = {"bps", "Kbps", "Mbps", "Gbps", "Tbps", "Pbps", "Ebps"};
    constexpr size_t kLastUnit = sizeof(kUnits) / sizeof(kUnits[0]) - 1;
    size_t unit = 0;
    // For example, 3,000,000 gives 2929.69 and then 2.86, so the result is "2.86 Mbps". Exactly
    // 1024 stays "1024.00 bps", because the test is > and not >=.
    while (unit < kLastUnit && bitsPerSecond / 1024.0 > 1.0) {
        bitsPerSecond /= 1024.0;
        ++unit;
    }
    return FormatString("%.2f %s", bitsPerSecond, kUnits[unit]);
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

int ParseIntLikeAtoi(std::string_view text) {
    size_t i = 0;
    // Space and \t through \r are the characters isspace accepts in the C locale.
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping at INT32_MAX+1 keeps long digit runs from overflowing int64 while still letting
        // "-2147483648" negate to exactly INT32_MIN.
        if (value > int64_t(INT32_MAX) + 1) {
            value = int64_t(INT32_MAX) + 1;
        }
    }
    if (negative) {
        value = -value;
    }
    return int(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

std::string_view FileNameOf(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace hexar
