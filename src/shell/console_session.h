#pragma once

#include <atomic>
#include <string>

#include "session/cumora.h"
#include "session/session_observer.h"
#include "shell/console_stream_figures.h"

namespace hexar {

// The session as the program runs it until the window and the panel exist:
// events and errors go to the log and the terminal, and a loop stands in for
// the window's timers (frames are decoded, pings and Measure stamps sent).
class ConsoleSession : public ISessionObserver {
public:
    // The render connection reports the stream's rates from figures_.
    explicit ConsoleSession(SessionFactory& factory) : session_(factory) {
        session_.UseRenderingManager(&figures_);
        session_.SetObserver(this);
    }
    // The socket callbacks end while this observer still exists: the
    // manager thread may be calling OnEvent or OnError right now.
    ~ConsoleSession() override {
        session_.ShutdownNetworking();
        session_.SetObserver(nullptr);
        session_.UseRenderingManager(nullptr);
    }
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    Cumora& Session() { return session_; }

    void OnEvent(Event event) override;
    void OnError(const Error::Client& code, const char* text) override;

    // Lines for the user about what the session was set up to do.
    std::string Describe() const;

    // Runs until a connection ends, an error is reported or the session
    // time-out (-q) passes.
    void Run();

    // An error ended the session (or kept it from starting).
    bool ErrorReported() const { return errorReported_; }

private:
    // Keeps the frame interval average the render server is told of.
    void CountFrameInterval();

    ConsoleStreamFigures figures_;
    // Goes first: its renderer is figures_.
    Cumora session_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> errorReported_{false};
    uint64_t framesShown_ = 0;
    int lastFrameWidth_ = 0;
    int lastFrameHeight_ = 0;
    double lastFrameAt_ = -1;
};

}  // namespace hexar
