#include "shell/client_startup.h"

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/crash_report.h"
#include "foundation/logging.h"
#include "foundation/logging_setup.h"
#include "foundation/printable_text.h"
#include "foundation/process_exit.h"
#include "foundation/termination.h"
#include "foundation/thread_name.h"
#include "platform/message_box.h"
#include "render/rendering_manager.h"
#include "session/launch_arguments.h"
#include "session/web_uri.h"
#include "shell/client_factory.h"
#include "shell/console_session.h"
#include "shell/dialogs.h"
#include "shell/exit_codes.h"
#include "shell/launch_argument_store.h"
#include "shell/launch_command_line.h"
#include "shell/launch_link_error.h"
#include "shell/main_window.h"
#include "shell/self_update.h"
#include "shell/terminate_hook.h"
#include "shell/update_ui.h"
#include "video/frame_decoder.h"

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

// The update check's progress dialog and error box, as windows of their own
// (the main window does not exist yet), or the terminal without a display.
class DialogUpdateUi final : public IUpdateUi {
public:
    void ShowProgress() override {
        if (platform::DisplayAvailable()) {
            dialog_.Create();
        }
    }
    void HideProgress() override { dialog_.DestroyWindow(); }
    void ShowError(const std::string& caption, const std::string& text) override {
        if (!platform::ShowErrorBox(caption.c_str(), text)) {
            std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        }
    }

private:
    UpdateDialog dialog_;
};

// Direct and launcher sessions authenticate with a user name and the client
// password; asks for what the link and the options did not give.
void AskForCredentials(Cumora& session) {
    if (session.settings.userName.empty() &&
        !PromptUser("Enter Username", session.settings.userName, false)) {
        CloudExit("Cancel by user");
    }
    if (!session.settings.clientKey.IsComplete()) {
        std::string password(session.settings.clientKey.View());
        if (!PromptUser("Enter client password", password, true)) {
            CloudExit("Cancel by user");
        }
        session.settings.clientKey.Assign(password);
    }
}

// What the session received and showed, for the terminal the program was
// started from.
void PrintSessionFigures(const WindowClient& client) {
    if (const RenderingManager* renderer = client.GetRenderer()) {
        std::printf("Video frames shown: %llu\n",
                    static_cast<unsigned long long>(renderer->VideoFramesShown()));
        std::printf(
            "Video pipeline: %s\n",
            VideoPipelineSummary(client.Session().GetFrameDecoder().GetPipelineCounts()).c_str());
        const ViewportInfo viewport = renderer->GetViewport();
        std::printf("Frame size: %ux%u\n", unsigned(viewport.renderedWidth),
                    unsigned(viewport.renderedHeight));
        const WindowClient::AudioQueueFigures& audio = client.AudioQueue();
        if (audio.samples > 0) {
            std::printf("Audio queue: mean %.1f ms, min %.1f ms, max %.1f ms, %u underruns\n",
                        audio.sum / double(audio.samples) * 1e3, audio.min * 1e3, audio.max * 1e3,
                        audio.underrunsAtLast - audio.underrunsAtFirst);
        }
        // The statistics overlay's lines as they stood at the end.
        for (const std::string& line : StatisticsLines(renderer->CollectStatistics())) {
            std::printf("Statistics: %s\n", line.c_str());
        }
    }
    std::fflush(stdout);
}

// The session without a window: events and errors in the terminal.
int RunConsoleSession(const std::vector<std::string>& arguments, const WebUri& uri,
                      bool skipUpdate) {
    if (!skipUpdate) {
        DialogUpdateUi ui;
        std::vector<std::string> updateArguments = arguments;
        if (PerformUpdate(updateArguments, ui)) {
            return 0;
        }
    }
    ClientFactory factory;
    ConsoleSession console(factory);
    Cumora& session = console.Session();
    ParseLaunchArguments(session, arguments, uri);
    const std::string action = uri.path.empty() ? std::string() : uri.path[0];
    if (action == "runMCS" || action == "runLauncher") {
        AskForCredentials(session);
    }

    const std::string title =
        MakeWindowTitle(uri, session.settings.userName, session.settings.gameId);
    std::printf("%s\n%s", PrintableText(title).c_str(), console.Describe().c_str());
    std::printf("Display: none (no window without a display)\n");
    std::fflush(stdout);

    // The audio output starts before the network, as the window does it.
    if (IAudioStream* audio = session.GetAudioStream()) {
        audio->SetMuted(session.settings.audioMuted);
        audio->Start();
    }
    if (!session.InitializeNetworking()) {
        console.OnError(Error::InitNetwork_Failed, nullptr);
        return exit_code::kStartFailed;
    }
    session.ConnectToLobby();
    console.Run();
    // An event may end the loop while its thread is still reporting the
    // error that came with it (a game that failed to start is announced as
    // stopped, then reported): the connections' and the lobby's calls end
    // first, so the exit code sees the error.
    session.ShutdownNetworking();
    return console.ErrorReported() ? exit_code::kSessionError : exit_code::kSuccess;
}

}  // namespace

int RunClient(int argc, char** argv) {
    const std::vector<std::string> commandLine(argv + (argc > 0 ? 1 : 0), argv + argc);

    // Users expect these to answer before anything else happens.
    if (HasArgument(commandLine, "--help") || HasArgument(commandLine, "-h")) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (HasArgument(commandLine, "--version")) {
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

    // The command line's arguments, or after a self-update the saved ones.
    const std::vector<std::string> arguments =
        TakeLaunchArguments(commandLine, LaunchArgumentStore::Instance());
    // A typo in the link is the user's to fix, not a crash.
    if (const std::optional<std::string> problem = LaunchLinkProblem(arguments)) {
        EndWithLaunchLinkError(*problem);
    }
    const WebUri uri(*FindLaunchLink(arguments));
    const std::string action = uri.path.empty() ? std::string() : uri.path[0];
    const bool runMCS = action == "runMCS";
    const bool runLauncher = action == "runLauncher";
    const bool skipUpdate = runMCS || runLauncher || HasArgument(arguments, "-sk");

    // Without a display the session runs in the terminal.
    if (!platform::DisplayAvailable()) {
        return RunConsoleSession(arguments, uri, skipUpdate);
    }

    if (!skipUpdate) {
        DialogUpdateUi ui;
        std::vector<std::string> updateArguments = arguments;
        if (PerformUpdate(updateArguments, ui)) {
            return 0;
        }
    }

    ClientFactory factory;
    MainWindow window(factory);
    WindowClient& client = window.Client();
    Cumora& session = client.Session();
    ParseLaunchArguments(session, arguments, uri);
    if (runMCS || runLauncher) {
        AskForCredentials(session);
    }
    if (!window.Create()) {
        LOG_ERROR(gLogger, "The window could not be set up; ending.");
        return 1;
    }
    window.SetTitle(MakeWindowTitle(uri, session.settings.userName, session.settings.gameId));
    window.SetFullscreen(!WantsWindowed(arguments));
    window.ShowWindow();
    window.RunMessageLoop();
    if (client.OpenBoxes() > 0) {
        // A box on another thread would keep the process alive after its
        // window closed, with nothing left on screen to answer it.
        LOG_WARN(gLogger, "The window closed with a message box open; ending.");
        ExitAtOnce(client.ErrorReported() ? exit_code::kSessionError : exit_code::kSuccess);
    }
    // The socket thread writes the figures while it delivers callbacks; they
    // end first, so the figures read next are final.
    session.ShutdownNetworking();
    PrintSessionFigures(client);
    return client.ErrorReported() ? exit_code::kSessionError : exit_code::kSuccess;
}

}  // namespace hexar
