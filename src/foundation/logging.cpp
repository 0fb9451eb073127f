#include "foundation/logging.h"

#include <log4cplus/config.hxx>

#include "foundation/logging_setup.h"
#include "foundation/text_format.h"

namespace hexar::log {

namespace {

std::atomic<bool> g_initialized{false};

}  // namespace

namespace detail {

void SetInitialized(bool initialized) {
    g_initialized.store(initialized, std::memory_order_release);
}

}  // namespace detail

bool IsInitialized() {
    return g_initialized.load(std::memory_order_acquire);
}

log4cplus::Logger& Logger::Get() const {
    log4cplus::Logger* cached = logger_.load(std::memory_order_acquire);
    if (cached != nullptr) {
        return *cached;
    }
    // Loggers are looked up by name, so a handle made before the set-up stays
    // valid. The handle lives as long as the program; a thread that loses the
    // race drops its own copy.
    auto* created = new log4cplus::Logger(log4cplus::Logger::getInstance(name_));
    if (logger_.compare_exchange_strong(cached, created, std::memory_order_acq_rel)) {
        return *created;
    }
    delete created;
    return *cached;
}

bool IsEnabled(const Logger& logger, Level level) {
    return IsInitialized() && logger.Get().isEnabledFor(level);
}

void ReleaseThreadData() {
    log4cplus::threadCleanup();
}

void Write(const Logger& logger, Level level, const char* file, int line, const char* function,
           const char* format, ...) {
    if (!IsInitialized()) {
        return;
    }
    va_list args;
    va_start(args, format);
    const std::string message = FormatStringV(format, args);
    va_end(args);
    logger.Get().forcedLog(level, message, file, line, function);
}

}  // namespace hexar::log
