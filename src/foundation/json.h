#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The one JSON document model: heap-allocated values owned by their parent,
// a lenient recursive-descent parser (optional commas, integers only, null
// read as 0) and a compact or tab-indented writer.
//
// Strings: the reader decodes the standard escapes, \uXXXX included (UTF-16
// surrogate pairs become one code point; a lone surrogate and \u0000 become
// U+FFFD), because standard encoders on the service's side escape every
// non-ASCII character: undecoded, a Japanese error message would reach the
// user as "u30b5u30fc...". Other escaped characters stand for themselves, and
// raw bytes are kept as they are. The writer escapes every control character
// (\b \f \n \r \t by name; the other C0 characters, DEL and the C1
// characters as \u00XX) and writes malformed UTF-8 as U+FFFD, so a strict
// reader accepts whatever it writes. Member names are neither decoded nor
// escaped: a name ends at the first double quote.

namespace hexar::json {

enum class ValueType : int32_t {
    Complex = 0,
    Array = 1,
    String = 2,
    Integer = 3,
    Boolean = 4,
};

// Containers accept children only while depth + 1 stays below this.
constexpr int kMaxDepth = 10;

class Complex;
class Array;
class String;
class Integer;
class Boolean;

class Value {
public:
    explicit Value(ValueType type) : type_(type) {}
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    virtual ~Value() = default;

    ValueType Type() const { return type_; }

    virtual std::string ToString(bool compact, unsigned indent) const = 0;
    virtual Complex* AsComplex() { return nullptr; }
    virtual Array* AsArray() { return nullptr; }
    virtual String* AsString() { return nullptr; }
    virtual Integer* AsInteger() { return nullptr; }
    virtual Boolean* AsBoolean() { return nullptr; }
    virtual void* AsReserved() { return nullptr; }
    // Borrowed pointer to the value at a "/"-separated path, or null.
    virtual Value* Get(const char* path);
    // On true the tree owns `value`; on false the caller still does.
    virtual bool Set(const char* path, Value* value);
    // Returns the position after the value, or null on failure.
    virtual const char* Parse(const char* text, int depth) = 0;

    const Complex* AsComplex() const { return const_cast<Value*>(this)->AsComplex(); }
    const Array* AsArray() const { return const_cast<Value*>(this)->AsArray(); }
    const String* AsString() const { return const_cast<Value*>(this)->AsString(); }
    const Integer* AsInteger() const { return const_cast<Value*>(this)->AsInteger(); }
    const Boolean* AsBoolean() const { return const_cast<Value*>(this)->AsBoolean(); }
    const Value* Get(const char* path) const { return const_cast<Value*>(this)->Get(path); }

private:
    ValueType type_;
};

class Complex final : public Value {
public:
    using Members = std::map<std::string, Value*>;

    Complex() : Value(ValueType::Complex) {}
    ~Complex() override;

    std::string ToString(bool compact, unsigned indent) const override;
    Complex* AsComplex() override { return this; }
    Value* Get(const char* path) override;
    bool Set(const char* path, Value* value) override;
    const char* Parse(const char* text, int depth) override;

    const Members& GetMembers() const { return members_; }

private:
    Members members_;
};

class Array final : public Value {
public:
    Array() : Value(ValueType::Array) {}
    ~Array() override;

    std::string ToString(bool compact, unsigned indent) const override;
    Array* AsArray() override { return this; }
    Value* Get(const char* path) override;
    const char* Parse(const char* text, int depth) override;

    const std::vector<Value*>& GetElements() const { return elements_; }
    // Takes ownership.
    void Append(Value* value) { elements_.push_back(value); }

private:
    std::vector<Value*> elements_;
};

class String final : public Value {
public:
    String() : Value(ValueType::String) {}
    explicit String(std::string text) : Value(ValueType::String), text_(std::move(text)) {}

    std::string ToString(bool compact, unsigned indent) const override;
    String* AsString() override { return this; }
    const char* Parse(const char* text, int depth) override;

    const std::string& GetText() const { return text_; }
    void SetText(std::string text) { text_ = std::move(text); }

private:
    std::string text_;
};

class Integer final : public Value {
public:
    Integer() : Value(ValueType::Integer) {}
    explicit Integer(int32_t value) : Value(ValueType::Integer), value_(value) {}

    std::string ToString(bool compact, unsigned indent) const override;
    Integer* AsInteger() override { return this; }
    const char* Parse(const char* text, int depth) override;

    int32_t GetValue() const { return value_; }
    void SetValue(int32_t value) { value_ = value; }

private:
    int32_t value_ = 0;
};

class Boolean final : public Value {
public:
    Boolean() : Value(ValueType::Boolean) {}
    explicit Boolean(bool value) : Value(ValueType::Boolean), value_(value) {}

    std::string ToString(bool compact, unsigned indent) const override;
    Boolean* AsBoolean() override { return this; }
    const char* Parse(const char* text, int depth) override;

    bool GetValue() const { return value_; }
    void SetValue(bool value) { value_ = value; }

private:
    bool value_ = false;
};

// Parses one value from `text`. Returns the position after it, or null; `*out`
// is meaningful (and owned by the caller) only after a non-null result.
const char* ParseValue(const char* text, Value** out, int depth);

// Why a text did not parse, and where: the byte offset of the failure and its
// line and column (both from 1, the column in bytes).
struct ParseError {
    std::string reason;
    size_t offset = 0;
    size_t line = 0;
    size_t column = 0;

    // "line 3, column 7: ':' expected after a member name"
    std::string Text() const;
};

// Parses one value from `text` like ParseValue at depth 0. On failure returns
// null and, when `error` is given, says why and where.
std::unique_ptr<Value> ParseWithError(const char* text, ParseError* error);

// The `Integer` content; a `Boolean` gives 1 or 0; anything else the default.
int ValueToInt(const Value& value, int defaultValue);
// The `String` at `path`, or "" when missing or of another type.
std::string GetStringMember(const Value& value, const char* path);
// Stores a `String` copy under `key`; false when `Set` refuses.
bool SetStringMember(Complex& complex, const char* key, const std::string& text);

}  // namespace hexar::json

namespace hexar {

// Base of message objects that travel as JSON.
class JsonWrapper {
public:
    virtual ~JsonWrapper() = default;
    virtual void ToJson(json::Complex& out) const = 0;
    virtual void FromJson(const json::Complex& in) = 0;
};

}  // namespace hexar
