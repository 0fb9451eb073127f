/*
 * Checks the client's error codes against one expected table, kClientErrors, which drives several
 * tests. For each code it checks the name, the message id and the English text, and how
 * FormatErrorMessage fills in details and user names. It also checks renderer error names, and
 * uses two small parsers, Conversions and IsValidUtf8, to prove every English and Japanese text
 * takes exactly the printf arguments the formatter passes. The last fixture sets the locale
 * variables to show how UserLanguage picks a language and that default formatting follows it.
 */
#include "foundation/errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "saved_environment.h"

namespace hexar::Error {
namespace {

// One expected row: the ErrorName text, the message id (0 when the code has no message) and the
// English text, which is nullptr when the id is 0.
struct ClientErrorCase {
    uint32_t code;
    const char* name;
    int messageId;
    const char* english;
};

// The name returned for any code without one, including two codes that still have messages.
const char* const kUnknownName = "Unknown Client error.";

// Texts are compared byte for byte, so each row must match the code's text exactly, spelling
// included. Ids 5000 to 5026 follow the order of the codes; 5027 and 5028 belong to the two
// nameless lobby codes.
const ClientErrorCase kClientErrors[] = {
    {0x00000000, "NoError", 0, nullptr},
    {0x02010001, "UserName_TooShort", 5000, "Username must be at least %d characters long."},
    {0x02010002, "UserName_TooLong", 5001,
     "Username must not exceed %d characters ('%s' takes %d)."},
    {0x02010003, "Invalid_Password", 5002, "Invalid password format"},
    {0x02020001, "Requirement_CPU_SSE42", 5003,
     "CPU requires CPU doesn't support SSE 4.2 instructions.SSE 4.2 support."},
    {0x02020002, "DecoderNotFound", 5004, "Can't find a valid decoder for test mode."},
    {0x02020003, "DecoderInvalid", 5005,
     "Invalid decoder specified:\n\n'%s' is not a supported decoder."},
    {0x02020004, "ReplayFile_Loading", 5006, "Error loading input replay file: '%s'."},
    {0x02020005, "Invalid_Address", 5007, "Invalid network address: '%s'."},
    {0x02020006, "InitAudio_Failed", 5008, "Failed to initialize audio layer."},
    {0x02020007, "InitNetwork_Failed", 5009, "Failed to initialize network layer."},
    {0x02030001, "Lobby_Connection_Timeout", 5010,
     "Connection to Lobby timed out before it could be established."},
    {0x02030002, "Lobby_Connection_Failed", 5011, "Failed to connect to Lobby."},
    {0x02030003, "Lobby_Connection_Lost", 5012, "Connection to Lobby was lost."},
    {0x02030004, "Lobby_Connection_Termination", 5013, "Lobby connection closed by remote server."},
    {0x02030005, "Lobby_Reported", 5014, "%s"},
    {0x02030006, "JSON", 5015, "Invalid data received from Lobby."},
    {0x02030007, kUnknownName, 5027, "Max number of users reached"},
    {0x02030008, kUnknownName, 5028, "The user login is already in"},
    {0x02040001, "Renderer_Connection_Timeout", 5016,
     "Connection to Renderer timed out before it could be established."},
    {0x02040002, "Renderer_Connection_Failed", 5017, "Failed to connect to Renderer."},
    {0x02040003, "Renderer_Connection_Lost", 5018, "Connection to Renderer was lost."},
    {0x02040004, "Renderer_Connection_Termination", 5019,
     "Renderer connection closed by remote server."},
    {0x02040005, "BadData_Video", 5020, "Invalid data received from Renderer."},
    {0x02050001, "Game_Connection_Timeout", 5021,
     "Connection to Game server timed out before it could be established."},
    {0x02050002, "Game_Connection_Failed", 5022, "Failed to connect to Game server."},
    {0x02050003, "Game_Connection_Lost", 5023, "Connection to Game server was lost."},
    {0x02050004, "Game_Connection_Termination", 5024,
     "Game server connection closed by remote server."},
    {0x02050005, "Game_Start_Failed", 5025, "Game failed to start."},
    {0x02050006, "BadData_Audio", 5026, "Invalid data received from Game server."},
};

TEST(ClientErrors, NameIdAndEnglishTextOfEveryCode) {
    for (const ClientErrorCase& c : kClientErrors) {
        SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << c.code);
        // The raw value is cast to Client, so the test also covers the numeric value behind each
        // named code.
        const Client code = Client(c.code);
        EXPECT_STREQ(ErrorName(code), c.name);
        EXPECT_EQ(ErrorMessageId(code), c.messageId);
        if (c.english == nullptr) {
            EXPECT_EQ(MessageText(c.messageId, Language::English), nullptr);
        } else {
            EXPECT_STREQ(MessageText(c.messageId, Language::English), c.english);
        }
    }
}

TEST(ClientErrors, MessagesWithoutConversionsAreTheTextItself) {
    for (const ClientErrorCase& c : kClientErrors) {
        // Only texts with no '%' are checked here. For these the detail "ignored" must not appear,
        // and the result is the text unchanged.
        if (c.english != nullptr && std::strchr(c.english, '%') == nullptr) {
            EXPECT_EQ(FormatErrorMessage(Client(c.code), "ignored", Language::English), c.english);
        }
    }
}

// The 3 and the 255 come from the formatter, not the detail. "ab" still yields the minimum of 3.
TEST(ClientErrors, UserNameLimitsAreFormattedIn) {
    EXPECT_EQ(FormatErrorMessage(UserName_TooShort, "ab", Language::English),
              "Username must be at least 3 characters long.");
    EXPECT_EQ(FormatErrorMessage(UserName_TooLong, "abc", Language::English),
              "Username must not exceed 255 characters ('abc' takes 3).");
    // The length counts characters, not UTF-8 bytes.
    EXPECT_EQ(FormatErrorMessage(UserName_TooLong, "名前ü", Language::English),
              "Username must not exceed 255 characters ('名前ü' takes 3).");
    // A null name is formatted as an empty name of length 0.
    EXPECT_EQ(FormatErrorMessage(UserName_TooLong, nullptr, Language::English),
              "Username must not exceed 255 characters ('' takes 0).");
}

TEST(ClientErrors, DetailIsFormattedAsText) {
    EXPECT_EQ(FormatErrorMessage(DecoderInvalid, "vp9", Language::English),
              "Invalid decoder specified:\n\n'vp9' is not a supported decoder.");
    // Lobby_Reported's text is "%s", so the lobby's own text becomes the whole message.
    EXPECT_EQ(FormatErrorMessage(Lobby_Reported, "Game is in maintenance", Language::English),
              "Game is in maintenance");
    EXPECT_EQ(FormatErrorMessage(ReplayFile_Loading, nullptr, Language::English),
              "Error loading input replay file: ''.");
    // A null detail is formatted as an empty string.
    EXPECT_EQ(FormatErrorMessage(Lobby_Reported, nullptr, Language::English), "");
}

TEST(ClientErrors, ConversionsInTheDetailArePrintedLiterally) {
    // The lobby's text and user names come from outside: never a format.
    EXPECT_EQ(FormatErrorMessage(Lobby_Reported, "%s%n%d", Language::English), "%s%n%d");
    EXPECT_EQ(FormatErrorMessage(Invalid_Address, "%s%n", Language::English),
              "Invalid network address: '%s%n'.");
    EXPECT_EQ(FormatErrorMessage(UserName_TooLong, "%s%n", Language::English),
              "Username must not exceed 255 characters ('%s%n' takes 4).");
    EXPECT_EQ(FormatErrorMessage(Lobby_Reported, "%s%n", Language::Japanese), "%s%n");
}

TEST(ClientErrors, NamelessLobbyCodesStillHaveMessages) {
    // ErrorName falls back to the unknown name, while the message is still found through the
    // code's message id.
    EXPECT_STREQ(ErrorName(Lobby_MaxUsers), kUnknownName);
    EXPECT_EQ(FormatErrorMessage(Lobby_MaxUsers, nullptr, Language::English),
              "Max number of users reached");
    EXPECT_STREQ(ErrorName(Lobby_AlreadyLoggedIn), kUnknownName);
    EXPECT_EQ(FormatErrorMessage(Lobby_AlreadyLoggedIn, nullptr, Language::English),
              "The user login is already in");
}

TEST(ClientErrors, CodesOutsideTheTable) {
    // Values next to real codes (0x02010000, 0x02010004), in groups with no codes at all, the
    // all-ones value and 1. Each must give the unknown name, id 0 and an empty message even with a
    // detail.
    for (uint32_t code : {0x02010000u, 0x02010004u, 0x02060001u, 0x02990001u, 0x04040001u,
                          0xFFFFFFFFu, 0x00000001u}) {
        SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << code);
        EXPECT_STREQ(ErrorName(Client(code)), kUnknownName);
        EXPECT_EQ(ErrorMessageId(Client(code)), 0);
        EXPECT_EQ(FormatErrorMessage(Client(code), "x", Language::English), "");
    }
    EXPECT_EQ(FormatErrorMessage(NoError, "x", Language::English), "");
    // 4999 and 5029 lie just outside the ids 5000 to 5028 that have texts.
    EXPECT_EQ(MessageText(4999, Language::English), nullptr);
    EXPECT_EQ(MessageText(5029, Language::Japanese), nullptr);
}

