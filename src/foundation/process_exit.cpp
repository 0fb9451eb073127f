#include "foundation/process_exit.h"

#include <unistd.h>

#include <cstdio>

#include "foundation/logging_setup.h"

namespace hexar {

void ExitAtOnce(int code) {
    // _exit rather than exit: other threads keep running, and static
    // destructors racing with them could turn a controlled end into a crash.
    // What the log files and standard streams still buffer is written first.
    FlushLogging();
    std::fflush(nullptr);
    _exit(code);
}

}  // namespace hexar
