#include "foundation/json.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "foundation/text_format.h"
#include "foundation/utf8.h"

namespace hexar::json {
namespace {

// The first failure of the ParseWithError call running on this thread; null
// outside such a call. The parser never backtracks, so the first failure is
// the one that ends the parse.
struct FailureRecord {
    const char* at = nullptr;
    const char* reason = nullptr;
};
thread_local FailureRecord* tFailure = nullptr;

// Every failing parse step returns through here.
const char* Fail(const char* at, const char* reason) {
    if (tFailure != nullptr && tFailure->at == nullptr) {
        tFailure->at = at;
        tFailure->reason = reason;
    }
    return nullptr;
}

constexpr const char* kTooDeep = "nested deeper than 10 levels";
static_assert(kMaxDepth == 10, "kTooDeep names the limit");

bool IsJsonWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

const char* SkipWhitespace(const char* text) {
    while (IsJsonWhitespace(*text)) {
        ++text;
    }
    return text;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Integers are read from the longest run of these characters.
bool IsIntegerRunCharacter(char c) {
    return IsDigit(c) || c == '-' || c == 'n';
}

// Converts like atoi: leading C-locale whitespace, an optional sign, then decimal digits
// up to the first other character; no digits give 0. atoi leaves overflow undefined, and
// the text comes from outside, so here the result saturates instead: a run of digits
// beyond the int32 range reads as INT32_MAX, or INT32_MIN after a minus.
int32_t SaturatingAtoi(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) {
        ++text;
    }
    bool negative = false;
    if (*text == '-' || *text == '+') {
        negative = *text == '-';
        ++text;
    }
    const int64_t limit = negative ? -int64_t(std::numeric_limits<int32_t>::min())
                                   : int64_t(std::numeric_limits<int32_t>::max());
    int64_t magnitude = 0;
    for (; IsDigit(*text); ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        if (magnitude > limit) {
            magnitude = limit;
        }
    }
    return int32_t(negative ? -magnitude : magnitude);
}

// A container at `depth` may hold children only while depth + 1 stays below kMaxDepth.
// Written without the addition so that no depth argument can overflow.
bool MayHoldChildren(int depth) {
    return depth < kMaxDepth - 1;
}

void AppendTabs(std::string& out, unsigned count) {
    out.append(count, '\t');
}

// Splits a "/"-separated path at its first separator. `rest` is null when there is none.
std::string FirstComponent(const char* path, const char** rest) {
    const char* slash = std::strchr(path, '/');
    if (slash == nullptr) {
        *rest = nullptr;
        return path;
    }
    *rest = slash + 1;
    return std::string(path, slash);
}

// The common tail of Complex::Get and Array::Get.
Value* Descend(Value* child, const char* rest) {
    if (rest != nullptr && child != nullptr) {
        return child->Get(rest);
    }
    return child;
}

}  // namespace

// ---- Value ----

Value* Value::Get(const char*) {
    return nullptr;
}

bool Value::Set(const char*, Value*) {
    return false;
}

const char* ParseValue(const char* text, Value** out, int depth) {
    *out = nullptr;
    if (text == nullptr) {
        return nullptr;
    }
    text = SkipWhitespace(text);
    std::unique_ptr<Value> value;
    const char* start = text;
    switch (*text) {
        case '{':
            value = std::make_unique<Complex>();
            start = text + 1;
            break;
        case '[':
            value = std::make_unique<Array>();
            start = text + 1;
            break;
        case '"':
            value = std::make_unique<String>();
            start = text + 1;
            break;
        case 't':
        case 'f':
        case 'T':
        case 'F':
            value = std::make_unique<Boolean>();
            break;
        default:
            if (IsIntegerRunCharacter(*text)) {
                value = std::make_unique<Integer>();
                break;
            }
            return Fail(
                text, *text == '\0' ? "the text ends where a value should be" : "a value expected");
    }
    const char* end = value->Parse(start, depth);
    if (end == nullptr) {
        return nullptr;
    }
    *out = value.release();
    return end;
}

// ---- Complex ----

Complex::~Complex() {
    for (auto& [key, member] : members_) {
        delete member;
    }
}

std::string Complex::ToString(bool compact, unsigned indent) const {
    std::string out = "{";
    if (!compact) {
        out += '\n';
    }
    size_t remaining = members_.size();
    for (const auto& [key, member] : members_) {
        if (!compact) {
            AppendTabs(out, indent + 1);
        }
        // Keys go out as they are: keys read by the parser never hold a double quote.
        out += '"';
        out += key;
        out += compact ? "\":" : "\": ";
        out += member->ToString(compact, indent + 1);
        if (--remaining != 0) {
            out += ',';
        }
        if (!compact) {
            out += '\n';
        }
    }
    if (!compact) {
        AppendTabs(out, indent);
    }
    out += '}';
    return out;
}

Value* Complex::Get(const char* path) {
    if (path == nullptr) {
        return nullptr;
    }
    const char* rest = nullptr;
    const auto found = members_.find(FirstComponent(path, &rest));
    if (found == members_.end()) {
        return nullptr;
    }
    return Descend(found->second, rest);
}

bool Complex::Set(const char* path, Value* value) {
    // A null value would leave a hole that every writer and reader trips over.
    if (path == nullptr || value == nullptr) {
        return false;
    }
    const char* rest = nullptr;
    std::string name = FirstComponent(path, &rest);
    Value*& slot = members_[std::move(name)];
    if (rest != nullptr) {
        if (slot == nullptr) {
            slot = new Complex();
        }
        return slot->Set(rest, value);
    }
    if (slot != value) {
        delete slot;
        slot = value;
    }
    return true;
}

const char* Complex::Parse(const char* text, int depth) {
    text = SkipWhitespace(text);
    if (*text == '}') {
        return text + 1;
    }
    for (;;) {
        if (*text == '"') {
            const char* keyStart = text + 1;
            const char* keyEnd = std::strchr(keyStart, '"');
            if (keyEnd == nullptr) {
                return Fail(text, "unterminated member name");
            }
            text = SkipWhitespace(keyEnd + 1);
            if (*text != ':') {
                return Fail(text, "':' expected after a member name");
            }
            if (!MayHoldChildren(depth)) {
                return Fail(text + 1, kTooDeep);
            }
            Value* parsed = nullptr;
            text = ParseValue(text + 1, &parsed, depth + 1);
            if (text == nullptr) {
                return nullptr;
            }
            // Stored directly, not through Set: a key read here may hold a "/", which
            // names one member, not a path. A repeated key replaces the earlier value.
            std::unique_ptr<Value> member(parsed);
            Value*& slot = members_[std::string(keyStart, keyEnd)];
            delete slot;
            slot = member.release();
        } else if (*text == ',') {
            text = SkipWhitespace(text + 1);
        } else {
            return Fail(
                text, *text == '\0' ? "unterminated object" : "a member name, ',' or '}' expected");
        }
        text = SkipWhitespace(text);
        if (*text == '}') {
            return text + 1;
        }
    }
}

// ---- Array ----

Array::~Array() {
    for (Value* element : elements_) {
        delete element;
    }
}

std::string Array::ToString(bool compact, unsigned indent) const {
    std::string out = "[";
    if (!compact) {
        out += '\n';
    }
    for (size_t i = 0; i < elements_.size(); ++i) {
        if (!compact) {
            AppendTabs(out, indent + 1);
        }
        out += elements_[i]->ToString(compact, indent + 1);
        if (i + 1 < elements_.size()) {
            out += ',';
        }
        if (!compact) {
            out += '\n';
        }
    }
    if (!compact) {
        AppendTabs(out, indent);
    }
    out += ']';
    return out;
}

Value* Array::Get(const char* path) {
    if (path == nullptr) {
        return nullptr;
    }
    const char* rest = std::strchr(path, '/');
    if (rest != nullptr) {
        ++rest;
    }
    // Negative indexes wrap to huge unsigned ones and so fall outside the array.
    const uint32_t index = uint32_t(SaturatingAtoi(path));
    if (index >= elements_.size()) {
        return nullptr;
    }
    return Descend(elements_[index], rest);
}

const char* Array::Parse(const char* text, int depth) {
    text = SkipWhitespace(text);
    if (*text == ']') {
        return text + 1;
    }
    for (;;) {
        // Commas are optional separators: [1 2], [,1,,2,] and [1,2] are the same.
        if (*text == ',') {
            text = SkipWhitespace(text + 1);
        } else {
            if (!MayHoldChildren(depth)) {
                return Fail(text, kTooDeep);
            }
            Value* element = nullptr;
            text = ParseValue(text, &element, depth + 1);
            if (text == nullptr) {
                return nullptr;
            }
            std::unique_ptr<Value> owned(element);
            elements_.push_back(element);
            owned.release();
        }
        text = SkipWhitespace(text);
        if (*text == ']') {
            return text + 1;
        }
    }
}

// ---- String ----

std::string String::ToString(bool, unsigned) const {
    std::string out;
    out.reserve(text_.size() + 2);
    out += '"';
    size_t position = 0;
    while (position < text_.size()) {
        const std::optional<char32_t> codePoint = utf8::DecodeNext(text_, position);
        const char32_t c = codePoint.value_or(utf8::kReplacementCharacter);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // JSON requires only C0 escaped; DEL and C1 are escaped as well so
                // that no control character reaches a peer's logs raw.
                if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
                    out += FormatString("\\u%04x", unsigned(c));
                } else {
                    utf8::Append(out, c);
                }
                break;
        }
    }
    out += '"';
    return out;
}

