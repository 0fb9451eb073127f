#include "foundation/json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <memory>
#include <string>

namespace hexar::json {
namespace {

struct Parsed {
    const char* end = nullptr;
    std::unique_ptr<Value> value;
};

Parsed ParseDocument(const char* text) {
    Value* value = nullptr;
    Parsed parsed;
    parsed.end = ParseValue(text, &value, 0);
    if (parsed.end != nullptr) {
        parsed.value.reset(value);
    } else {
        EXPECT_EQ(value, nullptr) << "a failed parse must leave *out null";
    }
    return parsed;
}

std::string Compact(const Value& value) {
    return value.ToString(true, 0);
}
std::string Indented(const Value& value) {
    return value.ToString(false, 0);
}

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

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(JsonParseTest, ParsesAsExpected) {
    const ParseCase& c = GetParam();
    Parsed parsed = ParseDocument(c.text.c_str());
    if (!c.succeeds) {
        EXPECT_EQ(parsed.end, nullptr) << "text: " << c.text;
        return;
    }
    ASSERT_NE(parsed.end, nullptr) << "text: " << c.text;
    ASSERT_NE(parsed.value, nullptr);
    EXPECT_EQ(Compact(*parsed.value), c.compact);
}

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
    {"UnicodeEscapeKeepsItsDigits", "\"\\u0041\"", true, "\"u0041\""},
    {"EscapesNAndTOthersLiteral", "\"a\\nb\\tc\\\"d\\\\e\\/f\\rg\\bh\"", true,
     "\"a\\nb\\tc\\\"d\\\\e/frgbh\""},
    {"RawBytesPassThrough", "\"\xc3\xa9\r\x01\"", true, "\"\xc3\xa9\r\x01\""},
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

INSTANTIATE_TEST_SUITE_P(Cases, JsonParseTest, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) {
                             return std::string(info.param.name);
                         });

// The parser must stop at the terminating NUL even when the buffer goes on after it.
class JsonParseStopsAtNulTest : public testing::TestWithParam<std::string> {};

TEST_P(JsonParseStopsAtNulTest, FailsInsteadOfReadingOn) {
    const std::string& buffer = GetParam();  // holds an embedded NUL
    ASSERT_NE(buffer.find('\0'), std::string::npos);
    EXPECT_EQ(ParseDocument(buffer.c_str()).end, nullptr);
}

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
    EXPECT_STREQ(parsed.end, "  tail");

    const char* boolean = "tRUe,";
    EXPECT_STREQ(ParseDocument(boolean).end, ",");
    const char* nullText = "nullnull";
    EXPECT_STREQ(ParseDocument(nullText).end, "null");
    const char* number = "-12n-3.5";
    EXPECT_STREQ(ParseDocument(number).end, ".5");
}

TEST(JsonParseTest, ValuesHaveTheirTypes) {
    Parsed parsed = ParseDocument("{\"o\":{},\"a\":[],\"s\":\"\",\"i\":null,\"b\":False}");
    ASSERT_NE(parsed.value, nullptr);
    const Value& root = *parsed.value;
    EXPECT_EQ(root.Type(), ValueType_Complex);
    EXPECT_EQ(root.Get("o")->Type(), ValueType_Complex);
    EXPECT_EQ(root.Get("a")->Type(), ValueType_Array);
    EXPECT_EQ(root.Get("s")->Type(), ValueType_String);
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
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// ---- Writing: value -> compact and tab-indented text ----

std::unique_ptr<Value> MakeValue(const char* text) {
    Parsed parsed = ParseDocument(text);
    EXPECT_NE(parsed.value, nullptr) << text;
    return std::move(parsed.value);
}

struct WriteCase {
    const char* name;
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
    {"StringEscapesOnlyFour",
     [] { return std::unique_ptr<Value>(new String("a\tb\nc\"d\\e\rf/\x01\xff")); },
     "\"a\\tb\\nc\\\"d\\\\e\rf/\x01\xff\"", "\"a\\tb\\nc\\\"d\\\\e\rf/\x01\xff\""},
    {"EmptyObject", [] { return std::unique_ptr<Value>(new Complex()); }, "{}", "{\n}"},
    {"EmptyArray", [] { return std::unique_ptr<Value>(new Array()); }, "[]", "[\n]"},
    {"ObjectExample",
     [] {
         auto c = std::make_unique<Complex>();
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
    EXPECT_EQ(value->ToString(false, 2), "[\n\t\t\t1,\n\t\t\t{\n\t\t\t}\n\t\t]");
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
        EXPECT_EQ(reparsed.end, written.c_str() + written.size());
        EXPECT_EQ(reparsed.value->ToString(compact, 0), written);
        EXPECT_EQ(reparsed.value->ToString(!compact, 0), original->ToString(!compact, 0));
    }
}

// ---- Paths ----

class JsonPathTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = MakeValue("{\"list\":[5,6,{\"x\":7}],\"obj\":{\"a\":{\"b\":\"deep\"}},\"n\":1}");
        ASSERT_NE(root_, nullptr);
    }
    std::unique_ptr<Value> root_;
};