TEST(RendererErrors, NamesAndUnknownCodes) {
    const struct {
        uint32_t code;
        const char* name;
    } cases[] = {
        {0x00000000, "NoError"},
        {0x04030001, "Command Server failed to listen on port"},
        {0x04030002, "Failed to authenticate UserCloudId : access denied"},
        {0x04030003, ""},
        {0x04040001, "Renderer_Color_Format_Invalid"},
        {0x04040002, "Renderer_GUI_Area_Invalid"},
        {0x04040003, "Unknown Renderer Error"},
        {0x02010001, "Unknown Renderer Error"},
        {0x04030000, "Unknown Renderer Error"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(RendererErrorName(c.code), c.name) << std::hex << c.code;
    }
}

// The printf conversions of a format, in order ("%%" is not one). Returns
// nothing for a format printf could not use.
std::optional<std::vector<std::string>> Conversions(const char* format) {
    std::vector<std::string> conversions;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            continue;
        }
        // start keeps the '%', so each stored entry is the whole specification, e.g. "%-5.2ld".
        // The post-increment moves p to the character after it.
        const char* start = p++;
        // "%%" prints a percent sign. The loop's ++p then steps past its second '%'.
        if (*p == '%') {
            continue;
        }
        while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr)
            ++p;
        // The width, as digits or '*'. The precision after '.' is scanned the same way.
        while (*p == '*' || (*p >= '0' && *p <= '9'))
            ++p;
        if (*p == '.') {
            ++p;
            while (*p == '*' || (*p >= '0' && *p <= '9'))
                ++p;
        }
        // Length modifiers may repeat, so "ll" and "hh" are consumed here.
        while (*p != '\0' && std::strchr("hlLqjzt", *p) != nullptr)
            ++p;
        // A trailing '%' reaches the NUL, and an unknown letter such as in "%y" matches nothing.
        // Either way the format is unusable and nullopt makes the caller's ASSERT fail.
        if (*p == '\0' || std::strchr("diouxXeEfFgGaAcspn", *p) == nullptr) {
            return std::nullopt;
        }
        conversions.emplace_back(start, p + 1);
    }
    return conversions;
}

