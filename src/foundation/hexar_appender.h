#pragma once

#include <log4cplus/socketappender.h>

#include <string>

// The remote appender: one text line per event over TCP,
//   <remoteTag> <appName> <logger> <level word> <thread> "<file>:<line>" <message>\n
// with every CR and LF of the line turned into a space. The base class owns the
// connection and its connector thread; while the connection is down events are
// dropped and the connector is asked to reconnect.

namespace hexar {

// "Verbose" for TRACE and DEBUG, "Warning", "Error", "Fatal", else "Info".
const char* RemoteLevelWord(log4cplus::LogLevel level);

// The line sent for `event`, line feed included.
std::string FormatRemoteLine(const std::string& remoteTag, const std::string& appName,
                             const log4cplus::spi::InternalLoggingEvent& event);

class HexarAppender : public log4cplus::SocketAppender {
public:
    // Connects once here; later connections are made by the connector thread.
    HexarAppender(const std::string& host, unsigned short port, std::string remoteTag,
                  std::string appName);
    ~HexarAppender() override;

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override;

private:
    void MarkDisconnected();

    const std::string remoteTag_;
    const std::string appName_;
};

}  // namespace hexar