namespace {

// The value of the four hexadecimal digits at `text`, or -1. Stops at the
// first other character, so it never reads past a terminating NUL.
int32_t FourHexDigits(const char* text) {
    int32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = HexDigitValue(text[i]);
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

bool IsHighSurrogate(int32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(int32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Decodes the escape "\uXXXX" (or a surrogate pair "\uD83D\uDE00") whose 'u' is at
// `u`, appending its UTF-8 form. Returns the position after it, or null when
// four hexadecimal digits do not follow. A lone surrogate and U+0000 (which
// would cut the text short wherever it is used as a C string) give U+FFFD.
const char* AppendUnicodeEscape(const char* u, std::string& out) {
    const int32_t unit = FourHexDigits(u + 1);
    if (unit < 0) {
        return nullptr;
    }
    const char* after = u + 5;
    char32_t codePoint = char32_t(unit);
    if (IsHighSurrogate(unit)) {
        const int32_t low = after[0] == '\\' && after[1] == 'u' ? FourHexDigits(after + 2) : -1;
        if (IsLowSurrogate(low)) {
            codePoint = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
            after += 6;
        } else {
            codePoint = utf8::kReplacementCharacter;  // the next escape is read on its own
        }
    } else if (IsLowSurrogate(unit) || unit == 0) {
        codePoint = utf8::kReplacementCharacter;
    }
    utf8::Append(out, codePoint);
    return after;
}

}  // namespace

const char* String::Parse(const char* text, int) {
    text_.clear();
    for (;;) {
        char c = *text;
        if (c == '"') {
            return text + 1;
        }
        if (c == '\0') {
            return Fail(text, "unterminated string");
        }
        if (c == '\\') {
            ++text;
            switch (*text) {
                case '\0':
                    return Fail(text, "unterminated string");
                case 'b':
                    c = '\b';
                    break;
                case 'f':
                    c = '\f';
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'u':
                    if (const char* after = AppendUnicodeEscape(text, text_)) {
                        text = after;
                        continue;
                    }
                    // Without four hexadecimal digits the 'u' stands for itself.
                    c = 'u';
                    break;
                default:
                    // '"', '\\' and '/' as the standard says; any other escaped
                    // byte also stands for itself.
                    c = *text;
                    break;
            }
        }
        text_ += c;
        ++text;
    }
}

// ---- Integer ----

std::string Integer::ToString(bool, unsigned) const {
    return std::to_string(value_);
}

const char* Integer::Parse(const char* text, int) {
    if (std::strncmp(text, "null", 4) == 0) {
        value_ = 0;
        return text + 4;
    }
    // The run is at least one character long: ParseValue chose this class by it.
    value_ = SaturatingAtoi(text);
    while (IsIntegerRunCharacter(*text)) {
        ++text;
    }
    return text;
}

// ---- Boolean ----

std::string Boolean::ToString(bool, unsigned) const {
    return value_ ? "true" : "false";
}

const char* Boolean::Parse(const char* text, int) {
    // The literal ends at the next lowercase 'e'; the letters before it are not checked.
    const char* end = std::strchr(text, 'e');
    if (end == nullptr) {
        return Fail(text, "unterminated true or false");
    }
    value_ = *text == 't' || *text == 'T';
    return end + 1;
}

// ---- Parsing with a reason ----

std::string ParseError::Text() const {
    return FormatString("line %zu, column %zu: %s", line, column, reason.c_str());
}

std::unique_ptr<Value> ParseWithError(const char* text, ParseError* error) {
    FailureRecord failure;
    FailureRecord* const outer = tFailure;
    tFailure = &failure;
    Value* value = nullptr;
    const char* end = ParseValue(text, &value, 0);
    tFailure = outer;
    if (end != nullptr) {
        return std::unique_ptr<Value>(value);
    }
    if (error != nullptr) {
        *error = ParseError{};
        if (failure.at == nullptr) {  // only a null text fails without a record
            error->reason = "no text";
            return nullptr;
        }
        error->reason = failure.reason;
        error->offset = size_t(failure.at - text);
        const std::string_view before(text, error->offset);
        const size_t lastBreak = before.rfind('\n');
        error->line = 1 + size_t(std::count(before.begin(), before.end(), '\n'));
        error->column =
            lastBreak == std::string_view::npos ? error->offset + 1 : error->offset - lastBreak;
    }
    return nullptr;
}

// ---- Convenience functions ----

int ValueToInt(const Value& value, int defaultValue) {
    if (const Integer* integer = value.AsInteger()) {
        return integer->GetValue();
    }
    if (const Boolean* boolean = value.AsBoolean()) {
        return boolean->GetValue() ? 1 : 0;
    }
    return defaultValue;
}

std::string GetStringMember(const Value& value, const char* path) {
    const Value* found = value.Get(path);
    const String* text = found != nullptr ? found->AsString() : nullptr;
    return text != nullptr ? text->GetText() : std::string();
}

bool SetStringMember(Complex& complex, const char* key, const std::string& text) {
    auto value = std::make_unique<String>(text);
    if (!complex.Set(key, value.get())) {
        return false;
    }
    value.release();
    return true;
}

}  // namespace hexar::json
