#pragma once

namespace hexar {

// The program: from the command line to the end of the session. Returns the
// exit code (fatal paths end the process themselves).
int RunClient(int argc, char** argv);

}  // namespace hexar
