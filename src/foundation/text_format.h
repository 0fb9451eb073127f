#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace hexar {

// printf-style formatting into a std::string of any length.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStringV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Replaces every occurrence of `from`, continuing after each inserted replacement.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to);

// "%.2f <unit>", dividing by 1024 while the quotient stays above 1 (bps .. Ebps).
std::string BitRateText(double bitsPerSecond);

// The value of a hexadecimal digit, or -1 for any other character.
int HexDigitValue(char c);

// A decimal number read like atoi (leading white space, an optional sign, the
// digits up to the first other character; none gives 0), saturating at the
// int32 limits instead of overflowing.
int ParseIntLikeAtoi(std::string_view text);

// The file name and extension of a path, without its directory.
std::string_view FileNameOf(std::string_view path);

}  // namespace hexar
