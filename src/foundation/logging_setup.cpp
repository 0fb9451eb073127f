/*
 * Builds the process-wide log4cplus configuration around one mutex-guarded SetupState.
 * SetupLogging resets the hierarchy, attaches the remote, console, standard-error and rolling-file
 * appenders to the root logger, applies per-logger levels from the config and then from the
 * filters file, records the directory and only then raises the initialized flag. The file
 * appenders are also kept in the state, because they buffer lines and FlushLogging must reach them
 * to write those out. ShutdownLogging lowers the flag, closes every appender through log4cplus and
 * drops those references, so the next SetupLogging starts from scratch.
 */
#include "foundation/logging_setup.h"

#include <log4cplus/consoleappender.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/bounded_file_read.h"
#include "foundation/crash_report.h"
#include "foundation/hexar_appender.h"
#include "foundation/json.h"
#include "foundation/logging.h"

namespace hexar {

namespace {

// Used only for the warning about an ignored filters file, which can be written only after the
// flag is raised.
const log::Logger kLogger("Cloud.Utility.Logging");

constexpr const char* kConsolePattern = "[%D{%H:%M:%S.%q}] (%t) (%p) %m %n";
constexpr const char* kOutputPattern = "[%D{%H:%M:%S.%q}] (%t) (%p) [%c] %m %n";
// Unlike the console patterns, file lines also carry the date, as month-day-year.
constexpr const char* kFilePattern = "[%D{%m-%d-%yT%H:%M:%S.%q}] (%t) (%p) %m %n";

// A rolling file whose buffered lines can be written out on demand: the files
// are not flushed after every event, and a controlled termination or a crash
// must not lose its last lines.
class LogFileAppender final : public log4cplus::RollingFileAppender {
public:
    using RollingFileAppender::RollingFileAppender;

    ~LogFileAppender() override { destructorImpl(); }

