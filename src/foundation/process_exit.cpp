#include "foundation/process_exit.h"

#include <unistd.h>

#include <cstdio>

#include "foundation/logging_setup.h"

namespace hexar {

void ExitProcess(int code) {
    // Other threads may still run: skip static destructors, keep the logs.
    ShutdownLogging();
    std::fflush(nullptr);
    _exit(code);
}

}  // namespace hexar
