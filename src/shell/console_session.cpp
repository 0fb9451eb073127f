#include "shell/console_session.h"

#include <cstdio>

#include "foundation/logging.h"
#include "foundation/text_format.h"

namespace hexar {
namespace {

const log::Logger gLogger("Cumora.GuiClient");

}  // namespace

void ConsoleSession::OnEvent(Event event) {
    LOG_DEBUG(gLogger, "Event %s", GetEventName(event));
}

void ConsoleSession::OnError(const Error::Client& code, const char* text) {
    const std::string message = Error::FormatErrorMessage(code, text);
    LOG_ERROR(gLogger, "[SeId '%s'] (%d)::%s::%s", sessionId.c_str(), int(code),
              Error::ErrorName(code), message.c_str());
    std::fprintf(stderr, "qorvan-client: %s\n", message.c_str());
}

std::string ConsoleSession::Describe() const {
    std::string text =
        FormatString("Connection mode: %s\nUser: %s\nGame: %s\n",
                     GetConnectionModeName(connectionMode), userName.c_str(), gameId.c_str());
    if (connectionMode == ConnectionMode_Direct) {
        text += FormatString("Game server: %s\nRender server: %s\n", gameAddress.c_str(),
                             renderAddress.c_str());
    } else {
        text += FormatString("Lobby: %s\n", lobbyAddress.c_str());
    }
    return text;
}

}  // namespace hexar