// True when the text is well-formed UTF-8.
bool IsValidUtf8(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        int continuation = 0;
        if (*p < 0x80) {
            continuation = 0;
        } else if ((*p & 0xE0) == 0xC0 && *p >= 0xC2) {
            continuation = 1;
        } else if ((*p & 0xF0) == 0xE0) {
            continuation = 2;
        } else if ((*p & 0xF8) == 0xF0 && *p <= 0xF4) {
            continuation = 3;
        } else {
            return false;
        }
        ++p;
        for (int i = 0; i < continuation; ++i, ++p) {
            // Each continuation byte must look like 10xxxxxx. A terminating NUL fails this test,
            // so a sequence cut short by the end returns false instead of reading past the string.
            if ((*p & 0xC0) != 0x80) {
                return false;
            }
        }
    }
    return true;
}

bool HasJapaneseCharacters(const char* text) {
    // Hiragana, katakana and CJK ideographs all start with 0xE3..0xE9 in UTF-8.
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        // Continuation bytes lie in 0x80 to 0xBF, so only a lead byte can match.
        if (*p >= 0xE3 && *p <= 0xE9) {
            return true;
        }
    }
    return false;
}

TEST(ClientErrors, JapaneseTextsTakeTheSameArgumentsAsEnglish) {
    // Every id from 5000 to 5028 must have both texts. Only the bare "%s" text (5014) may lack
    // Japanese characters.
    for (int id = 5000; id <= 5028; ++id) {
        SCOPED_TRACE(testing::Message() << "string id " << id);
        const char* english = MessageText(id, Language::English);
        const char* japanese = MessageText(id, Language::Japanese);
        ASSERT_NE(english, nullptr);
        ASSERT_NE(japanese, nullptr);
        EXPECT_TRUE(IsValidUtf8(japanese));
        if (std::strcmp(english, "%s") != 0) {
            EXPECT_TRUE(HasJapaneseCharacters(japanese)) << japanese;
        }
        const auto englishConversions = Conversions(english);
        const auto japaneseConversions = Conversions(japanese);
        ASSERT_TRUE(englishConversions.has_value());
        ASSERT_TRUE(japaneseConversions.has_value()) << japanese;
        // The conversions must match in kind and order, so the arguments FormatErrorMessage passes
        // fit either language.
        EXPECT_EQ(*japaneseConversions, *englishConversions) << japanese;
    }
}