TEST_F(JsonPathTest, Get) {
    struct Case {
        const char* path;
        const char* expected;  // compact text of the result, or null for no value
    };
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
    EXPECT_EQ(Compact(*root_),
              "{\"list\":[5,6,{\"x\":7}],\"n\":1,\"obj\":{\"a\":{\"b\":\"deep\"}}}")
        << "Get must not insert anything";
    EXPECT_EQ(Integer(3).Get("x"), nullptr);
}

TEST_F(JsonPathTest, SetCreatesIntermediateObjects) {
    Complex empty;
    ASSERT_TRUE(empty.Set("a/b/c", new Integer(1)));
    EXPECT_EQ(Compact(empty), "{\"a\":{\"b\":{\"c\":1}}}");
    ASSERT_TRUE(root_->Set("obj/a/new/leaf", new Boolean(true)));
    EXPECT_EQ(Compact(*root_->Get("obj/a")), "{\"b\":\"deep\",\"new\":{\"leaf\":true}}");
}

TEST_F(JsonPathTest, SetReplacesExistingValue) {
    ASSERT_TRUE(root_->Set("obj", new Integer(9)));  // the old subtree is destroyed
    EXPECT_EQ(Compact(*root_->Get("obj")), "9");
    Value* same = root_->Get("n");
    EXPECT_TRUE(root_->Set("n", same)) << "storing a value over itself keeps it";
    EXPECT_EQ(Compact(*root_->Get("n")), "1");
}

TEST_F(JsonPathTest, SetRefusesThroughNonObject) {
    const std::string before = Compact(*root_);
    for (const char* path : {"n/x", "list/0", "list/2/x", "obj/a/b/c"}) {
        auto value = std::make_unique<Integer>(5);
        EXPECT_FALSE(root_->Set(path, value.get())) << path;  // still ours on false
    }
    EXPECT_FALSE(root_->Set("x", nullptr));
    EXPECT_EQ(Compact(*root_), before);

    auto value = std::make_unique<Integer>(5);
    EXPECT_FALSE(Array().Set("0", value.get()));
    EXPECT_FALSE(String().Set("a", value.get()));
}

// ---- Convenience functions ----

TEST(JsonConvenienceTest, ValueToInt) {
    EXPECT_EQ(ValueToInt(Integer(-7), 3), -7);
    EXPECT_EQ(ValueToInt(Boolean(true), 3), 1);
    EXPECT_EQ(ValueToInt(Boolean(false), 3), 0);
    EXPECT_EQ(ValueToInt(String("5"), 3), 3);
    EXPECT_EQ(ValueToInt(Complex(), 3), 3);
    EXPECT_EQ(ValueToInt(Array(), 3), 3);
}

TEST(JsonConvenienceTest, GetStringMember) {
    const std::unique_ptr<Value> root = MakeValue("{\"s\":\"text\",\"i\":1,\"o\":{\"s\":\"in\"}}");
    EXPECT_EQ(GetStringMember(*root, "s"), "text");
    EXPECT_EQ(GetStringMember(*root, "o/s"), "in");
    EXPECT_EQ(GetStringMember(*root, "i"), "");
    EXPECT_EQ(GetStringMember(*root, "missing"), "");
    EXPECT_EQ(GetStringMember(String("top"), "x"), "");
}

TEST(JsonConvenienceTest, SetStringMember) {
    Complex root;
    std::string text = "value";
    EXPECT_TRUE(SetStringMember(root, "a/b", text));
    text = "changed";  // the tree holds its own copy
    EXPECT_EQ(GetStringMember(root, "a/b"), "value");
    EXPECT_TRUE(SetStringMember(root, "a/b", "replaced"));
    EXPECT_EQ(GetStringMember(root, "a/b"), "replaced");
    ASSERT_TRUE(root.Set("i", new Integer(1)));
    EXPECT_FALSE(SetStringMember(root, "i/x", "refused"));  // no leak on refusal
    EXPECT_EQ(Compact(root), "{\"a\":{\"b\":\"replaced\"},\"i\":1}");
}

}  // namespace
}  // namespace hexar::json
