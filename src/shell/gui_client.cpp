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

void GuiClient::SetGUIMode(GUIMode mode) {
    const GUIMode current = GetGUIMode();
    if (mode == current) {
        return;
    }
    GUIMode next = current;
    switch (mode) {
        case GUIModeStarting:
        case GUIModeStopping:
            next = mode;
            // The frames queued so far belong to what came before.
            RequestVideoReset();
            break;
        case GUIModePlaying:
            if (current == GUIModeStopping) {
                LOG_ERROR(gLogger, "Game started but user issued a stop command.");
            } else {
                next = GUIModePlaying;
            }
            break;
        default:
            break;
    }
    if (next != current) {
        guiMode_.store(next, std::memory_order_relaxed);
        OnGUIModeChanged(next);
    }
}

void GuiClient::OnEvent(Event event) {
    switch (event) {
        case OnStartingGame:
            SetGUIMode(GUIModeStarting);
            break;
        case OnGameStarted:
            SetGUIMode(GUIModePlaying);
            break;
        case OnStoppingGame:
            SetGUIMode(GUIModeStopping);
            break;
        default:
            break;
    }
}

}  // namespace hexar
