#pragma once

namespace hexar {

// Shows CloudTerminate's text to the user: a message box captioned "Qorvan
// Client Terminate" when a display is available, standard error otherwise.
void InstallTerminateHook();

}  // namespace hexar
