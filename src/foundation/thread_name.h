#pragma once

#include <string>

namespace hexar {

// Names the calling thread for debuggers, ps and /proc. The system keeps at
// most 15 bytes of a name; longer names are cut to their first 15 bytes.
void SetThreadName(const char* name);

// The calling thread's name.
std::string GetThreadName();

}  // namespace hexar
