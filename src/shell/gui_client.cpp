/*
 * Owns a session and turns its starting, started and stopping events into a GUI mode, which is
 * stored atomically so any thread can read it. SetGuiMode ignores repeats and drops queued video
 * on entering Starting or Stopping. It refuses Playing while Stopping, and tells subclasses only
 * of real changes.
 */
#include "shell/gui_client.h"

#include "foundation/logging.h"

namespace hexar {
namespace {

const log::Logger gLogger("Cumora.GuiClient");

}  // namespace

GuiClient::GuiClient(SessionFactory& factory) : session_(factory) {
    session_.SetObserver(this);
}

GuiClient::~GuiClient() {
    // No call may reach this observer once it is going.
    session_.ShutdownNetworking();
    session_.SetObserver(nullptr);
}

void GuiClient::SetGuiMode(GuiMode mode) {
    const GuiMode current = GetGuiMode();
    if (mode == current) {
        return;
    }
    GuiMode next = current;
    switch (mode) {
        case GuiMode::Starting:
        case GuiMode::Stopping:
            next = mode;
            // The frames queued so far belong to what came before.
            RequestVideoReset();
            break;
        case GuiMode::Playing:
            if (current == GuiMode::Stopping) {
                // The mode stays Stopping, so a late start does not override the user's stop.
                LOG_ERROR(gLogger, "Game started but user issued a stop command.");
            } else {
                next = GuiMode::Playing;
            }
            break;
        // Asking for None changes nothing.
        default:
            break;
    }
    if (next != current) {
        guiMode_.store(next, std::memory_order_relaxed);
        OnGuiModeChanged(next);
    }
}

void GuiClient::OnEvent(Event event) {
    switch (event) {
        case OnStartingGame:
            SetGuiMode(GuiMode::Starting);
            break;
        case OnGameStarted:
            SetGuiMode(GuiMode::Playing);
            break;
        case OnStoppingGame:
            SetGuiMode(GuiMode::Stopping);
            break;
        default:
            break;
    }
}

}  // namespace hexar
