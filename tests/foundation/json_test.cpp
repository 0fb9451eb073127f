#include "foundation/json.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace hexar::json {
namespace {

// end is null when parsing fails. Otherwise it points just past the value, and value owns the
// parsed tree.
struct Parsed {
    const char* end = nullptr;
    std::unique_ptr<Value> value;
};

Parsed ParseDocument(const char* text) {
    Value* value = nullptr;
    Parsed parsed;
    parsed.end = ParseValue(text, &value, 0);
    // Ownership passes to the unique_ptr only on success. On failure the check below insists the
    // out pointer stayed null, so nothing is leaked or left dangling.
    if (parsed.end != nullptr) {
        parsed.value.reset(value);
    } else {
        EXPECT_EQ(value, nullptr) << "a failed parse must leave *out null";
    }
    return parsed;
}

// The first ToString argument picks compact output. The second is the starting indent, which
// Indented also leaves at 0.
std::string Compact(const Value& value) {
    return value.ToString(true, 0);
}
std::string Indented(const Value& value) {
    return value.ToString(false, 0);
}

// Builds the long strings and deep nestings used by the tables, for example Repeat("[", 3) gives
// "[[[".
std::string Repeat(const std::string& piece, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

// ---- Parsing: text -> compact rendering of the value, or failure ----

struct ParseCase {
    const char* name;
    std::string text;
    bool succeeds;
    std::string compact;  // the parsed value written compact, when it succeeds
};

// Lets gtest print a case by its name instead of dumping its possibly huge or binary text.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(JsonParseTest, ParsesAsExpected) {
    const ParseCase& c = GetParam();
    Parsed parsed = ParseDocument(c.text.c_str());
    // For an expected failure only end is checked, because ParseDocument has already verified that
    // the out pointer stayed null.
    if (!c.succeeds) {
        EXPECT_EQ(parsed.end, nullptr) << "text: " << c.text;
        return;
    }
    ASSERT_NE(parsed.end, nullptr) << "text: " << c.text;
    ASSERT_NE(parsed.value, nullptr);
    EXPECT_EQ(Compact(*parsed.value), c.compact);
}

// Rows pin the reader's lenient rules. A boolean is decided by its first letter, then reading
// skips to the next lowercase 'e', so "fxxe" is false and "[tru 1 e 2]" yields [true,2]. Integers
// are runs of digits, '-' and 'n' converted like atoi and clamped to 32 bits, so "12n34" is 12 and
// "2147483648" becomes 2147483647. Commas are optional and the last repeated key wins. Ten levels
// of containers parse, but an eleventh level or a value inside the tenth fails.
const ParseCase kParseCases[] = {
    // Scalars.
    {"NegativeInteger", "-12", true, "-12"},
    {"NullIsIntegerZero", "null", true, "0"},
    {"True", "true", true, "true"},
    {"CapitalFalse", "False", true, "false"},
    {"OnlyFirstLetterOfBooleanMatters", "fxxe", true, "false"},
    {"UpperCaseTrueHasNoLowercaseE", "TRUE", false, ""},
    {"TruncatedTrueAlone", "tru", false, ""},
    {"TruncatedTrueReadsOnToNextE", "[tru 1 e 2]", true, "[true,2]"},
    {"TruncatedTrueInObjectWithoutE", "{\"a\":tru}", false, ""},
    {"PlainString", "\"abc\"", true, "\"abc\""},
    {"StandardEscapesAreDecoded", "\"a\\nb\\tc\\\"d\\\\e\\/f\\rg\\bh\\fi\"", true,
     "\"a\\nb\\tc\\\"d\\\\e/f\\rg\\bh\\fi\""},
    {"OtherEscapedBytesStandForThemselves", "\"\\q\\'\\x\"", true, "\"q'x\""},
    // The reader keeps raw bytes; the writer then escapes the control characters.
    {"RawBytesPassThrough", "\"\xc3\xa9\r\x01\"", true, "\"\xc3\xa9\\r\\u0001\""},
    {"EmptyString", "\"\"", true, "\"\""},

    // Integer runs convert like atoi over digits, '-' and 'n'.
    {"RunStopsAtOtherDash", "5-3", true, "5"},
    {"DoubleMinusIsZero", "--5", true, "0"},
    {"LoneMinusIsZero", "-", true, "0"},
    {"ShortNullIsRunOfN", "nul", true, "0"},
    {"DigitsThenN", "12n34", true, "12"},
    {"IntMax", "2147483647", true, "2147483647"},
    {"IntMin", "-2147483648", true, "-2147483648"},
    {"OverflowSaturatesHigh", "2147483648", true, "2147483647"},
    {"OverflowSaturatesLow", "-99999999999999999999", true, "-2147483648"},
    {"HugeDigitRunSaturates", Repeat("9", 100000), true, "2147483647"},
    {"LeadingZeros", "007", true, "7"},
    {"FractionAtTopLevelLeavesRest", "1.5", true, "1"},
    {"FractionInObjectFails", "{\"x\":1.5}", false, ""},
    {"ExponentInArrayFails", "[2e3]", false, ""},
    {"NullFollowedByLetterInArrayFails", "[nulll]", false, ""},

    // Arrays: commas are optional separators.
    {"ArrayWithoutCommas", "[1 2]", true, "[1,2]"},
    {"ArrayWithExtraCommas", "[,1,,2,]", true, "[1,2]"},
    {"ArrayWithCommas", "[1,2]", true, "[1,2]"},
    {"EmptyArray", "[]", true, "[]"},
    {"ArrayOfCommasOnly", "[,,]", true, "[]"},
    {"ArrayMixed", "[\"a\", true, null, -1, [], {}]", true, "[\"a\",true,0,-1,[],{}]"},

    // Objects.
    {"EmptyObject", "{}", true, "{}"},
    {"ObjectSortedKeys", "{\"seid\":3,\"id\":1,\"method\":\"x\"}", true,
     "{\"id\":1,\"method\":\"x\",\"seid\":3}"},
    {"RepeatedKeyReplaces", "{\"a\":1,\"a\":[2]}", true, "{\"a\":[2]}"},
    {"ObjectExtraCommas", "{,\"b\":1,,\"a\":2,}", true, "{\"a\":2,\"b\":1}"},
    {"ObjectWithoutCommas", "{\"b\":1 \"a\":2}", true, "{\"a\":2,\"b\":1}"},
    {"KeyKeepsSlash", "{\"a/b\":1}", true, "{\"a/b\":1}"},
    {"KeyBackslashIsNotAnEscape", "{\"k\\\":1}", true, "{\"k\\\":1}"},
    {"WhitespaceEverywhere", " \t\r\n{ \"a\" \n: [ 1\t] ,\r\n}", true, "{\"a\":[1]}"},
    {"UnquotedKeyFails", "{a:1}", false, ""},
    {"MissingColonFails", "{\"a\" 1}", false, ""},
    {"MissingValueFails", "{\"a\":}", false, ""},

    // Trailing text after the first value is not examined.
    {"TrailingTextIgnored", "{\"a\":1} trailing { garbage", true, "{\"a\":1}"},
    {"SecondDocumentIgnored", "[1][2]", true, "[1]"},

    // Nesting: ten levels parse, an eleventh or a child at the tenth fails.
    {"TenNestedArrays", Repeat("[", 10) + Repeat("]", 10), true, Repeat("[", 10) + Repeat("]", 10)},
    {"ElevenNestedArraysFail", Repeat("[", 11) + Repeat("]", 11), false, ""},
    {"TenNestedArraysWithNumberFail", Repeat("[", 10) + "1" + Repeat("]", 10), false, ""},
    {"NineNestedArraysWithNumber", Repeat("[", 9) + "1" + Repeat("]", 9), true,
     Repeat("[", 9) + "1" + Repeat("]", 9)},
    {"TenNestedObjects", Repeat("{\"a\":", 9) + "{}" + Repeat("}", 9), true,
     Repeat("{\"a\":", 9) + "{}" + Repeat("}", 9)},
    {"TenNestedObjectsWithMemberFail", Repeat("{\"a\":", 10) + "1" + Repeat("}", 10), false, ""},
    {"DeepestContainerMayHoldCommas", Repeat("[", 10) + "," + Repeat("]", 10), true,
     Repeat("[", 10) + Repeat("]", 10)},

    // Malformed and hostile input.
    {"EmptyText", "", false, ""},
    {"OnlyWhitespace", " \t\r\n", false, ""},
    {"UnknownFirstCharacter", "x", false, ""},
    {"PlusSignIsNotANumber", "+1", false, ""},
    {"ClosingBrace", "}", false, ""},
    {"UnterminatedString", "\"abc", false, ""},
    {"LoneBackslashAtEnd", "\"abc\\", false, ""},
    {"UnterminatedKey", "{\"abc", false, ""},
    {"UnterminatedArray", "[1", false, ""},
    {"UnterminatedArrayAfterComma", "[1,", false, ""},
    {"OpenBracketOnly", "[", false, ""},
    {"UnterminatedObject", "{\"a\":1", false, ""},
    {"UnterminatedObjectAfterComma", "{\"a\":1,", false, ""},
    {"DeepArrays", Repeat("[", 10000), false, ""},
    {"DeepObjects", Repeat("{\"a\":", 10000), false, ""},
    {"DeepArraysClosed", Repeat("[", 10000) + Repeat("]", 10000), false, ""},
    {"LongUnterminatedString", "\"" + Repeat("x", 1 << 20), false, ""},
};

// Test names come from the name field, so each name must be unique and hold only letters, digits
// and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Cases, JsonParseTest, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) {
                             return std::string(info.param.name);
                         });

