#pragma once

#include <log4cplus/appender.h>
#include <log4cplus/spi/loggingevent.h>

#include <mutex>
#include <string>
#include <vector>

namespace hexar::testing_support {

// Keeps every event that reaches it, for tests that check log lines.
class RecordingAppender : public log4cplus::Appender {
public:
    ~RecordingAppender() override { destructorImpl(); }
    void close() override { closed = true; }

    std::vector<log4cplus::spi::InternalLoggingEvent> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // "<LEVEL> <message>" for each event, e.g. "INFO [03] 'IsGameStarted' = true".
    std::vector<std::string> Lines();

    void Clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }

private:
    std::mutex mutex_;
    std::vector<log4cplus::spi::InternalLoggingEvent> events_;
};

}  // namespace hexar::testing_support
