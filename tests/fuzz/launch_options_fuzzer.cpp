// Arbitrary command lines through the session's launch handling: the input's
// lines are the arguments, the first one that begins with "qorvan://" (else
// the last line) is the launch link, and both go to ParseLaunchArguments as the
// application passes them.
//
// The launch ends the process on a malformed link or an unknown decoder
// (CloudTerminate, or the error hook followed by an exit). Here the terminate
// hook and the error hook throw instead, which ends the launch the same way
// without ending the fuzzer. Option values name files (-di records into one,
// -ri replays one), so the fuzzer works in a private folder that it empties
// after every input, and the arguments other than links lose their '/', so
// that they can only name files in that folder.

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "foundation/debug_print.h"
#include "foundation/errors.h"
#include "foundation/termination.h"
#include "net/socket.h"
#include "session/cumora.h"
#include "session/launch_arguments.h"
#include "session/web_uri.h"
#include "video/decoder_kind.h"

namespace {

struct ProcessEnd {};

[[noreturn]] void ThrowProcessEnd(const hexar::CloudAssertContext&) {
    throw ProcessEnd{};
}

class LaunchSession final : public hexar::Cumora, public hexar::ISessionObserver {
public:
    LaunchSession() { SetObserver(this); }
    ~LaunchSession() override {
        ShutdownNetworking();
        SetObserver(nullptr);
    }
    LaunchSession(const LaunchSession&) = delete;
    LaunchSession& operator=(const LaunchSession&) = delete;

    void OnError(const hexar::Error::Client& code, const char* text) override {
        (void)text;
        // These two are followed by the end of the process.
        if (code == hexar::Error::DecoderInvalid || code == hexar::Error::DecoderNotFound) {
            throw ProcessEnd{};
        }
    }
};

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "launch options: %s\n", what);
        std::abort();
    }
}

bool IsLink(const std::string& argument) {
    return argument.rfind("qorvan://", 0) == 0;
}

std::vector<std::string> SplitLines(const uint8_t* data, size_t size) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            lines.emplace_back();
        } else {
            lines.back().push_back(char(data[i]));
        }
    }
    for (std::string& line : lines) {
        if (!IsLink(line)) {
            for (char& c : line) {
                c = c == '/' ? '_' : c;
            }
        }
    }
    return lines;
}

std::string g_folder;

void RemoveFolder() {
    if (::chdir("/") != 0) {
        return;
    }
    ::rmdir(g_folder.c_str());
}

// Enters a fresh private folder once.
void EnterPrivateFolder() {
    if (!g_folder.empty()) {
        return;
    }
    char pattern[] = "/tmp/launch_options_fuzzer.XXXXXX";
    Check(::mkdtemp(pattern) != nullptr && ::chdir(pattern) == 0, "no private folder");
    g_folder = pattern;
    std::atexit(RemoveFolder);
}

void EmptyPrivateFolder() {
    DIR* folder = ::opendir(".");
    if (folder == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            ::unlink(name.c_str());
        }
    }
    ::closedir(folder);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterPrivateFolder();
    hexar::SetTerminateHook(&ThrowProcessEnd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Keeps the socket manager running between inputs instead of starting
    // and stopping it with every session's sockets.
    static hexar::Socket* keepManager = new hexar::Socket;
    (void)keepManager;

    const std::vector<std::string> arguments = SplitLines(data, size);
    std::string link = arguments.back();
    for (const std::string& argument : arguments) {
        if (IsLink(argument)) {
            link = argument;
            break;
        }
    }
    std::optional<LaunchSession> session;
    try {
        const hexar::WebUri uri(link);
        session.emplace();
        ParseLaunchArguments(*session, arguments, uri);
        // Every session but a direct one talks to a lobby or launcher.
        Check(session->Lobby().IsThreadRunning() ==
                  (session->settings.connectionMode != hexar::ConnectionMode::Direct),
              "lobby thread does not match the connection mode");
    } catch (const ProcessEnd&) {
        // The process would have ended here. A decoder kind without an
        // implementation ("-d btmp") ends it as soon as a decoder is made, and
        // the session's destructor makes one: give it one it can make.
        if (session) {
            session->GetFrameDecoder().SetDecoderKind(hexar::DecoderKind::Fake);
        }
    }
    session.reset();
    // Option -c turns console output on for the whole process.
    hexar::SetDebugPrintToConsole(false);
    EmptyPrivateFolder();
    return 0;
}