// The parser must stop at the terminating NUL even when the buffer goes on after it.
class JsonParseStopsAtNulTest : public testing::TestWithParam<std::string> {};

TEST_P(JsonParseStopsAtNulTest, FailsInsteadOfReadingOn) {
    const std::string& buffer = GetParam();  // holds an embedded NUL
    // The assertion confirms that the NUL really sits inside the buffer rather than ending a
    // shorter literal.
    ASSERT_NE(buffer.find('\0'), std::string::npos);
    EXPECT_EQ(ParseDocument(buffer.c_str()).end, nullptr);
}

// Each literal passes an explicit length so the NUL and the bytes after it stay in the string.
// Those later bytes would complete a valid value, so a success could only come from reading past
// the terminator.
INSTANTIATE_TEST_SUITE_P(Cases, JsonParseStopsAtNulTest,
                         testing::Values(std::string("\"abc\\\0\"x\"", 9),  // backslash, NUL
                                         std::string("\"abc\0\"", 6),       // string body
                                         std::string("{\"ab\0\":1}", 9),    // key
                                         std::string("tru\0e", 5),          // boolean
                                         std::string("[1\0]", 4),           // array
                                         std::string("{\"a\":1\0}", 8)));   // object

TEST(JsonParseTest, ReturnsPositionAfterValue) {
    const char* text = "  {\"a\":[1, 2]}  tail";
    Parsed parsed = ParseDocument(text);
    ASSERT_NE(parsed.end, nullptr);
    // Whitespace after the value is not consumed, so end points at the blanks before "tail".
    EXPECT_STREQ(parsed.end, "  tail");

    const char* boolean = "tRUe,";
    // The first letter 't' makes it true and reading stops just after the 'e', leaving ",".
    EXPECT_STREQ(ParseDocument(boolean).end, ",");
    const char* nullText = "nullnull";
    // The literal null takes exactly four characters, leaving the second copy unread.
    EXPECT_STREQ(ParseDocument(nullText).end, "null");
    const char* number = "-12n-3.5";
    // The run "-12n-3" covers digits, '-' and 'n', and atoi reads it as -12. Reading stops at '.',
    // so ".5" remains.
    EXPECT_STREQ(ParseDocument(number).end, ".5");
}

