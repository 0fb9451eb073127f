/*
 * Turns the appender's recorded events into text, one line per event: the level's name as
 * log4cplus prints it, a space, then the message.
 */
#include "recording_appender.h"

#include <log4cplus/loglevel.h>

namespace hexar::testing_support {

std::vector<std::string> RecordingAppender::Lines() {
    std::vector<std::string> lines;
    for (const auto& event : Events()) {
        lines.push_back(log4cplus::getLogLevelManager().toString(event.getLogLevel()) + " " +
                        event.getMessage());
    }
    return lines;
}

}  // namespace hexar::testing_support