TEST(ClientErrors, EveryTextTakesTheArgumentsItIsFormattedWith) {
    // FormatErrorMessage passes (int) to UserName_TooShort, (int, text, int) to
    // UserName_TooLong and one text to every other code; a text may leave out
    // its trailing arguments but must not ask for others.
    const std::vector<std::string> tooShort = {"%d"};
    const std::vector<std::string> tooLong = {"%d", "%s", "%d"};
    const std::vector<std::string> detailOnly = {"%s"};
    for (const ClientErrorCase& c : kClientErrors) {
        if (c.messageId == 0) {
            continue;
        }
        for (Language language : {Language::English, Language::Japanese}) {
            const auto conversions = Conversions(MessageText(c.messageId, language));
            ASSERT_TRUE(conversions.has_value());
            // Picks the argument list the formatter passes for this code.
            const std::vector<std::string>& arguments = c.code == UserName_TooShort  ? tooShort
                                                        : c.code == UserName_TooLong ? tooLong
                                                                                     : detailOnly;
            // std::equal compares only as many entries as the text has. For example, "Game failed
            // to start." has none and passes, while a lone "%d" in a detail-only text fails.
            ASSERT_LE(conversions->size(), arguments.size()) << c.name;
            EXPECT_TRUE(std::equal(conversions->begin(), conversions->end(), arguments.begin()))
                << std::hex << c.code;
        }
    }
}

TEST(ClientErrors, JapaneseMessagesAreFormatted) {
    // A null user name still yields the fixed minimum of 3. With "名前" the length printed is 2, its
    // characters rather than its 6 bytes.
    EXPECT_EQ(FormatErrorMessage(UserName_TooShort, nullptr, Language::Japanese),
              "ユーザー名は3文字以上で入力してください。");
    const std::string tooLong = FormatErrorMessage(UserName_TooLong, "名前", Language::Japanese);
    EXPECT_NE(tooLong.find("255"), std::string::npos) << tooLong;
    EXPECT_NE(tooLong.find("'名前'は2文字"), std::string::npos) << tooLong;
}

// Saves the locale variables and restores them after each test.
class UserLanguageTest : public testing::Test {
protected:
    static void Assign(const char* name, const char* value) {
        testing_support::SavedEnvironment::Assign(name, value);
    }

    testing_support::SavedEnvironment savedLcAll_{"LC_ALL"};
    testing_support::SavedEnvironment savedLcMessages_{"LC_MESSAGES"};
    testing_support::SavedEnvironment savedLang_{"LANG"};
};

// Per these cases, the first of LC_ALL, LC_MESSAGES and LANG that is set and non-empty decides,
// and later variables no longer count. Values here that begin with "ja" give Japanese whatever the
// encoding; "C", "en_US" and "de_DE" give English.
TEST_F(UserLanguageTest, FirstSetNonEmptyVariableDecides) {
    const struct {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        Language expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, Language::English},
        {nullptr, nullptr, "ja_JP.UTF-8", Language::Japanese},
        {nullptr, nullptr, "en_US.UTF-8", Language::English},
        {nullptr, "ja_JP.UTF-8", "en_US.UTF-8", Language::Japanese},
        {nullptr, "C", "ja_JP.UTF-8", Language::English},
        {"C", "ja_JP.UTF-8", "ja_JP.UTF-8", Language::English},
        {"ja_JP.eucJP", "C", "en_US", Language::Japanese},
        {"", "", "ja_JP.UTF-8", Language::Japanese},
        {"", "ja", "", Language::Japanese},
        {"", "", "", Language::English},
        {nullptr, nullptr, "de_DE.UTF-8", Language::English},
    };
    for (const auto& c : cases) {
        Assign("LC_ALL", c.lcAll);
        Assign("LC_MESSAGES", c.lcMessages);
        Assign("LANG", c.lang);
        EXPECT_EQ(UserLanguage(), c.expected)
            << (c.lcAll ? c.lcAll : "(unset)") << " / " << (c.lcMessages ? c.lcMessages : "(unset)")
            << " / " << (c.lang ? c.lang : "(unset)");
    }
}

TEST_F(UserLanguageTest, MessagesFollowTheUserLanguage) {
    Assign("LC_ALL", "ja_JP.UTF-8");
    // Without a language argument, FormatErrorMessage reads the user's language again at each
    // call, so changing LC_ALL between calls changes the text.
    EXPECT_EQ(FormatErrorMessage(Game_Start_Failed, nullptr),
              MessageText(5025, Language::Japanese));
    Assign("LC_ALL", "en_GB.UTF-8");
    EXPECT_EQ(FormatErrorMessage(Game_Start_Failed, nullptr), "Game failed to start.");
}

}  // namespace
}  // namespace hexar::Error
