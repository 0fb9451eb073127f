/*
 * Turns a command line that cannot start a session into a message, then ends the program.
 * LaunchLinkProblem checks in order that there is a link, that it parses, and that
 * LaunchUriProblem finds nothing wrong with it. EndWithLaunchLinkError prints the problem with the
 * hint, shows it in a box when a display exists, logs it and exits with the bad-link code.
 */
#include "shell/launch_link_error.h"

#include <cstdio>

#include "foundation/logging.h"
#include "foundation/printable_text.h"
#include "foundation/process_exit.h"
#include "platform/message_box.h"
#include "session/launch_uri_check.h"
#include "session/web_uri.h"
#include "shell/exit_codes.h"
#include "shell/launch_command_line.h"

namespace hexar {
namespace {

const log::Logger gLogger("Cumora.ClientApp");

}  // namespace

std::optional<std::string> LaunchLinkProblem(const std::vector<std::string>& arguments) {
    const std::optional<std::string> link = FindLaunchLink(arguments);
    if (!link) {
        // A link with a mistyped scheme is quoted, so the user sees the typo.
        for (const std::string& argument : arguments) {
            if (argument.find("://") != std::string::npos) {
                // Only the first argument containing "://" is quoted, after it passes through
                // RedactedUriText and PrintableText.
                return "Not a qorvan:// link: '" + PrintableText(RedactedUriText(argument)) + "'";
            }
        }
        return std::string("No qorvan:// link among the arguments");
    }
    std::string parseError;
    const std::optional<WebUri> uri = WebUri::TryParse(*link, &parseError);
    if (!uri) {
        return parseError;  // already printable, its token masked
    }
    if (const std::optional<std::string> problem = LaunchUriProblem(*uri)) {
        return PrintableText(*problem);
    }
    return std::nullopt;
}

std::string LaunchLinkHint() {
    return "A link looks like qorvan://<user>@<host>[:<port>]/<action>[/<game>][?<parameters>],\n"
           "with the action run (needs ?token=...), runDev, runLauncher or runMCS.\n"
           "Example: qorvan://alice@lobby.example.com/run?token=...&Game=mygame\n"
           "qorvan-client --help lists the options.";
}

void EndWithLaunchLinkError(const std::string& problem) {
    // The problem gets a full stop and a blank line before the hint, so problem strings are
    // written without a closing full stop.
    const std::string text = problem + ".\n\n" + LaunchLinkHint();
    std::fprintf(stderr, "qorvan-client: %s\n", text.c_str());
    std::fflush(stderr);
    if (platform::DisplayAvailable()) {
        // Started from a browser, the terminal is nowhere to be seen.
        platform::ShowErrorBox("QorvanClient - Launch Link", text);
    }
    LOG_FATAL(gLogger, "Cannot start: %s", problem.c_str());
    ExitAtOnce(exit_code::kBadLaunchLink);
}

}  // namespace hexar
