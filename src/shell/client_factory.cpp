/*
 * Supplies the session core with its audio stream, an HTTPS lobby channel whose certificate file
 * comes from a property, and the user dialogs. ClientDialogs first tries a platform question box
 * and falls back to stderr and stdin.
 */
#include "shell/client_factory.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "foundation/properties.h"
#include "platform/message_box.h"
#include "session/lobby_https_channel.h"
#include "shell/session_audio_stream.h"

namespace hexar {
namespace {

// A message box when a display is there; otherwise the terminal, where a
// question waits for Enter (or "c" to cancel) and a note is only printed.
class ClientDialogs final : public IUserDialogs {
public:
    DialogAnswer ShowMessage(const std::string& caption, const std::string& text,
                             DialogButtons buttons) override {
        // An empty answer means no box was shown; a held value maps true to Ok and false to
        // Cancel.
        if (const auto answer = platform::ShowQuestionBox(caption.c_str(), text,
                                                          buttons == DialogButtons::OkCancel)) {
            return *answer ? DialogAnswer::Ok : DialogAnswer::Cancel;
        }
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        // With only an OK button, or when stdin is not a terminal, nothing waits for input, so a
        // run without a terminal never blocks on a question.
        if (buttons == DialogButtons::Ok || !isatty(STDIN_FILENO)) {
            return DialogAnswer::Ok;
        }
        std::fprintf(stderr, "[Enter: OK, c: Cancel] ");
        std::string line;
        std::getline(std::cin, line);
        // Any other line, including an empty one or end of input, counts as Ok.
        return line == "c" || line == "C" ? DialogAnswer::Cancel : DialogAnswer::Ok;
    }
};

}  // namespace

std::unique_ptr<IAudioStream> ClientFactory::CreateAudioStream() {
    return CreateSessionAudioStream();
}

std::unique_ptr<ILobbyChannel> ClientFactory::CreateLobbyChannel(Cumora&) {
    // With the property unset, the channel gets an empty file name.
    return std::make_unique<HttpsLobbyChannel>(GetPropertyString(kLobbyCaFileProperty, ""));
}

std::unique_ptr<IUserDialogs> ClientFactory::CreateDialogs() {
    return std::make_unique<ClientDialogs>();
}

}  // namespace hexar
