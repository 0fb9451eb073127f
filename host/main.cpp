// qorvan-host: the reference streaming host for development and tests.

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/logging.h"
#include "foundation/logging_setup.h"
#include "foundation/thread_name.h"
#include "foundation/version.h"
#include "host/host_options.h"
#include "host/launcher_server.h"
#include "host/lobby_server.h"
#include "host/rpc_answers.h"
#include "host/streaming_servers.h"
#include "host/test_certificates.h"
#include "host/x11_screen_capture.h"
#include "protocol/simple_auth.h"

namespace qorvan::host {
namespace {

// Every line this file logs carries the logger name "Host.Main".
hexar::log::Logger logger("Host.Main");

// The lobby's certificate and key: the given ones, or the test pair in the
// state directory (made on first start).
bool LobbyCertificate(const HostOptions& options, const std::string& stateDirectory,
                      LobbyServerSettings* settings) {
    // A certificate given on the command line is used as is, together with whatever key file came
    // with it, and no test pair is made or checked then.
    if (!options.certificateFile.empty()) {
        settings->certificateFile = options.certificateFile;
        settings->keyFile = options.certificateKeyFile;
        LOG_INFO(logger, "Lobby certificate: %s", options.certificateFile.c_str());
        return true;
    }
    // An empty state directory leaves nowhere to keep the test pair, so the lobby cannot start and
    // the host exits with 1.
    if (stateDirectory.empty()) {
        LOG_ERROR(logger, "Neither XDG_STATE_HOME nor HOME is set: give --state-dir or --cert.");
        return false;
    }
    TestCertificateFiles files;
    std::string error;
    // Only Failed stops the host; the other three outcomes differ only in what is logged, and all
    // of them leave the paths of the pair in `files`.
    switch (EnsureTestCertificates(stateDirectory, &files, &error)) {
        case CertificateResult::Failed:
            LOG_ERROR(logger, "Cannot prepare the lobby's test certificate in '%s': %s",
                      stateDirectory.c_str(), error.c_str());
            return false;
        case CertificateResult::CreatedAll:
            LOG_INFO(logger,
                     "Created a test CA and a lobby certificate for localhost, 127.0.0.1 "
                     "and ::1 in '%s'.",
                     stateDirectory.c_str());
            break;
        case CertificateResult::CreatedServer:
            LOG_INFO(logger, "Created a new lobby certificate, signed by the test CA in '%s'.",
                     stateDirectory.c_str());
            break;
        case CertificateResult::Reused:
            break;
    }
    if (options.streaming.bindAddress != "127.0.0.1" && options.streaming.bindAddress != "::1") {
        LOG_WARN(logger,
                 "The generated certificate names only localhost, 127.0.0.1 and ::1: clients "
                 "that reach the lobby at %s will not trust it. Give --cert and --cert-key.",
                 options.streaming.bindAddress.c_str());
    }
    LOG_INFO(logger,
             "Lobby certificate: %s. Clients trust it through the test CA %s (client setting "
             "\"Cloud.Lobby.CaFile\").",
             files.serverCertificate.c_str(), files.caCertificate.c_str());
    // Only the paths go into the settings; the files are read later, when LobbyServer::Start loads
    // the certificate.
    settings->certificateFile = files.serverCertificate;
    settings->keyFile = files.serverKey;
    return true;
}

// Without --size an X display is streamed at the size of the captured screen
// or window (even, and within what the stream allows).
bool AdoptCaptureSize(HostOptions& options) {
    // The size is written into `options` in place, so this must run before RunHost reads the width
    // and height for the servers and the ready line.
    StreamingOptions& streaming = options.streaming;
    if (streaming.source != PictureSource::X11 || options.sizeGiven) {
        return true;
    }
    std::string error;
    int width = 0, height = 0;
    if (!X11CaptureAreaSize(streaming.x11Display, streaming.x11Window, &width, &height, &error)) {
        LOG_ERROR(logger, "Cannot capture: %s.", error.c_str());
        return false;
    }
    // Clamps first and then clears the lowest bit: a captured 1367 wide gives 1366, 5000 gives
    // 4096 and 9 gives 16; a height of 1081 gives 1080.
    const auto even = [](int value, int low, int high) {
        return uint16_t(std::clamp(value, low, high) & ~1);
    };
    streaming.width = even(width, 16, 4096);
    streaming.height = even(height, 16, 2304);
    // The warning is logged only when the clamping or rounding changed a side; an even size that
    // is within the limits passes silently.
    if (streaming.width != width || streaming.height != height) {
        LOG_WARN(logger, "Streaming %ux%u of the captured %dx%d.", unsigned(streaming.width),
                 unsigned(streaming.height), width, height);
    }
    return true;
}

int RunHost(const HostOptions& options, const std::string& stateDirectory,
            const sigset_t& stopSignals) {
    const StreamingOptions& streaming = options.streaming;
    // Both servers are built from the same streaming options and started before the responder
    // exists, so the grant closure can read their ports.
    GameServer game(streaming);
    RenderServer render(streaming);
    // On an early return the servers go out of scope in reverse order; RenderServer's destructor
    // stops it.
    if (!game.Start()) {
        LOG_ERROR(logger, "The game server did not start on [%s]:%u.",
                  streaming.bindAddress.c_str(), unsigned(streaming.gamePort));
        return 1;
    }
    if (!render.Start()) {
        LOG_ERROR(logger, "The render server did not start on [%s]:%u.",
                  streaming.bindAddress.c_str(), unsigned(streaming.renderPort));
        return 1;
    }

    // The responder runs this closure to build each grant, and every grant takes a new token from
    // both servers. The closure holds `game`, `render` and `streaming` by reference. Locals are
    // destroyed in reverse order (launcher, lobby, then responder) before the servers, so the
    // closure's users go first.
    RpcResponder responder(options.rpc, [&] {
        StartGrant grant;
        grant.game = {streaming.bindAddress, game.Port(), game.IssueToken(),
                      streaming.timeoutSeconds};
        grant.video = {streaming.bindAddress, render.Port(), render.IssueToken(),
                       streaming.timeoutSeconds};
        return grant;
    });

    std::unique_ptr<LobbyServer> lobby;
    if (options.lobbyEnabled) {
        LobbyServerSettings settings;
        settings.bindAddress = streaming.bindAddress;
        settings.port = options.lobbyPort;
        if (!LobbyCertificate(options, stateDirectory, &settings)) {
            return 1;
        }
        // With a query time-out of 10 seconds, for example, the start answer comes 15 seconds
        // late.
        if (options.faults.Has(HostFault::LobbySlow)) {
            // Past the whole time-out the client takes from the settings
            // answer, with a margin.
            settings.startAnswerDelaySeconds = options.rpc.queryTimeoutSeconds + 5.0;
        }
        if (options.faults.Has(HostFault::LobbyRedirect)) {
            const bool v6 = streaming.bindAddress.find(':') != std::string::npos;
            settings.redirectLocation =
                "https://" + (v6 ? "[" + streaming.bindAddress + "]" : streaming.bindAddress) +
                ":" + std::to_string(options.launcherPort) + "/";
        }
        lobby = std::make_unique<LobbyServer>(responder, settings);
        // The lobby takes `settings` by value; a start failure returns 1 and destroys the lobby
        // with the other locals.
        if (std::string error; !lobby->Start(&error)) {
            LOG_ERROR(logger, "Cannot start the lobby: %s.", error.c_str());
            return 1;
        }
    }
    std::unique_ptr<LauncherServer> launcher;
    if (options.launcherEnabled) {
        launcher = std::make_unique<LauncherServer>(
            responder,
            LauncherServerSettings{streaming.bindAddress, options.launcherPort, options.faults});
        if (std::string error; !launcher->Start(&error)) {
            LOG_ERROR(logger, "Cannot start the launcher link: %s.", error.c_str());
            return 1;
        }
    }

    // Each configured fault is logged with its name and summary, so a run with faults on cannot be
    // mistaken for a normal one in the log.
    for (const HostFaultName& entry : HostFaultNames()) {
        if (options.faults.Has(entry.fault)) {
            LOG_WARN(logger, "Fault on purpose: %s (%s).", std::string(entry.name).c_str(),
                     std::string(entry.summary).c_str());
        }
    }
    // The client key and the lobby token appear only through MaskSecret; a lobby or launcher that
    // is turned off is shown as "off" instead of a port.
    LOG_INFO(logger,
             "qorvan-host %s ready on %s: lobby %s, launcher link %s, game server %u, render "
             "server %u (TCP and UDP); user '%s', key '%s', lobby token '%s'; %ux%u at %d fps.",
             hexar::VersionText(hexar::RunningProductVersion()).c_str(),
             streaming.bindAddress.c_str(), lobby ? std::to_string(lobby->Port()).c_str() : "off",
             launcher ? std::to_string(launcher->Port()).c_str() : "off", unsigned(game.Port()),
             unsigned(render.Port()), streaming.user.c_str(),
             hexar::MaskSecret(streaming.clientKey).c_str(),
             hexar::MaskSecret(options.rpc.lobbyToken).c_str(), unsigned(streaming.width),
             unsigned(streaming.height), streaming.fps);

    // The stop signals are blocked in every thread, so sigwait is the only place they are taken. A
    // nonzero return is simply tried again.
    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    // Only SIGINT and SIGTERM are in the set, so any other value cannot appear here.
    LOG_INFO(logger, "Stopping on %s.", signal == SIGINT ? "SIGINT" : "SIGTERM");
    // The fronts that hand out grants stop first, then the render server, then the game server:
    // the reverse of the start order.
    if (launcher) {
        launcher->Stop();
    }
    if (lobby) {
        lobby->Stop();
    }
    render.Stop();
    game.Stop();
    // The statistics are read after both servers have stopped, so they are final. The refused
    // figure adds both servers' refusals; the sessions figure is the game server's only.
    const GameServerStatistics gameFigures = game.Statistics();
    const RenderServerStatistics renderFigures = render.Statistics();
    LOG_INFO(logger,
             "Stopped after %llu game sessions (%llu refused), %llu input records, %llu video "
             "frames sent, %llu frame slots skipped.",
             static_cast<unsigned long long>(gameFigures.sessions),
             static_cast<unsigned long long>(gameFigures.rejected + renderFigures.rejected),
             static_cast<unsigned long long>(gameFigures.inputRecords),
             static_cast<unsigned long long>(renderFigures.framesSent),
             static_cast<unsigned long long>(renderFigures.skippedFrames));
    return 0;
}

}  // namespace
}  // namespace qorvan::host

