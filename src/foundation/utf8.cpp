#include "foundation/utf8.h"

#include <cstdint>

namespace hexar::utf8 {
namespace {

bool IsContinuation(uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// The well-formed sequences by lead byte: how many continuation bytes follow
// and the range of the first one (the later ones are 80..BF). The narrower
// first ranges exclude overlong forms, surrogates and values past U+10FFFF.
struct LeadByte {
    int continuations;  // -1: not a lead byte
    uint8_t firstLow;
    uint8_t firstHigh;
    char32_t bits;  // the payload bits of the lead byte
};

LeadByte ClassifyLead(uint8_t byte) {
    if (byte >= 0xC2 && byte <= 0xDF) {
        return {1, 0x80, 0xBF, char32_t(byte & 0x1F)};
    }
    if (byte == 0xE0) {
        return {2, 0xA0, 0xBF, 0};
    }
    if (byte == 0xED) {
        return {2, 0x80, 0x9F, 0xD};
    }
    if (byte >= 0xE1 && byte <= 0xEF) {
        return {2, 0x80, 0xBF, char32_t(byte & 0x0F)};
    }
    if (byte == 0xF0) {
        return {3, 0x90, 0xBF, 0};
    }
    if (byte >= 0xF1 && byte <= 0xF3) {
        return {3, 0x80, 0xBF, char32_t(byte & 0x07)};
    }
    if (byte == 0xF4) {
        return {3, 0x80, 0x8F, 4};
    }
    return {-1, 0, 0, 0};
}

}  // namespace

std::optional<char32_t> DecodeNext(std::string_view text, size_t& position) {
    const auto lead = uint8_t(text[position++]);
    if (lead < 0x80) {
        return char32_t(lead);
    }
    const LeadByte kind = ClassifyLead(lead);
    if (kind.continuations < 0) {
        return std::nullopt;
    }
    char32_t codePoint = kind.bits;
    for (int i = 0; i < kind.continuations; ++i) {
        if (position >= text.size()) {
            return std::nullopt;
        }
        const auto byte = uint8_t(text[position]);
        const bool fits =
            i == 0 ? byte >= kind.firstLow && byte <= kind.firstHigh : IsContinuation(byte);
        if (!fits) {
            return std::nullopt;  // the byte is not part of this sequence
        }
        codePoint = (codePoint << 6) | (byte & 0x3F);
        ++position;
    }
    return codePoint;
}

void Append(std::string& out, char32_t codePoint) {
    if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
        codePoint = kReplacementCharacter;
    }
    if (codePoint < 0x80) {
        out += char(codePoint);
    } else if (codePoint < 0x800) {
        out += char(0xC0 | (codePoint >> 6));
        out += char(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += char(0xE0 | (codePoint >> 12));
        out += char(0x80 | ((codePoint >> 6) & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    } else {
        out += char(0xF0 | (codePoint >> 18));
        out += char(0x80 | ((codePoint >> 12) & 0x3F));
        out += char(0x80 | ((codePoint >> 6) & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    }
}

}  // namespace hexar::utf8
