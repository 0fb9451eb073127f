#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// The process-wide log4cplus configuration, made once at start-up:
//   root level INFO; appenders "logstash" (remote lines over TCP, INFO and up),
//   "console" (standard output, optional), "output" (standard error, always),
//   "info" and "err" (rolling files <dir>/<appName>.info.log and .err.log,
//   INFO and up / WARN and up); then per-logger levels from `filters` and from
//   the LogFilters file. Crash reports go to the same directory.

namespace hexar::json {
class Value;
}

namespace hexar {

struct LoggingConfig {
    bool consoleEnabled = false;
    // Per-logger levels; a relative name is opened from the current directory.
    // A file that is not a regular file, holds more than kMaxConfigurationFileBytes
    // or is not JSON is ignored with a warning once logging is set up.
    std::string filtersFile = "LogFilters.json";
    std::string appName = "default";    // log file base name, second word of remote lines
    std::string remoteTag = "default";  // first word of remote lines
    bool fileLoggingEnabled = false;
    // Empty means DefaultLogDirectory().
    std::string logDirectory;
    // The remote appender exists only when both are set.
    std::string remoteHost;
    int32_t remotePort = 0;
    // A "Logs" object applied before the filters file; not owned.
    const json::Value* filters = nullptr;
    int32_t maxFileSize = 0xA00000;
    int32_t maxBackupIndex = 20;
};

// Configures logging; does nothing while logging is already set up.
void SetupLogging(const LoggingConfig& config);

// Applies one "Logs" object: each member named after a level ("FATAL" ..
// "TRACE", "OFF") lists logger names that get that level. Levels are applied
// FATAL, ERROR, WARN, INFO, DEBUG, TRACE, OFF, so the last one listed wins.
void ApplyLogFilters(const json::Value* logs);

// Writes out what the file and console appenders still buffer.
void FlushLogging();

// Closes every appender and marks logging as not set up; a later SetupLogging
// configures from scratch.
void ShutdownLogging();

// The directory of the log files and crash reports: the configured one after
// set-up, DefaultLogDirectory() before.
std::string GetLogDirectory();

// $XDG_STATE_HOME/qorvan-client, with XDG_STATE_HOME defaulting to
// $HOME/.local/state; empty when neither variable gives an absolute path.
std::string DefaultLogDirectory();

// mkdir -p: creates the missing directories of `path` (mode 0700). True when
// the directory exists afterwards.
bool CreateDirectories(const std::string& path);

}  // namespace hexar

namespace hexar::log::detail {

// Set by SetupLogging and ShutdownLogging only.
void SetInitialized(bool initialized);

}  // namespace hexar::log::detail