int main(int argc, char** argv) {
    using namespace qorvan::host;
    hexar::SetThreadName("Host");
    // argv[0] is skipped; only the arguments are parsed.
    const ParsedCommandLine parsed =
        ParseHostOptions(std::vector<std::string>(argv + 1, argv + argc));
    // Exit means text such as help, printed to standard output with status 0; Error prints its
    // text to standard error and exits with 2.
    if (parsed.status == ParseStatus::Exit) {
        std::fputs(parsed.text.c_str(), stdout);
        return 0;
    }
    if (parsed.status == ParseStatus::Error) {
        std::fputs(parsed.text.c_str(), stderr);
        return 2;
    }

    // Every thread inherits the blocked stop signals; RunHost takes them with
    // sigwait, so no handler runs at a random point of a server thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The mask is set before SetupLogging and the servers create any thread, so every later thread
    // inherits it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that goes away mid-send must not end the host.
    ::signal(SIGPIPE, SIG_IGN);

    // An explicit --state-dir wins; otherwise DefaultStateDirectory decides, and its result may be
    // empty.
    const std::string stateDirectory = parsed.options.stateDirectory.empty()
                                           ? DefaultStateDirectory()
                                           : parsed.options.stateDirectory;
    hexar::LoggingConfig logging;
    logging.appName = "Host";
    logging.remoteTag = "Host";
    // Standard error always carries every line with its logger name; the
    // console appender would print each line a second time on standard output.
    logging.consoleEnabled = false;
    // The client's LogFilters.json in the same directory is not the host's.
    logging.filtersFile.clear();
    // Logging goes to the same state directory as the test certificates.
    logging.logDirectory = stateDirectory;
    hexar::SetupLogging(logging);

    // `parsed` is const, and AdoptCaptureSize changes the options, so it works on a copy.
    HostOptions options = parsed.options;
    // When the capture size cannot be read, no server is started and the exit status is 1. Logging
    // is shut down on both paths.
    const int exitCode =
        AdoptCaptureSize(options) ? RunHost(options, stateDirectory, stopSignals) : 1;
    hexar::ShutdownLogging();
    return exitCode;
}