    void Flush() {
        // This is the same mutex log4cplus holds while appending, so a flush never lands in the
        // middle of an event being written.
        log4cplus::thread::MutexGuard guard(access_mutex);
        if (out.is_open()) {
            out.flush();
        }
    }
};

// Every field is read or changed only under `mutex`; `files` holds extra references so
// FlushLogging can reach the file appenders without searching the root logger.
struct SetupState {
    std::mutex mutex;
    std::string logDirectory;
    std::vector<log4cplus::helpers::SharedObjectPtr<LogFileAppender>> files;
};

SetupState& State() {
    static SetupState* state = new SetupState;  // outlives static destructors
    return *state;
}

// A null `pattern` keeps the appender's own layout, which is how the remote appender is attached.
void AttachToRoot(log4cplus::SharedAppenderPtr appender, const char* name,
                  log4cplus::LogLevel threshold, const char* pattern) {
    appender->setName(name);
    appender->setThreshold(threshold);
    if (pattern != nullptr) {
        appender->setLayout(std::make_unique<log4cplus::PatternLayout>(pattern));
    }
    log4cplus::Logger::getRoot().addAppender(appender);
}

void AddRemoteAppender(const LoggingConfig& config) {
    if (config.remoteHost.empty() || config.remotePort == 0) {
        return;
    }
    // For example, 70000 would wrap when cast to unsigned short, so it is rejected here, while
    // 8080 passes.
    if (config.remotePort < 0 || config.remotePort > 0xFFFF) {
        return;  // no such TCP port; nothing could ever connect
    }
    log4cplus::SharedAppenderPtr remote(
        new HexarAppender(config.remoteHost, static_cast<unsigned short>(config.remotePort),
                          config.remoteTag, config.appName));
    AttachToRoot(remote, "logstash", log4cplus::INFO_LOG_LEVEL, nullptr);
}

void AddFileAppenders(const LoggingConfig& config, const std::string& directory) {
    if (!directory.empty()) {
        CreateDirectories(directory);
    }
    // With directory "/h/.local/state/qorvan-client" and appName "default" this gives
    // "/h/.local/state/qorvan-client/default.info.log"; with no directory the files land in the
    // current directory.
    const std::string basePath =
        directory.empty() ? config.appName : directory + "/" + config.appName;
    const struct {
        const char* suffix;
        const char* name;
        log4cplus::LogLevel threshold;
    } kFiles[] = {
        {".info.log", "info", log4cplus::INFO_LOG_LEVEL},
        {".err.log", "err", log4cplus::WARN_LOG_LEVEL},
    };
    for (const auto& file : kFiles) {
        // Buffered writes (immediateFlush false) are the reason Flush exists; log4cplus
        // reference-counts the appender, so the root logger and `files` both keep it alive.
        log4cplus::helpers::SharedObjectPtr<LogFileAppender> appender(new LogFileAppender(
            basePath + file.suffix, long(config.maxFileSize), config.maxBackupIndex,
            /*immediateFlush=*/false, /*createDirs=*/true));
        AttachToRoot(log4cplus::SharedAppenderPtr(appender.get()), file.name, file.threshold,
                     kFilePattern);
        State().files.push_back(appender);
    }
}

// Applies the filters file at `path`. Returns why it was not applied, or ""
// when it was or when there is no file (the usual case).
std::string ApplyLogFiltersFile(const std::string& path) {
    std::string text;
    std::string reason;
    switch (ReadBoundedRegularFile(path, kMaxConfigurationFileBytes, text, reason)) {
        case BoundedFileRead::Read:
            break;
        case BoundedFileRead::Missing:
            return {};
        case BoundedFileRead::Refused:
            return reason;
    }
    json::ParseError error;
    const std::unique_ptr<json::Value> root = json::ParseWithError(text.c_str(), &error);
    if (root == nullptr) {
        return "not valid JSON at " + error.Text();
    }
    // A root that is not an object is accepted and ignored, and so is a missing "Logs" member,
    // because ApplyLogFilters returns on null.
    if (root->AsComplex() != nullptr) {
        ApplyLogFilters(root->Get("Logs"));
    }
    return {};
}

std::string AbsoluteEnvironmentPath(const char* name) {
    const char* value = std::getenv(name);
    // Relative values are invalid in the XDG rules and would depend on the
    // current directory.
    if (value == nullptr || value[0] != '/') {
        return {};
    }
    return value;
}

}  // namespace

std::string DefaultLogDirectory() {
    std::string stateHome = AbsoluteEnvironmentPath("XDG_STATE_HOME");
    if (stateHome.empty()) {
        const std::string home = AbsoluteEnvironmentPath("HOME");
        if (home.empty()) {
            return {};
        }
        stateHome = home + "/.local/state";
    }
    return stateHome + "/qorvan-client";
}

bool CreateDirectories(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    // Starting the search at 1 skips a leading slash: for "/a/b/c" this makes "/a", then "/a/b",
    // then "/a/b/c"; mkdir failures are ignored and only the final stat decides the result.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0700);
    }
    ::mkdir(path.c_str(), 0700);
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void SetupLogging(const LoggingConfig& config) {
    SetupState& state = State();
    std::lock_guard lock(state.mutex);
    // A second call while set up changes nothing, including a different config.
    if (log::IsInitialized()) {
        return;
    }
    log4cplus::initialize();
    // Starts from an empty hierarchy, also after ShutdownLogging.
    log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::INFO_LOG_LEVEL);

    AddRemoteAppender(config);
    if (config.consoleEnabled) {
        AttachToRoot(log4cplus::SharedAppenderPtr(new log4cplus::ConsoleAppender(false, false)),
                     "console", log4cplus::TRACE_LOG_LEVEL, kConsolePattern);
    }
    // The debugger output of the desktop original; standard error here.
    AttachToRoot(log4cplus::SharedAppenderPtr(new log4cplus::ConsoleAppender(true, false)),
                 "output", log4cplus::TRACE_LOG_LEVEL, kOutputPattern);

