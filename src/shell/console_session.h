#pragma once

#include <string>

#include "session/cumora.h"

namespace hexar {

// The session as the program runs it until the window and the panel exist:
// errors and events go to the log and to standard error.
class ConsoleSession : public Cumora {
public:
    using Cumora::Cumora;

    void OnEvent(Event event) override;
    void OnError(const Error::Client& code, const char* text) override;

    // Lines for the user about what the session was set up to do.
    std::string Describe() const;
};

}  // namespace hexar
