#pragma once

#include <ctime>
#include <string>
#include <string_view>

// Crash reports: text files written next to the logs, named
// <program>_<YYYYMMDDhhmmss>_<pid>.crash, holding the signal, the faulting
// address, the thread name and a symbolised backtrace.

namespace hexar {

// The crash report file name for an executable, e.g. "APP_20240131235959_4242.crash"
// for "/opt/APP.EXE" (directory dropped, a trailing ".exe" removed in any case).
std::string CrashReportFileName(std::string_view executablePath, const std::tm& localTime,
                                long processId);

// Where reports go; set by the logging set-up (the log directory). Until then
// reports go to the state directory's default.
void SetCrashReportDirectory(const std::string& directory);
std::string GetCrashReportDirectory();

// Installs the handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. The
// handler writes a report, logs it when logging is up, and ends the process
// with the signal's default action.
void InstallCrashHandler();

// Writes a report of the calling thread without a signal (CloudTerminate uses
// it). Returns the path written, or an empty string on failure.
std::string WriteCrashReport(const char* reason);

}  // namespace hexar
