/*
 * Pure helpers over the argument list and a parsed link. They find the link, choose window or full
 * screen, build the window title and give the help text.
 */
#include "shell/launch_command_line.h"

#include <algorithm>

#include "session/web_uri.h"

namespace hexar {

std::optional<std::string> FindLaunchLink(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        // rfind from position 0 matches only at the start, so this is a prefix test. An argument
        // that holds the scheme further in is not taken, and the first match wins when several are
        // given.
        if (argument.rfind("qorvan://", 0) == 0) {
            return argument;
        }
    }
    return std::nullopt;
}

bool WantsWindowed(const std::vector<std::string>& arguments) {
    const auto given = [&arguments](const char* flag) {
        return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
    };
    // Both flags are matched as whole arguments anywhere in the list. ["-w"] gives true, while
    // ["-w", "-f"] and [] give false.
    return given("-w") && !given("-f");
}

std::string MakeWindowTitle(const WebUri& uri, const std::string& userName,
                            const std::string& gameId) {
    // The second path element is used. A link with fewer than two elements gets no suffix.
    std::string segment = uri.path.size() >= 2 ? uri.path[1] : std::string();
    // For example, "runDev" becomes "Dev" and "run" becomes empty, which drops the suffix. A
    // segment that does not start with run is kept whole.
    if (segment.rfind("run", 0) == 0) {
        segment.erase(0, 3);
    }
    const std::string suffix = segment.empty() ? std::string() : " [" + segment + "]";
    // For user u, game g and segment runMCS, the title ends in "u@g [MCS]".
    return "QorvanClient - " + userName + "@" + gameId + suffix;
}

std::string UsageText() {
    return R"(Usage: qorvan-client [options] qorvan://<user>@<host>[:<port>]/<action>[/<game>][?<parameters>]

Streams a game from the Qorvan service. Normally started by your browser when
you follow a qorvan:// link.

Actions:
  run          start a game through the lobby (needs ?token=...)
  runDev       start a game through the lobby with developer authentication
  runLauncher  start a game through the local launcher (default port 16666)
  runMCS       connect directly to a game server (port, default 55000) and a
               render server (?VideoPort=..., default 60000)

Options:
  -w            start in a window (unless -f is also given)
  -f            start full screen
  -sk           skip the update check
  -u <name>     user name (the link's user name takes precedence)
  -sa <key>     client password for direct and launcher sessions
  -d <decoder>  video decoder: h264, mfx, jpgd, stbi, fake
  -di <file>    record input events to <file>
  -ri <file>    replay input events from <file>; -ri <seconds>d sets the delay
  -g <game>     game id
  -l <address>  lobby address host:port
  -q <ms>       end the session after <ms> milliseconds
  -tr <render s> <game s> <name>, -tg <game s> <name>
                connection time-outs in seconds, and the user name
  -m            mute audio
  -b            send no focus notifications to the game
  -c            also print debug output on standard output
  -fs           do not leave a core file after a crash
  -z            enable developer shortcuts
  -h, --help    show this text
  --version     show the version

Exit codes:
  0    the game ended, you quit, or the session time-out (-q) passed
  1    no session could start (no window or OpenGL 3.3, no audio or network
       layer, an unknown decoder)
  2    the processor lacks SSE 4.2
  3    the session ended because of an error (shown in the window or printed)
  255  no launch link, or one no session can start from

Logs and crash reports: $XDG_STATE_HOME/qorvan-client (~/.local/state/qorvan-client).
)";
}

}  // namespace hexar
