#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 one code point at a time, for the writers that must not pass on
// malformed text: the JSON writer and the text that goes to logs and screens.

namespace hexar::utf8 {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the code point at `text[position]` and moves `position` past it.
// A malformed sequence (a stray continuation byte, a lead byte without its
// continuation, an overlong form, a surrogate, a value past U+10FFFF) gives
// nullopt and moves past its longest valid beginning, at least one byte: each
// such piece stands for one U+FFFD, as the Unicode standard recommends.
// `position` must be below text.size().
std::optional<char32_t> DecodeNext(std::string_view text, size_t& position);

// Appends the UTF-8 form of `codePoint`; surrogates and values past U+10FFFF
// are written as U+FFFD.
void Append(std::string& out, char32_t codePoint);

}  // namespace hexar::utf8
