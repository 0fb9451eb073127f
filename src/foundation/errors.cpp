/*
 * Turns client error codes into names and user messages in English or Japanese. FindEntry indexes
 * the kClientErrors table by code, and ErrorName and ErrorMessageId read the entry it finds.
 * MessageText turns a string id into an index into two parallel string tables. FormatErrorMessage
 * chains these three and fills the chosen format with arguments that depend on the code, passing
 * outside detail through PrintableText first. When no language is given, UserLanguage picks one
 * from the locale variables on each call.
 */
#include "foundation/errors.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "foundation/printable_text.h"
#include "foundation/text_format.h"

namespace hexar::Error {
namespace {

// Rows are found by code through FindEntry, so they need not follow code or id order:
// Lobby_MaxUsers, with id 5027, sits before the renderer rows at 5016.
struct ClientErrorEntry {
    Client code;
    const char* name;  // null: the code has no name text
    int messageId;     // 0: no message
};

constexpr ClientErrorEntry kClientErrors[] = {
    {NoError, "NoError", 0},
    {UserName_TooShort, "UserName_TooShort", 5000},
    {UserName_TooLong, "UserName_TooLong", 5001},
    {Invalid_Password, "Invalid_Password", 5002},
    {Requirement_CPU_SSE42, "Requirement_CPU_SSE42", 5003},
    {DecoderNotFound, "DecoderNotFound", 5004},
    {DecoderInvalid, "DecoderInvalid", 5005},
    {ReplayFile_Loading, "ReplayFile_Loading", 5006},
    {Invalid_Address, "Invalid_Address", 5007},
    {InitAudio_Failed, "InitAudio_Failed", 5008},
    {InitNetwork_Failed, "InitNetwork_Failed", 5009},
    {Lobby_Connection_Timeout, "Lobby_Connection_Timeout", 5010},
    {Lobby_Connection_Failed, "Lobby_Connection_Failed", 5011},
    {Lobby_Connection_Lost, "Lobby_Connection_Lost", 5012},
    {Lobby_Connection_Termination, "Lobby_Connection_Termination", 5013},
    {Lobby_Reported, "Lobby_Reported", 5014},
    {JSON, "JSON", 5015},
    {Lobby_MaxUsers, nullptr, 5027},
    {Lobby_AlreadyLoggedIn, nullptr, 5028},
    {Renderer_Connection_Timeout, "Renderer_Connection_Timeout", 5016},
    {Renderer_Connection_Failed, "Renderer_Connection_Failed", 5017},
    {Renderer_Connection_Lost, "Renderer_Connection_Lost", 5018},
    {Renderer_Connection_Termination, "Renderer_Connection_Termination", 5019},
    {BadData_Video, "BadData_Video", 5020},
    {Game_Connection_Timeout, "Game_Connection_Timeout", 5021},
    {Game_Connection_Failed, "Game_Connection_Failed", 5022},
    {Game_Connection_Lost, "Game_Connection_Lost", 5023},
    {Game_Connection_Termination, "Game_Connection_Termination", 5024},
    {Game_Start_Failed, "Game_Start_Failed", 5025},
    {BadData_Audio, "BadData_Audio", 5026},
};

// Ids 5000 to 5028 map to indexes 0 to 28, so 5027 gives index 27, "Max number of users reached".
// A new message must sit at the index its id implies in both tables.
constexpr int kFirstMessageId = 5000;

// String table, indexed by id - kFirstMessageId. Both languages carry the same
// printf conversions in the same order, since they are formatted with the same
// arguments.
constexpr const char* kEnglishMessages[] = {
    "Username must be at least %d characters long.",
    "Username must not exceed %d characters ('%s' takes %d).",
    "Invalid password format",
    "CPU requires CPU doesn't support SSE 4.2 instructions.SSE 4.2 support.",
    "Can't find a valid decoder for test mode.",
    "Invalid decoder specified:\n\n'%s' is not a supported decoder.",
    "Error loading input replay file: '%s'.",
    "Invalid network address: '%s'.",
    "Failed to initialize audio layer.",
    "Failed to initialize network layer.",
    "Connection to Lobby timed out before it could be established.",
    "Failed to connect to Lobby.",
    "Connection to Lobby was lost.",
    "Lobby connection closed by remote server.",
    "%s",
    "Invalid data received from Lobby.",
    "Connection to Renderer timed out before it could be established.",
    "Failed to connect to Renderer.",
    "Connection to Renderer was lost.",
    "Renderer connection closed by remote server.",
    "Invalid data received from Renderer.",
    "Connection to Game server timed out before it could be established.",
    "Failed to connect to Game server.",
    "Connection to Game server was lost.",
    "Game server connection closed by remote server.",
    "Game failed to start.",
    "Invalid data received from Game server.",
    "Max number of users reached",
    "The user login is already in",
};

constexpr const char* kJapaneseMessages[] = {
    "ユーザー名は%d文字以上で入力してください。",
    "ユーザー名は%d文字以内で入力してください（'%s'は%d文字です）。",
    "パスワードの形式が正しくありません。",
    "お使いのCPUはSSE 4.2命令に対応していません。SSE 4.2に対応したCPUが必要です。",
    "テストモードで使用できるデコーダーが見つかりません。",
    "無効なデコーダーが指定されました:\n\n'%s'はサポートされていないデコーダーです。",
    "入力リプレイファイルの読み込み中にエラーが発生しました: '%s'",
    "無効なネットワークアドレスです: '%s'",
    "オーディオの初期化に失敗しました。",
    "ネットワークの初期化に失敗しました。",
    "ロビーへの接続が確立される前にタイムアウトしました。",
    "ロビーに接続できませんでした。",
    "ロビーとの接続が切断されました。",
    "ロビーとの接続がリモートサーバーによって閉じられました。",
    "%s",
    "ロビーから無効なデータを受信しました。",
    "レンダラーへの接続が確立される前にタイムアウトしました。",
    "レンダラーに接続できませんでした。",
    "レンダラーとの接続が切断されました。",
    "レンダラーとの接続がリモートサーバーによって閉じられました。",
    "レンダラーから無効なデータを受信しました。",
    "ゲームサーバーへの接続が確立される前にタイムアウトしました。",
    "ゲームサーバーに接続できませんでした。",
    "ゲームサーバーとの接続が切断されました。",
    "ゲームサーバーとの接続がリモートサーバーによって閉じられました。",
    "ゲームの起動に失敗しました。",
    "ゲームサーバーから無効なデータを受信しました。",
    "ユーザー数が上限に達しました。",
    "このユーザーは既にログインしています。",
};

// There are 29 entries. The assertion compares the byte sizes of two pointer arrays, so it checks
// that both tables hold the same count.
constexpr int kMessageCount = int(sizeof(kEnglishMessages) / sizeof(kEnglishMessages[0]));
static_assert(sizeof(kJapaneseMessages) == sizeof(kEnglishMessages),
              "every message needs a Japanese text");

// Returns null for any code not in the table. If two rows shared a code, emplace would keep the
// first.
const ClientErrorEntry* FindEntry(Client code) {
    // Built once, on first use; the initialisation of a function-local static is thread-safe.
    static const std::unordered_map<uint32_t, const ClientErrorEntry*> byCode = [] {
        std::unordered_map<uint32_t, const ClientErrorEntry*> map;
        for (const ClientErrorEntry& entry : kClientErrors) {
            map.emplace(uint32_t(entry.code), &entry);
        }
        return map;
    }();
    const auto found = byCode.find(uint32_t(code));
    return found == byCode.end() ? nullptr : found->second;
}

// Length in characters (code points) of UTF-8 text: every byte that does not
// continue a multi-byte sequence starts a character.
int CharacterCount(const char* text) {
    // For example "né" is the bytes 6E C3 A9; 0xA9 & 0xC0 is 0x80, so only two bytes start
    // characters and the result is 2. Bytes are not validated, so malformed text still gets a
    // count.
    int count = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

}  // namespace

// The first non-empty variable decides alone: LC_ALL=C with LANG=ja_JP.UTF-8 gives English. Only
// two bytes are compared, so any value starting with "ja" means Japanese.
Language UserLanguage() {
    // The POSIX precedence of the locale variables for messages.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0') {
            return std::strncmp(value, "ja", 2) == 0 ? Language::Japanese : Language::English;
        }
    }
    return Language::English;
}