    // This can still be empty when HOME is not absolute; file logs then go to the current
    // directory and no crash report directory is set.
    const std::string directory =
        config.logDirectory.empty() ? DefaultLogDirectory() : config.logDirectory;
    if (config.fileLoggingEnabled) {
        AddFileAppenders(config, directory);
    }

    // The config's filters go first and the file's second, so for a logger listed in both the
    // file's level wins.
    ApplyLogFilters(config.filters);
    const std::string filtersProblem =
        config.filtersFile.empty() ? std::string() : ApplyLogFiltersFile(config.filtersFile);

    state.logDirectory = directory;
    if (!directory.empty()) {
        SetCrashReportDirectory(directory);
    }
    // Raised only after every appender exists, so no statement runs against a half-built
    // hierarchy, and the warning below is the first line that can be written.
    log::detail::SetInitialized(true);
    if (!filtersProblem.empty()) {
        LOG_WARN(kLogger, "Log filter file '%s' ignored: %s.", config.filtersFile.c_str(),
                 filtersProblem.c_str());
    }
}

void ApplyLogFilters(const json::Value* logs) {
    const json::Complex* levels = logs != nullptr ? logs->AsComplex() : nullptr;
    if (levels == nullptr) {
        return;
    }
    // OFF last: a logger listed under OFF is silent whatever else lists it.
    static const struct {
        const char* name;
        log4cplus::LogLevel level;
    } kOrder[] = {
        {"FATAL", log4cplus::FATAL_LOG_LEVEL}, {"ERROR", log4cplus::ERROR_LOG_LEVEL},
        {"WARN", log4cplus::WARN_LOG_LEVEL},   {"INFO", log4cplus::INFO_LOG_LEVEL},
        {"DEBUG", log4cplus::DEBUG_LOG_LEVEL}, {"TRACE", log4cplus::TRACE_LOG_LEVEL},
        {"OFF", log4cplus::OFF_LOG_LEVEL},
    };
    const json::Complex::Members& members = levels->GetMembers();
    // Walking kOrder rather than the members makes the precedence independent of how the JSON
    // orders its members; a level that is missing or not an array is skipped, and so are
    // non-string names.
    for (const auto& entry : kOrder) {
        const auto member = members.find(entry.name);
        if (member == members.end() || member->second == nullptr) {
            continue;
        }
        const json::Array* names = member->second->AsArray();
        if (names == nullptr) {
            continue;
        }
        for (const json::Value* element : names->GetElements()) {
            const json::String* name = element != nullptr ? element->AsString() : nullptr;
            if (name != nullptr) {
                log4cplus::Logger::getInstance(name->GetText()).setLogLevel(entry.level);
            }
        }
    }
}

void FlushLogging() {
    std::vector<log4cplus::helpers::SharedObjectPtr<LogFileAppender>> files;
    {
        std::lock_guard lock(State().mutex);
        // Copied under the lock and flushed outside it, so a slow flush does not block set-up,
        // shutdown or GetLogDirectory.
        files = State().files;
    }
    for (const auto& file : files) {
        file->Flush();
    }
    // Console appenders write under this shared mutex, so taking it keeps a flush from splitting a
    // console line in progress.
    log4cplus::thread::MutexGuard guard(log4cplus::ConsoleAppender::getOutputMutex());
    std::cout.flush();
    std::cerr.flush();
}

void ShutdownLogging() {
    SetupState& state = State();
    std::lock_guard lock(state.mutex);
    if (!log::IsInitialized()) {
        return;
    }
    // Cleared before the appenders close, so Write and IsEnabled drop new statements from here on.
    log::detail::SetInitialized(false);
    log4cplus::Logger::shutdown();
    state.files.clear();
}

// Only the stored directory needs the lock; the fallback reads environment variables and runs
// after the lock is released.
std::string GetLogDirectory() {
    {
        std::lock_guard lock(State().mutex);
        if (log::IsInitialized()) {
            return State().logDirectory;
        }
    }
    return DefaultLogDirectory();
}

}  // namespace hexar
