#pragma once

// The processor time the whole host has used (every thread, user and
// system), for the figures it reports at the end of a session.

#include <time.h>

namespace qorvan::host {

inline double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

}  // namespace qorvan::host