TEST(JsonParseTest, ValuesHaveTheirTypes) {
    Parsed parsed = ParseDocument("{\"o\":{},\"a\":[],\"s\":\"\",\"i\":null,\"b\":False}");
    ASSERT_NE(parsed.value, nullptr);
    const Value& root = *parsed.value;
    // Complex is the object type. null reads back as an Integer holding 0, and "False" as a
    // Boolean holding false.
    EXPECT_EQ(root.Type(), ValueType::Complex);
    EXPECT_EQ(root.Get("o")->Type(), ValueType::Complex);
    EXPECT_EQ(root.Get("a")->Type(), ValueType::Array);
    EXPECT_EQ(root.Get("s")->Type(), ValueType::String);
    // Each AsInteger or AsBoolean result is asserted non-null before it is dereferenced, so a
    // wrong type fails cleanly instead of crashing.
    ASSERT_NE(root.Get("i")->AsInteger(), nullptr);
    EXPECT_EQ(root.Get("i")->AsInteger()->GetValue(), 0);
    ASSERT_NE(root.Get("b")->AsBoolean(), nullptr);
    EXPECT_FALSE(root.Get("b")->AsBoolean()->GetValue());
}

TEST(JsonParseTest, DeepNestingFailsQuickly) {
    // Deep input must be refused at the nesting limit, not walked to the end.
    const std::string deep = Repeat("[", 1 << 22);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ParseDocument(deep.c_str()).end, nullptr);
    // 1 << 22 is 4,194,304 brackets. The five-second bound only catches work that grows with the
    // whole length, not a refusal at the tenth level.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// ---- \uXXXX escapes: the text a string's escapes stand for ----

struct UnicodeEscapeCase {
    const char* name;
    std::string literal;  // a JSON string, quotes included
    std::string text;     // what it reads as
};

