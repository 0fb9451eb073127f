#include "shell/client_startup.h"

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/crash_report.h"
#include "foundation/logging.h"
#include "foundation/logging_setup.h"
#include "foundation/termination.h"
#include "foundation/thread_name.h"
#include "session/web_uri.h"
#include "shell/client_factory.h"
#include "shell/console_session.h"
#include "shell/launch_command_line.h"
#include "shell/terminal_prompt.h"
#include "shell/terminate_hook.h"

namespace hexar {
namespace {

const log::Logger gLogger("Cumora.ClientApp");

bool HasArgument(const std::vector<std::string>& arguments, const char* wanted) {
    for (const std::string& argument : arguments) {
        if (argument == wanted) {
            return true;
        }
    }
    return false;
}

}  // namespace

int RunClient(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);

    // Users expect these to answer before anything else happens.
    if (HasArgument(arguments, "--help")) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (HasArgument(arguments, "--version")) {
        std::printf("qorvan-client %s\n", QORVAN_VERSION);
        return 0;
    }

    // Log lines show threads by name; this one keeps the process's name.
    SetThreadName("qorvan-client");
    InstallTerminateHook();
    InstallCrashHandler();
    LoggingConfig logging;
    logging.appName = "Client";
    logging.fileLoggingEnabled = true;
    SetupLogging(logging);
    LOG_INFO(gLogger, "QorvanClient %s starting", QORVAN_VERSION);

    const std::optional<std::string> link = FindLaunchLink(arguments);
    if (!link) {
        CloudTerminate("missing uri");
    }
    const WebUri uri(*link);

    ClientFactory factory;
    ConsoleSession session(factory);
    session.ParseArguments(arguments, uri);

    // Direct and launcher sessions authenticate with a user name and the
    // client password; ask for what the link and options did not give.
    const std::string action = uri.path.empty() ? std::string() : uri.path[0];
    if (action == "runMCS" || action == "runLauncher") {
        if (session.userName.empty() &&
            !PromptOnTerminal("Enter Username", session.userName, false)) {
            CloudExit("Cancel by user");
        }
        if (!session.clientKey.IsComplete()) {
            std::string password(session.clientKey.View());
            if (!PromptOnTerminal("Enter client password", password, true)) {
                CloudExit("Cancel by user");
            }
            session.clientKey.Assign(password);
        }
    }

    const std::string title = MakeWindowTitle(uri, session.userName, session.gameId);
    std::printf("%s\n%s", title.c_str(), session.Describe().c_str());
    std::printf("Display: %s\n", WantsWindowed(arguments) ? "window" : "full screen");
    std::fflush(stdout);

    // The audio output starts before the network, as the window does it.
    if (IAudioStream* audio = session.GetAudioStream()) {
        audio->SetMuted(session.audioMuted);
        audio->Start();
    }
    if (!session.InitializeNetworking()) {
        session.OnError(Error::InitNetwork_Failed, nullptr);
        return 0;
    }
    session.ConnectToLobby();
    session.Run();
    return 0;
}

}  // namespace hexar
