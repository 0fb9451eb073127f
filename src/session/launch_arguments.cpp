/*
 * Turns the developer options, and then the launch link, into LaunchSettings and session set-up.
 * ParseLaunchArguments walks the argument list. ApplyOption picks each option's action from its
 * second and third characters, ignoring case, and ValuesTaken tells how many following arguments
 * the option consumes. ApplyLaunchUri runs after every option, so the link's user name, game and
 * connection mode override what the options set. Last, either the lobby thread starts or, for a
 * direct session, the bracketed game and render addresses are formatted.
 */
#include "session/launch_arguments.h"

#include <sys/resource.h>

#include <cctype>
#include <cstdlib>

#include "foundation/debug_print.h"
#include "foundation/printable_text.h"
#include "foundation/process_exit.h"
#include "foundation/termination.h"
#include "foundation/text_format.h"
#include "session/cumora.h"
#include "session/launch_text.h"
#include "session/launch_uri_check.h"
#include "session/session_log.h"
#include "session/web_uri.h"

namespace hexar {
namespace {

constexpr const char* kLobbyDefaultPort = "24242";
constexpr const char* kLauncherDefaultPort = "16666";
constexpr uint16_t kDirectGamePort = 55000;
constexpr uint16_t kDirectRenderPort = 60000;

char LowerAt(const std::string& text, size_t index) {
    // Past the end it yields '\0', so "-d" reads its third character as '\0' and matches no
    // sub-letter.
    return index < text.size() ? char(std::tolower(static_cast<unsigned char>(text[index]))) : '\0';
}

std::string Lowered(std::string text) {
    for (char& c : text) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A port number from its text, like atoi but never undefined on overflow;
// the number is truncated to 16 bits as the peers expect.
uint16_t PortFromText(const std::string& text) {
    // Example: "70000" becomes 70000 - 65536 = 4464.
    return uint16_t(ParseIntLikeAtoi(text));
}

// The lobby address of an action: the link's host with its port, or with the
// action's default port. An IPv6 host needs its brackets back, or the port
// would read as part of the address.
std::string LobbyAddressOf(const WebUri& uri, const char* defaultPort) {
    // Example: host "::1" with no port gives "[::1]:24242", and host "lobby.test" with port "8080"
    // gives "lobby.test:8080".
    const std::string host =
        uri.host.find(':') != std::string::npos ? "[" + uri.host + "]" : uri.host;
    return host + ":" + (uri.port.empty() ? std::string(defaultPort) : uri.port);
}

// How many values follow an option.
size_t ValuesTaken(const std::string& argument) {
    const char letter = LowerAt(argument, 1);
    const char sub = LowerAt(argument, 2);
    // 'c' takes a value because it falls through to the handling of 'd'. Example: "-tr" takes 3,
    // "-tg" takes 2, and "-t" or "-tx" takes 1; "-ri" takes 1 but "-r" takes none.
    switch (letter) {
        case 'c':
        case 'd':
        case 'g':
        case 'l':
        case 'q':
        case 'u':
            return 1;
        case 'r':
            return sub == 'i' ? 1 : 0;
        case 's':
            return sub == 'a' ? 1 : 0;
        case 't':
            return sub == 'r' ? 3 : sub == 'g' ? 2 : 1;
        default:
            return 0;
    }
}

// Direct sessions connect to the given host's game and render ports, without a lobby, and
// authenticate with the client key instead of tokens.
void SetupDirectMode(Cumora& session, const std::string& host) {
    LaunchSettings& settings = session.settings;
    settings.connectionMode = ConnectionMode::Direct;
    settings.authKind = AuthKind::Unknown;
    // Tokens left by earlier settings are cleared, and lobbyAddress gets a placeholder, since no
    // lobby thread is started in this mode.
    settings.gameToken.clear();
    settings.renderToken.clear();
    settings.lobbyAddress = "<test>";
    settings.renderHost = settings.gameHost = host;
    // Without this decoder a direct session cannot go on: the error is reported and the process
    // exits with status 1.
    if (!session.GetFrameDecoder().SetDecoderByName("jpgd")) {
        session.Observer().OnError(Error::DecoderNotFound, nullptr);
        ExitAtOnce(1);
    }
}

void OpenDebugConsole(LaunchSettings& settings) {
    // A terminal is the console on Linux: debug lines go to standard output too.
    settings.debugConsole = true;
    SetDebugPrintToConsole(true);
}

// Applies the option at `index`, moving `index` past the values it takes.
void ApplyOption(Cumora& session, const std::vector<std::string>& arguments, size_t& index) {
    LaunchSettings& settings = session.settings;
    const std::string& argument = arguments[index];
    // Plain words and a lone "-" are skipped, and the loop goes on with the next argument.
    if (argument.size() < 2 || argument[0] != '-') {
        return;
    }
    const size_t count = ValuesTaken(argument);
    // Example: with three arguments, "-g" at index 2 needs index 3, so 2 + 1 >= 3 and it is
    // ignored; at index 1 its value is at index 2.
    if (index + count >= arguments.size() && count > 0) {
        LOG_WARN(SessionLogger(), "Option '%s' needs %d value(s) after it; ignored.",
                 PrintableText(argument).c_str(), int(count));
        return;
    }
    const std::string* values = arguments.data() + index + 1;
    index += count;

    const char sub = LowerAt(argument, 2);
    switch (LowerAt(argument, 1)) {
        case 'b':
            settings.focusNotifications = false;
            break;
        case 'c':
            // "-c" opens the console and then acts as "-d", so "-c name" also selects a decoder
            // and "-ci name" starts a recording.
            OpenDebugConsole(settings);
            [[fallthrough]];
        case 'd':
            // With sub-letter 'i' the value names a recording to start. Otherwise it is
            // lower-cased and selected as the decoder, so "JPGD" and "jpgd" pick the same one, and
            // an unknown name ends the process.
            if (sub == 'i') {
                session.Input().StartRecordingEvents(values[0]);
            } else if (!session.GetFrameDecoder().SetDecoderByName(Lowered(values[0]))) {
                session.Observer().OnError(Error::DecoderInvalid, values[0].c_str());
                ExitAtOnce(1);
            }
            break;
        case 'f':
            if (sub == 's') {
                // A crash ends quietly: no core file for the system's crash reporter.
                const rlimit noCore{0, 0};
                // Both the soft and the hard limit are zero, so the process cannot raise them
                // again.
                setrlimit(RLIMIT_CORE, &noCore);
            }
            break;
        case 'g':
            settings.gameId = values[0];
            break;
        case 'l':
            SetLobbyAddress(settings, values[0]);
            break;
        case 'm':
            settings.audioMuted = true;
            break;
        case 'q':
            settings.timeoutMs = ParseIntLikeAtoi(values[0]);
            break;
        case 'r':
            if (sub == 'i') {
                // Example: in "-ri 1.5d" the fourth character is 'd', so strtod reads 1.5 as the
                // replay delay; any other value is a recording to replay.
                if (LowerAt(values[0], 3) == 'd') {
                    settings.replayDelaySeconds = float(std::strtod(values[0].c_str(), nullptr));
                } else {
                    session.StartReplay(values[0]);
                }
            }
            break;
        case 's':
            if (sub == 'a') {
                settings.clientKey.Assign(values[0]);
            }
            break;
        case 't':
            // "-tr" takes the render time-out, the game time-out and the user name, in that order;
            // "-tg" drops the render one; any other "-t" takes only the user name.
            if (sub == 'r') {
                session.Render().Timer().SetTimeoutSeconds(std::strtod(values[0].c_str(), nullptr));
                session.Game().Timer().SetTimeoutSeconds(std::strtod(values[1].c_str(), nullptr));
                settings.userName = values[2];
            } else if (sub == 'g') {
                session.Game().Timer().SetTimeoutSeconds(std::strtod(values[0].c_str(), nullptr));
                settings.userName = values[1];
            } else {
                settings.userName = values[0];
            }
            break;
        case 'u':
            settings.userName = values[0];
            break;
        case 'z':
            settings.developerShortcuts = true;
            break;
        default:
            break;
    }
}

}  // namespace

void ParseLaunchArguments(Cumora& session, const std::vector<std::string>& arguments,
                          const WebUri& uri) {
    LaunchSettings& settings = session.settings;
    // Both ports start at 65535; of the link's actions, only runMCS replaces them.
    settings.gamePort = 65535;
    settings.renderPort = 65535;

    DebugPrint("%d arguments\n", int(arguments.size()));
    for (size_t i = 0; i < arguments.size(); ++i) {
        DebugPrint("arg[%d] '%s'\n", int(i), PrintableText(RedactedArgument(arguments, i)).c_str());
        // i is passed by reference, so the values an option consumes are never parsed as options
        // themselves.
        ApplyOption(session, arguments, i);
    }

    ApplyLaunchUri(session, uri);

    if (settings.connectionMode != ConnectionMode::Direct) {
        session.Lobby().StartThread();
    } else {
        settings.gameAddress =
            FormatString("[%s]:%d", settings.gameHost.c_str(), int(settings.gamePort));
        settings.renderAddress =
            FormatString("[%s]:%d", settings.renderHost.c_str(), int(settings.renderPort));
    }
}

void ApplyLaunchUri(Cumora& session, const WebUri& uri) {
    LaunchSettings& settings = session.settings;
    // Fatal messages quote the link without its token.
    if (const std::optional<std::string> problem = LaunchUriProblem(uri)) {
        // The check runs before any field is written, so a rejected link ends the program with the
        // settings as the options left them.
        CloudTerminate("%s", problem->c_str());
    }
    // The link's user info replaces any name set by -u or -t, even when it is empty.
    settings.userName = uri.userInfo;

    std::map<std::string, std::string> query = uri.query;
    // A two-segment path such as "/run/g7" sets Game from its second segment, overriding any Game
    // query value.
    if (uri.path.size() == 2) {
        query["Game"] = uri.path[1];
    }
    auto parameter = [&query](const char* key) -> std::string {
        const auto found = query.find(key);
        return found == query.end() ? std::string() : found->second;
    };

    const std::string& action = uri.path[0];
    if (action == "run") {
        SetLobbyAddress(settings, LobbyAddressOf(uri, kLobbyDefaultPort));
        settings.gameId = parameter("Game");
        // SetLobbyAddress picks Launcher for port 16666, but run and runDev set Lobby again right
        // after it, whatever the port.
        settings.connectionMode = ConnectionMode::Lobby;
        settings.authKind = AuthKind::Live;
        settings.token = parameter("token");
    } else if (action == "runMCS") {
        settings.gameId = parameter("Game");
        SetupDirectMode(session, uri.host);
        // An empty link port falls back to 55000, while a VideoPort key that is present is parsed
        // even when its value is empty.
        settings.gamePort = uri.port.empty() ? kDirectGamePort : PortFromText(uri.port);
        settings.renderPort = query.find("VideoPort") == query.end()
                                  ? kDirectRenderPort
                                  : PortFromText(parameter("VideoPort"));
    } else if (action == "runDev") {
        SetLobbyAddress(settings, LobbyAddressOf(uri, kLobbyDefaultPort));
        settings.gameId = parameter("Game");
        settings.connectionMode = ConnectionMode::Lobby;
        settings.authKind = AuthKind::Developer;
    } else {  // runLauncher, the one action left
        SetLobbyAddress(settings, LobbyAddressOf(uri, kLauncherDefaultPort));
        settings.gameId = parameter("Game");
        settings.connectionMode = ConnectionMode::Launcher;
        settings.authKind = AuthKind::Unknown;
    }
}

}  // namespace hexar