void PrintTo(const UnicodeEscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonUnicodeEscapeTest : public testing::TestWithParam<UnicodeEscapeCase> {};

TEST_P(JsonUnicodeEscapeTest, DecodesToUtf8) {
    const UnicodeEscapeCase& c = GetParam();
    Parsed parsed = ParseDocument(c.literal.c_str());
    ASSERT_NE(parsed.value, nullptr) << c.literal;
    ASSERT_NE(parsed.value->AsString(), nullptr);
    EXPECT_EQ(parsed.value->AsString()->GetText(), c.text) << c.literal;
    // The literal ends at its closing quote, so end must equal the end of the buffer.
    EXPECT_EQ(parsed.end, c.literal.c_str() + c.literal.size()) << "reads to the closing quote";
}

const std::string kReplacement = "\xef\xbf\xbd";  // U+FFFD

const UnicodeEscapeCase kUnicodeEscapeCases[] = {
    {"Latin", "\"caf\\u00e9\"", "caf\xc3\xa9"},
    {"UpperCaseDigits", "\"\\u00C9T\\u00C9\"", "\xc3\x89T\xc3\x89"},
    {"Ascii", "\"\\u0041\\u0062\"", "Ab"},
    {"Japanese", "\"\\u30b5\\u30fc\\u30d0\\u30fc\\u304c\\u6e80\\u676f\\u3067\\u3059\"",
     "\xe3\x82\xb5\xe3\x83\xbc\xe3\x83\x90\xe3\x83\xbc\xe3\x81\x8c\xe6\xba\x80\xe6\x9d\xaf"
     "\xe3\x81\xa7\xe3\x81\x99"},
    {"SurrogatePair", "\"\\uD83D\\uDE00\"", "\xf0\x9f\x98\x80"},
    {"SurrogatePairLowerCase", "\"x\\ud83d\\ude00y\"", "x\xf0\x9f\x98\x80y"},
    {"HighestCodePoint", "\"\\uDBFF\\uDFFF\"", "\xf4\x8f\xbf\xbf"},
    {"LastOfTheBasicPlane", "\"\\uFFFF\"", "\xef\xbf\xbf"},
    {"ControlCharacter", "\"\\u001b[31m\"", "\x1b[31m"},
    {"AddressWithEscapes", "\"\\u0031\\u0032\\u0037.0.0.1\"", "127.0.0.1"},
    // Surrogates that do not pair up, and NUL, which would cut the text short.
    {"LoneHighSurrogateAtEnd", "\"\\uD83D\"", kReplacement},
    {"LoneHighSurrogateBeforeText", "\"\\uD83Dx\"", kReplacement + "x"},
    {"HighSurrogateBeforeOtherEscape", "\"\\uD83D\\u0041\"", kReplacement + "A"},
    {"HighSurrogateTwice", "\"\\uD83D\\uD83D\\uDE00\"", kReplacement + "\xf0\x9f\x98\x80"},
    {"HighSurrogateBeforeNewline", "\"\\uD83D\\n\"", kReplacement + "\n"},
    {"LoneLowSurrogate", "\"\\uDE00\"", kReplacement},
    {"LowThenHighSurrogate", "\"\\uDE00\\uD83D\"", kReplacement + kReplacement},
    {"Nul", "\"a\\u0000b\"", "a" + kReplacement + "b"},
    // Without four hexadecimal digits the escaped 'u' stands for itself, as before.
    {"TooFewDigits", "\"\\u12\"", "u12"},
    {"NotHexadecimal", "\"\\u12g4\"", "u12g4"},
    {"NoDigits", "\"\\u\"", "u"},
    {"HighSurrogateThenShortEscape", "\"\\uD83D\\u12\"", kReplacement + "u12"},
};

INSTANTIATE_TEST_SUITE_P(Cases, JsonUnicodeEscapeTest, testing::ValuesIn(kUnicodeEscapeCases),
                         [](const testing::TestParamInfo<UnicodeEscapeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(JsonUnicodeEscapeTest, MemberValuesAreDecodedToo) {
    Parsed parsed = ParseDocument(
        "{\"error\":{\"code\":7,\"message\":\"\\u30e1\\u30f3\\u30c6\\u30ca\\u30f3\\u30b9\"}}");
    ASSERT_NE(parsed.value, nullptr);
    // The path "error/message" walks two objects. The escapes in the nested member are decoded
    // just like those in a top-level string.
    EXPECT_EQ(GetStringMember(*parsed.value, "error/message"),
              "\xe3\x83\xa1\xe3\x83\xb3\xe3\x83\x86\xe3\x83\x8a\xe3\x83\xb3\xe3\x82\xb9");
}

// ---- Parse errors: why and where ----

TEST(JsonParseErrorTest, NamesReasonLineAndColumn) {
    const struct {
        const char* text;
        const char* reason;
        size_t offset;
        size_t line;
        size_t column;
    } cases[] = {
        {"", "the text ends where a value should be", 0, 1, 1},
        {"  x", "a value expected", 2, 1, 3},
        {"{\n  \"Cloud\": {\n    \"Lobby\" {}\n  }\n}", "':' expected after a member name", 27, 3,
         13},
        {"{\"a\":1,\n\"b\":\"open", "unterminated string", 17, 2, 10},
        {"{\"a\":1 x}", "a member name, ',' or '}' expected", 7, 1, 8},
        {"{\"a\":1", "unterminated object", 6, 1, 7},
        {"{\"abc", "unterminated member name", 1, 1, 2},
        {"[1,\n\n tru]", "unterminated true or false", 6, 3, 2},
        {"[[[[[[[[[[1]]]]]]]]]]", "nested deeper than 10 levels", 10, 1, 11},
        {"{\"a\":[1,}", "a value expected", 8, 1, 9},
        {"\"abc\\", "unterminated string", 5, 1, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ParseError error;
        EXPECT_EQ(ParseWithError(c.text, &error), nullptr);
        EXPECT_EQ(error.reason, c.reason);
        EXPECT_EQ(error.offset, c.offset);
        EXPECT_EQ(error.line, c.line);
        EXPECT_EQ(error.column, c.column);
    }
}

TEST(JsonParseErrorTest, SuccessLeavesTheErrorAloneAndTextReadsWell) {
    ParseError error;
    error.reason = "untouched";
    // ParseWithError returns an owning pointer. Text after the first value is ignored here as it
    // is by ParseValue.
    const std::unique_ptr<Value> value = ParseWithError("{\"a\":[1]} tail", &error);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(Compact(*value), "{\"a\":[1]}");
    EXPECT_EQ(error.reason, "untouched");
    // A null error pointer is accepted both on success and on failure.
    EXPECT_NE(ParseWithError("[1, 2]", nullptr), nullptr);
    EXPECT_EQ(ParseWithError("[1, ", nullptr), nullptr);

    ASSERT_EQ(ParseWithError("{\n\"a\" 1}", &error), nullptr);
    EXPECT_EQ(error.Text(), "line 2, column 5: ':' expected after a member name");
}

// ---- Writing: value -> compact and tab-indented text ----

std::unique_ptr<Value> MakeValue(const char* text) {
    // EXPECT rather than ASSERT because the helper returns a value. Callers check the result for
    // null themselves.
    Parsed parsed = ParseDocument(text);
    EXPECT_NE(parsed.value, nullptr) << text;
    return std::move(parsed.value);
}

struct WriteCase {
    const char* name;
    // make is a plain function pointer, which captureless lambdas convert to. The const table
    // therefore stores no trees, and each run builds a fresh one.
    std::unique_ptr<Value> (*make)();
    std::string compact;
    std::string indented;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonWriteTest : public testing::TestWithParam<WriteCase> {};

TEST_P(JsonWriteTest, WritesBothForms) {
    const WriteCase& c = GetParam();
    const std::unique_ptr<Value> value = c.make();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(Compact(*value), c.compact);
    EXPECT_EQ(Indented(*value), c.indented);
}

const WriteCase kWriteCases[] = {
    {"Integer", [] { return std::unique_ptr<Value>(new Integer(INT32_MIN)); }, "-2147483648",
     "-2147483648"},
    {"BooleanFalse", [] { return std::unique_ptr<Value>(new Boolean()); }, "false", "false"},
    {"EmptyString", [] { return std::unique_ptr<Value>(new String()); }, "\"\"", "\"\""},
    {"StringEscapesControlsAndReplacesMalformedUtf8",
     [] { return std::unique_ptr<Value>(new String("a\tb\nc\"d\\e\rf/\x01\xff")); },
     "\"a\\tb\\nc\\\"d\\\\e\\rf/\\u0001\xef\xbf\xbd\"",
     "\"a\\tb\\nc\\\"d\\\\e\\rf/\\u0001\xef\xbf\xbd\""},
    {"EmptyObject", [] { return std::unique_ptr<Value>(new Complex()); }, "{}", "{\n}"},
    {"EmptyArray", [] { return std::unique_ptr<Value>(new Array()); }, "[]", "[\n]"},
    {"ObjectExample",
     [] {
         auto c = std::make_unique<Complex>();
         // Set takes the raw pointer, and on success the tree owns it, so nothing here keeps or
         // frees the new values.
         c->Set("method", new String("x"));
         c->Set("id", new Integer(1));
         return std::unique_ptr<Value>(std::move(c));
     },
     "{\"id\":1,\"method\":\"x\"}", "{\n\t\"id\": 1,\n\t\"method\": \"x\"\n}"},
    {"SortedKeysWhateverTheInsertionOrder",
     [] {
         auto c = std::make_unique<Complex>();
         c->Set("seid", new Integer(3));
         c->Set("id", new Integer(1));
         c->Set("method", new String("m"));
         return std::unique_ptr<Value>(std::move(c));
     },
     "{\"id\":1,\"method\":\"m\",\"seid\":3}",
     "{\n\t\"id\": 1,\n\t\"method\": \"m\",\n\t\"seid\": 3\n}"},
    {"KeysSortByBytes",
     [] {
         auto c = std::make_unique<Complex>();
         c->Set("\xc3\xa9", new Integer(3));
         c->Set("a", new Integer(2));
         c->Set("Z", new Integer(1));
         return std::unique_ptr<Value>(std::move(c));
     },
     "{\"Z\":1,\"a\":2,\"\xc3\xa9\":3}", "{\n\t\"Z\": 1,\n\t\"a\": 2,\n\t\"\xc3\xa9\": 3\n}"},
    {"KeyWrittenUnescaped",
     [] {
         auto c = std::make_unique<Complex>();
         c->Set("a\"b\\", new Integer(1));
         return std::unique_ptr<Value>(std::move(c));
     },
     "{\"a\"b\\\":1}", "{\n\t\"a\"b\\\": 1\n}"},
    {"Nested", [] { return MakeValue("{\"c\":{},\"a\":[1,{\"b\":true}],\"d\":[]}"); },
     "{\"a\":[1,{\"b\":true}],\"c\":{},\"d\":[]}",
     "{\n"
     "\t\"a\": [\n"
     "\t\t1,\n"
     "\t\t{\n"
     "\t\t\t\"b\": true\n"
     "\t\t}\n"
     "\t],\n"
     "\t\"c\": {\n"
     "\t},\n"
     "\t\"d\": [\n"
     "\t]\n"
     "}"},
};

INSTANTIATE_TEST_SUITE_P(Cases, JsonWriteTest, testing::ValuesIn(kWriteCases),
                         [](const testing::TestParamInfo<WriteCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(JsonWriteTest, IndentArgumentShiftsInnerLinesAndClosingBracket) {
    const std::unique_ptr<Value> value = MakeValue("[1,{}]");
    // With indent 2, inner lines get three tabs and the closing bracket two. The opening bracket
    // gets none, since the caller places it.
    EXPECT_EQ(value->ToString(false, 2), "[\n\t\t\t1,\n\t\t\t{\n\t\t\t}\n\t\t]");
    // Compact output ignores the indent argument entirely.
    EXPECT_EQ(value->ToString(true, 2), "[1,{}]");
}

TEST(JsonWriteTest, OutputParsesBackToTheSameText) {
    const char* document =
        "{\"name\":\"tab\\there\\nline \\\"quoted\\\" back\\\\slash \xc3\xa9\r\","
        "\"list\":[1,-2,2147483647,-2147483648,true,false,[],{},[[[]]]],"
        "\"nested\":{\"k/with/slash\":{\"k\\\\\":null}},\"empty\":\"\"}";
    const std::unique_ptr<Value> original = MakeValue(document);
    ASSERT_NE(original, nullptr);
    for (const bool compact : {false, true}) {
        const std::string written = original->ToString(compact, 0);
        Parsed reparsed = ParseDocument(written.c_str());
        ASSERT_NE(reparsed.value, nullptr) << written;
        // The written text must be read to its very last byte, so nothing trails the value.
        EXPECT_EQ(reparsed.end, written.c_str() + written.size());
        EXPECT_EQ(reparsed.value->ToString(compact, 0), written);
        // Writing the reread tree in the other form must match the original, so neither form loses
        // anything. The null came in as 0 and stays 0.
        EXPECT_EQ(reparsed.value->ToString(!compact, 0), original->ToString(!compact, 0));
    }
}

// ---- Strings written for a strict reader ----

// Whether `text` is one JSON string as RFC 8259 has it, in valid UTF-8: what
// any strict parser on the other side accepts.
bool IsStrictJsonString(const std::string& text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
        return false;
    }
    size_t i = 1;
    // The loop stops before the final byte, which the first check already proved is the closing
    // quote.
    while (i < text.size() - 1) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // A raw control byte is never allowed, and an unescaped quote before the end would close
        // the string early.
        if (byte < 0x20 || byte == '"') {
            return false;
        }
        if (byte == '\\') {
            // i is below size-1 here, so i+1 is at most the closing quote and stays in bounds.
            const char escaped = text[i + 1];
            if (escaped == 'u') {
                // All four hex digits must lie before the closing quote.
                if (i + 6 > text.size() - 1) {
                    return false;
                }
                for (size_t digit = i + 2; digit < i + 6; ++digit) {
                    if (!std::isxdigit(static_cast<unsigned char>(text[digit]))) {
                        return false;
                    }
                }
                i += 6;
            } else if (std::string_view("\"\\/bfnrt").find(escaped) != std::string_view::npos &&
                       i + 1 < text.size() - 1) {
                i += 2;
            } else {
                return false;
            }
            continue;
        }
        // Multi-byte UTF-8: the lead byte says the length; no overlong forms,
        // surrogates or values past U+10FFFF (RFC 3629).
        size_t length = 1;
        uint32_t codePoint = byte;
        if (byte >= 0x80) {
            // C0 and C1 could only start overlong two-byte forms, and F5 and above would exceed
            // U+10FFFF, so those lead bytes are refused at once.
            if (byte >= 0xC2 && byte <= 0xDF) {
                length = 2;
                codePoint = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                length = 3;
                codePoint = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                length = 4;
                codePoint = byte & 0x07;
            } else {
                return false;
            }
            // The whole sequence must fit before the closing quote.
            if (i + length > text.size() - 1) {
                return false;
            }
            for (size_t k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80) {
                    return false;
                }
                codePoint = (codePoint << 6) | (next & 0x3F);
            }
            // This is the smallest code point allowed for each length, indexed by length. For
            // example, E0 80 80 decodes to 0, which is below 0x800, so it is refused as overlong.
            const uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
            if (codePoint < lowest[length] || codePoint > 0x10FFFF ||
                (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

TEST(JsonStrictWriteTest, EveryStringIsWrittenAsStrictJson) {
    const struct {
        const char* name;
        std::string text;     // the string as the program holds it
        std::string written;  // empty: only checked for strictness and the round trip
        std::string readBack;
    } cases[] = {
        {"CarriageReturnFromALink", "a\rb", "\"a\\rb\"", "a\rb"},
        {"ShortForms", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\"", "\b\f\n\r\t"},
        {"OtherC0", "\x01\x1b[2J\x1f", "\"\\u0001\\u001b[2J\\u001f\"", "\x01\x1b[2J\x1f"},
        {"Del", "a\x7f", "\"a\\u007f\"", "a\x7f"},
        {"C1", "\xc2\x85\xc2\x9b", "\"\\u0085\\u009b\"", "\xc2\x85\xc2\x9b"},
        {"QuoteAndBackslash", "say \"\\\"", "\"say \\\"\\\\\\\"\"", "say \"\\\""},
        {"SlashAndNonAsciiKept", "a/\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80",
         "\"a/\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\"", "a/\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80"},
        {"StrayByte",
         "a\xff"
         "b",
         "\"a" + kReplacement + "b\"", "a" + kReplacement + "b"},
        {"LatinOneByte", "caf\xe9", "\"caf" + kReplacement + "\"", "caf" + kReplacement},
        {"TruncatedAtEnd", "ab\xe6\x97", "\"ab" + kReplacement + "\"", "ab" + kReplacement},
        {"Overlong", "\xc0\xaf", "", kReplacement + kReplacement},
        {"EncodedSurrogate", "\xed\xa0\x80", "", kReplacement + kReplacement + kReplacement},
        {"BeyondUnicode", "\xf4\x90\x80\x80", "",
         kReplacement + kReplacement + kReplacement + kReplacement},
        {"ContinuationWithoutLead", "\x80x", "", kReplacement + "x"},
        {"EveryByte",
         [] {
             std::string all;
             for (int byte = 1; byte < 256; ++byte) {
                 all += char(byte);
             }
             return all;
         }(),
         "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The String is built directly from raw bytes, so the writer alone decides how each byte
        // is written.
        const String value(c.text);
        for (const bool compact : {true, false}) {
            const std::string written = value.ToString(compact, 0);
            EXPECT_TRUE(IsStrictJsonString(written)) << written;
            // An empty written or readBack field means the row checks only strictness and the
            // round trip. This is how the EveryByte row avoids spelling out 255 bytes.
            if (!c.written.empty()) {
                EXPECT_EQ(written, c.written);
            }
            Parsed reparsed = ParseDocument(written.c_str());
            ASSERT_NE(reparsed.value, nullptr) << written;
            ASSERT_NE(reparsed.value->AsString(), nullptr);
            if (!c.readBack.empty()) {
                EXPECT_EQ(reparsed.value->AsString()->GetText(), c.readBack);
            }
            // A second write of the reread value must be byte-for-byte the same, so escaping and
            // replacement settle after one pass.
            EXPECT_EQ(reparsed.value->ToString(compact, 0), written) << "a second round changes it";
        }
    }
}

TEST(JsonStrictWriteTest, RequestWithOutsideTextIsStrictJson) {
    // A request as the session builds it, with a game name from a link that
    // carried "%0D", an ESC and a byte that is not UTF-8.
    Complex request;
    request.Set("id", new Integer(2));
    // SetStringMember creates the "params" object on the way down the path.
    SetStringMember(request, "method", "StartLobbyGame");
    SetStringMember(request, "params/GameId", "a\rb\x1b\xff");
    SetStringMember(request, "params/Name", "\xe5\xa4\xaa\xe9\x83\x8e");
    for (const bool compact : {true, false}) {
        const std::string written = request.ToString(compact, 0);
        for (const char c : written) {
            // In the indented form, newlines and tabs outside strings are layout. Inside strings
            // they would be escaped, so any other byte below 0x20 would be a raw control leaking
            // through.
            if (!compact && (c == '\n' || c == '\t')) {
                continue;  // the layout's own white space
            }
            EXPECT_GE(static_cast<unsigned char>(c), 0x20) << written;
        }
        Parsed reparsed = ParseDocument(written.c_str());
        ASSERT_NE(reparsed.value, nullptr);
        const std::string gameId = GetStringMember(*reparsed.value, "params/GameId");
        // CR and ESC survive the trip through their escapes, and only the non-UTF-8 byte turns
        // into U+FFFD.
        EXPECT_EQ(gameId, "a\rb\x1b" + kReplacement);
        // Rewriting the decoded game id gives strict JSON as well, so the text stays valid when
        // written a second time.
        EXPECT_TRUE(IsStrictJsonString(String(gameId).ToString(true, 0)));
        EXPECT_EQ(GetStringMember(*reparsed.value, "params/Name"), "\xe5\xa4\xaa\xe9\x83\x8e");
    }
}

// ---- Paths ----

class JsonPathTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = MakeValue("{\"list\":[5,6,{\"x\":7}],\"obj\":{\"a\":{\"b\":\"deep\"}},\"n\":1}");
        // An ASSERT in SetUp stops the test before its body runs on a null root.
        ASSERT_NE(root_, nullptr);
    }
    std::unique_ptr<Value> root_;
};

TEST_F(JsonPathTest, Get) {
    struct Case {
        const char* path;
        const char* expected;  // compact text of the result, or null for no value
    };
    // Array segments read like atoi: "01" is index 1, "x" is index 0, and "-1" or an index past
    // the end finds nothing. An empty segment, whether from a trailing slash or an empty path,
    // finds nothing. So does any step into a scalar.
    const Case cases[] = {
        {"list/2", "{\"x\":7}"},
        {"list/1", "6"},
        {"list/3", nullptr},
        {"list/-1", nullptr},
        {"list/99999999999", nullptr},
        {"list/01", "6"},
        {"list/x", "5"},  // like atoi: no digits is index 0
        {"list/2/x", "7"},
        {"list/1/x", nullptr},
        {"obj/a/b", "\"deep\""},
        {"obj/a/b/c", nullptr},
        {"obj/a", "{\"b\":\"deep\"}"},
        {"obj/missing", nullptr},
        {"obj/", nullptr},
        {"n", "1"},
        {"n/", nullptr},
        {"missing", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const Value* found = root_->Get(c.path);
        if (c.expected == nullptr) {
            EXPECT_EQ(found, nullptr) << c.path;
        } else {
            ASSERT_NE(found, nullptr) << c.path;
            EXPECT_EQ(Compact(*found), c.expected) << c.path;
        }
    }
    // Comparing the whole tree afterwards shows that failed lookups added no keys or objects.
    EXPECT_EQ(Compact(*root_),
              "{\"list\":[5,6,{\"x\":7}],\"n\":1,\"obj\":{\"a\":{\"b\":\"deep\"}}}")
        << "Get must not insert anything";
    // Get on a scalar finds nothing for any path.
    EXPECT_EQ(Integer(3).Get("x"), nullptr);
}

TEST_F(JsonPathTest, SetCreatesIntermediateObjects) {
    Complex empty;
    // Each missing step along the path becomes a new object.
    ASSERT_TRUE(empty.Set("a/b/c", new Integer(1)));
    EXPECT_EQ(Compact(empty), "{\"a\":{\"b\":{\"c\":1}}}");
    ASSERT_TRUE(root_->Set("obj/a/new/leaf", new Boolean(true)));
    // The new branch sits beside the existing key "b" without disturbing it.
    EXPECT_EQ(Compact(*root_->Get("obj/a")), "{\"b\":\"deep\",\"new\":{\"leaf\":true}}");
}

TEST_F(JsonPathTest, SetReplacesExistingValue) {
    ASSERT_TRUE(root_->Set("obj", new Integer(9)));  // the old subtree is destroyed
    EXPECT_EQ(Compact(*root_->Get("obj")), "9");
    Value* same = root_->Get("n");
    // Storing a value over itself must keep it alive rather than destroy it and then store a freed
    // pointer.
    EXPECT_TRUE(root_->Set("n", same)) << "storing a value over itself keeps it";
    EXPECT_EQ(Compact(*root_->Get("n")), "1");
}

TEST_F(JsonPathTest, SetRefusesThroughNonObject) {
    const std::string before = Compact(*root_);
    // "list/0" fails too: Set goes through objects only, never into an array.
    for (const char* path : {"n/x", "list/0", "list/2/x", "obj/a/b/c"}) {
        auto value = std::make_unique<Integer>(5);
        // After a refusal the caller still owns the value, so the unique_ptr frees it.
        EXPECT_FALSE(root_->Set(path, value.get())) << path;  // still ours on false
    }
    // A null value is refused, and the tree is left as it was.
    EXPECT_FALSE(root_->Set("x", nullptr));
    EXPECT_EQ(Compact(*root_), before);

    auto value = std::make_unique<Integer>(5);
    // Set on an array or a string as the root is refused as well.
    EXPECT_FALSE(Array().Set("0", value.get()));
    EXPECT_FALSE(String().Set("a", value.get()));
}

// ---- Convenience functions ----

TEST(JsonConvenienceTest, ValueToInt) {
    EXPECT_EQ(ValueToInt(Integer(-7), 3), -7);
    EXPECT_EQ(ValueToInt(Boolean(true), 3), 1);
    EXPECT_EQ(ValueToInt(Boolean(false), 3), 0);
    // Strings are not converted to numbers; like objects and arrays, they give back the default.
    EXPECT_EQ(ValueToInt(String("5"), 3), 3);
    EXPECT_EQ(ValueToInt(Complex(), 3), 3);
    EXPECT_EQ(ValueToInt(Array(), 3), 3);
}

TEST(JsonConvenienceTest, GetStringMember) {
    const std::unique_ptr<Value> root = MakeValue("{\"s\":\"text\",\"i\":1,\"o\":{\"s\":\"in\"}}");
    EXPECT_EQ(GetStringMember(*root, "s"), "text");
    EXPECT_EQ(GetStringMember(*root, "o/s"), "in");
    // A member that is not a string reads as empty, just like a missing one.
    EXPECT_EQ(GetStringMember(*root, "i"), "");
    EXPECT_EQ(GetStringMember(*root, "missing"), "");
    EXPECT_EQ(GetStringMember(String("top"), "x"), "");
}

TEST(JsonConvenienceTest, SetStringMember) {
    Complex root;
    std::string text = "value";
    EXPECT_TRUE(SetStringMember(root, "a/b", text));
    // Changing the caller's string afterwards must not reach the tree.
    text = "changed";  // the tree holds its own copy
    EXPECT_EQ(GetStringMember(root, "a/b"), "value");
    EXPECT_TRUE(SetStringMember(root, "a/b", "replaced"));
    EXPECT_EQ(GetStringMember(root, "a/b"), "replaced");
    ASSERT_TRUE(root.Set("i", new Integer(1)));
    // The refusal leaves the tree unchanged, as the final compact text confirms.
    EXPECT_FALSE(SetStringMember(root, "i/x", "refused"));  // no leak on refusal
    EXPECT_EQ(Compact(root), "{\"a\":{\"b\":\"replaced\"},\"i\":1}");
}

}  // namespace
}  // namespace hexar::json
