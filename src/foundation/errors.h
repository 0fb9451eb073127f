#pragma once

#include <cstdint>
#include <string>

// Error codes the client reports to the user: 0xDDGGNNNN with DD the domain
// (0x02 client, 0x04 rendering and server), GG the group, NNNN the number.

namespace hexar::Error {

enum Client : uint32_t {
    NoError = 0x00000000,
    // 0x0201 user entry
    UserName_TooShort = 0x02010001,
    UserName_TooLong = 0x02010002,
    Invalid_Password = 0x02010003,
    // 0x0202 local start-up and environment
    Requirement_CPU_SSE42 = 0x02020001,
    DecoderNotFound = 0x02020002,
    DecoderInvalid = 0x02020003,
    ReplayFile_Loading = 0x02020004,
    Invalid_Address = 0x02020005,
    InitAudio_Failed = 0x02020006,
    InitNetwork_Failed = 0x02020007,
    // 0x0203 lobby
    Lobby_Connection_Timeout = 0x02030001,
    Lobby_Connection_Failed = 0x02030002,
    Lobby_Connection_Lost = 0x02030003,
    Lobby_Connection_Termination = 0x02030004,
    Lobby_Reported = 0x02030005,
    JSON = 0x02030006,
    Lobby_MaxUsers = 0x02030007,
    Lobby_AlreadyLoggedIn = 0x02030008,
    // 0x0204 render connection
    Renderer_Connection_Timeout = 0x02040001,
    Renderer_Connection_Failed = 0x02040002,
    Renderer_Connection_Lost = 0x02040003,
    Renderer_Connection_Termination = 0x02040004,
    BadData_Video = 0x02040005,
    // 0x0205 game connection
    Game_Connection_Timeout = 0x02050001,
    Game_Connection_Failed = 0x02050002,
    Game_Connection_Lost = 0x02050003,
    Game_Connection_Termination = 0x02050004,
    Game_Start_Failed = 0x02050005,
    BadData_Audio = 0x02050006,
};

// User-name limits used by the messages of UserName_TooShort and _TooLong.
constexpr int kMinUserNameLength = 3;
constexpr int kMaxUserNameLength = 255;

enum class Language { English, Japanese };

// Japanese when LC_ALL, else LC_MESSAGES, else LANG starts with "ja".
Language UserLanguage();

// The symbolic name, or "Unknown Client error." (also for Lobby_MaxUsers and
// Lobby_AlreadyLoggedIn, which have no name text).
const char* ErrorName(Client code);

// The string id of the code's message, or 0 when it has none.
int ErrorMessageId(Client code);

// The message text of a string id in a language, or null for an unknown id.
const char* MessageText(int messageId, Language language);

// The user message of a code, formatted with its arguments; `detail` may be null.
// The detail goes in as PrintableText: control characters written visibly,
// malformed UTF-8 as U+FFFD.
std::string FormatErrorMessage(Client code, const char* detail, Language language);
std::string FormatErrorMessage(Client code, const char* detail);

// Names of the rendering and server codes, or "Unknown Renderer Error".
const char* RendererErrorName(uint32_t code);

}  // namespace hexar::Error