const char* ErrorName(Client code) {
    const ClientErrorEntry* entry = FindEntry(code);
    if (entry == nullptr || entry->name == nullptr) {
        return "Unknown Client error.";
    }
    return entry->name;
}

// NoError also has id 0, so it behaves like an unknown code; MessageText maps 0 to index -5000 and
// returns null.
int ErrorMessageId(Client code) {
    const ClientErrorEntry* entry = FindEntry(code);
    return entry == nullptr ? 0 : entry->messageId;
}

const char* MessageText(int messageId, Language language) {
    const int index = messageId - kFirstMessageId;
    if (index < 0 || index >= kMessageCount) {
        return nullptr;
    }
    return language == Language::Japanese ? kJapaneseMessages[index] : kEnglishMessages[index];
}

// Returns an empty string when the code has no message, as for NoError or an unknown code.
std::string FormatErrorMessage(Client code, const char* detail, Language language) {
    // The format always comes from our own string table; outside text (the
    // detail, e.g. the lobby's own message) is only ever an argument, and goes
    // in printable: the message reaches the log, the terminal and message boxes.
    const char* format = MessageText(ErrorMessageId(code), language);
    if (format == nullptr) {
        return {};
    }
    // A null detail becomes empty text, so the formats always get a valid string.
    const char* raw = detail != nullptr ? detail : "";
    const std::string text = PrintableText(raw);
    // Each case passes the arguments its format's conversions expect, in order. The too-short
    // message takes only the minimum length, and the too-long one takes the maximum, the printable
    // name and its length. Every other message takes the printable detail alone.
    switch (code) {
        case UserName_TooShort:
            return hexar::FormatString(format, kMinUserNameLength);
        case UserName_TooLong:
            // The count comes from the raw detail, not the printable copy, so escaped control
            // characters do not change the number of characters reported.
            return hexar::FormatString(format, kMaxUserNameLength, text.c_str(),
                                       CharacterCount(raw));
        default:
            return hexar::FormatString(format, text.c_str());
    }
}

// Reads the environment on each call, so a changed LANG applies from the next message on.
std::string FormatErrorMessage(Client code, const char* detail) {
    return FormatErrorMessage(code, detail, UserLanguage());
}

// Codes are matched literally rather than through a table; 0x04030003 gives an empty name, not the
// unknown-code text.
const char* RendererErrorName(uint32_t code) {
    switch (code) {
        case 0x00000000:
            return "NoError";
        case 0x04030001:
            return "Command Server failed to listen on port";
        case 0x04030002:
            return "Failed to authenticate UserCloudId : access denied";
        case 0x04030003:
            return "";
        case 0x04040001:
            return "Renderer_Color_Format_Invalid";
        case 0x04040002:
            return "Renderer_GUI_Area_Invalid";
        default:
            return "Unknown Renderer Error";
    }
}

}  // namespace hexar::Error
