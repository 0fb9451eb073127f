/*
 * Checks a parsed launch link and returns the first problem found, as a fatal-log message, or
 * nullopt. The checks run in order: scheme, host, path shape, then the needs of the action. Each
 * message shows the link only through RedactedUriText, so the token never reaches the log.
 */
#include "session/launch_uri_check.h"

#include "foundation/text_format.h"

namespace hexar {

std::optional<std::string> LaunchUriProblem(const WebUri& uri) {
    const std::string shown = RedactedUriText(uri.text);
    if (uri.scheme != "qorvan") {
        return FormatString("Unknown schema '%s' for url '%s'", uri.scheme.c_str(), shown.c_str());
    }
    if (uri.host.empty()) {
        return FormatString("Missing host in url '%s'", shown.c_str());
    }
    // One segment, or two when the second names the game and the query does not.
    const bool gameInPath = uri.path.size() == 2 && uri.query.find("Game") == uri.query.end();
    // An empty path fails here, so path[0] below is always present. For example, path {"run", "G"}
    // with no "Game" query passes, but path {"run", "G"} with a "Game" query fails.
    if (uri.path.size() != 1 && !gameInPath) {
        return FormatString("Missing action in url '%s'", shown.c_str());
    }
    const std::string& action = uri.path[0];
    // Only "run" needs a user name and a token query parameter. The other three actions accepted
    // here need nothing more.
    if (action == "run") {
        if (uri.userInfo.empty()) {
            return FormatString("Missing username in url '%s'", shown.c_str());
        }
        if (uri.query.find("token") == uri.query.end()) {
            return FormatString("Missing parameter token in url '%s'", shown.c_str());
        }
    } else if (action != "runMCS" && action != "runDev" && action != "runLauncher") {
        return FormatString("Missing or wrong action from url '%s'", shown.c_str());
    }
    return std::nullopt;
}

}  // namespace hexar
