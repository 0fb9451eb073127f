#include "foundation/logging_setup.h"
#include "shell/client_startup.h"

int main(int argc, char** argv) {
    const int exitCode = hexar::RunClient(argc, argv);
    // Everything the session logged reaches the files before the process ends.
    hexar::ShutdownLogging();
    return exitCode;
}

// SDL's video subsystem opens a D-Bus connection whose buffers libdbus keeps
// until the process ends (SDL never shuts D-Bus down). Only read by
// LeakSanitizer, in sanitizer builds.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
