#pragma once

namespace hexar {

// Ends the process at once with `code`, after the log files were flushed.
// For ends after an error the user was already told about.
[[noreturn]] void ExitAtOnce(int code);

}  // namespace hexar
