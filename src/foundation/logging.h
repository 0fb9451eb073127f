#pragma once

#include <log4cplus/logger.h>

#include <atomic>
#include <string>

// Log statements of every component. Each names its logger once:
//
//   static hexar::log::Logger logger("Cumora.ClientCommon");
//   LOG_INFO(logger, "Connecting to game server '%s' (%s).", ip, address);
//
// Formats are printf-style and UTF-8. Nothing is written until SetupLogging
// has run; every statement carries its source file, line and function.

namespace hexar::log {

enum Level : int {
    Trace = 0,
    Debug = 10000,
    Info = 20000,
    Warn = 30000,
    Error = 40000,
    Fatal = 50000,
    Off = 60000,
};

// True once SetupLogging has finished (and until ShutdownLogging).
bool IsInitialized();

// A named logger, looked up in log4cplus on first use.
class Logger {
public:
    explicit constexpr Logger(const char* name) : name_(name) {}
    const char* Name() const { return name_; }
    log4cplus::Logger& Get() const;

private:
    const char* name_;
    mutable std::atomic<log4cplus::Logger*> logger_{nullptr};
};

bool IsEnabled(const Logger& logger, Level level);

// Releases the calling thread's logging data; threads that log call it before
// they end.
void ReleaseThreadData();

void Write(const Logger& logger, Level level, const char* file, int line, const char* function,
           const char* format, ...) __attribute__((format(printf, 6, 7)));

}  // namespace hexar::log

#define HEXAR_LOG(logger, level, ...)                                                       \
    do {                                                                                    \
        if (::hexar::log::IsEnabled((logger), (level)))                                     \
            ::hexar::log::Write((logger), (level), __FILE__, __LINE__, __PRETTY_FUNCTION__, \
                                __VA_ARGS__);                                               \
    } while (0)

#define LOG_TRACE(logger, ...) HEXAR_LOG(logger, ::hexar::log::Trace, __VA_ARGS__)
#define LOG_DEBUG(logger, ...) HEXAR_LOG(logger, ::hexar::log::Debug, __VA_ARGS__)
#define LOG_INFO(logger, ...) HEXAR_LOG(logger, ::hexar::log::Info, __VA_ARGS__)
#define LOG_WARN(logger, ...) HEXAR_LOG(logger, ::hexar::log::Warn, __VA_ARGS__)
#define LOG_ERROR(logger, ...) HEXAR_LOG(logger, ::hexar::log::Error, __VA_ARGS__)
#define LOG_FATAL(logger, ...) HEXAR_LOG(logger, ::hexar::log::Fatal, __VA_ARGS__)
