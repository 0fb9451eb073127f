#include "foundation/hexar_appender.h"

#include <log4cplus/spi/loggingevent.h>
#include <sys/socket.h>

#include <cerrno>

namespace hexar {

namespace {

// The base class keeps its descriptor protected in AbstractSocket; a member
// pointer named through a derived class is the sanctioned way to read it.
struct SocketDescriptor : log4cplus::helpers::AbstractSocket {
    static log4cplus::helpers::SOCKET_TYPE Of(const log4cplus::helpers::AbstractSocket& socket) {
        return socket.*(&SocketDescriptor::sock);
    }
};

enum class SendResult { Sent, Dropped, Failed };

// Sends without waiting: a peer that stops reading (or a link that went away
// without a reset) must not stall the thread that logs. A line that does not
// fit into the socket buffer at all is dropped; a line cut in the middle
// breaks the framing, so the connection is given up and made anew.
SendResult SendWithoutBlocking(int descriptor, const std::string& line) {
    size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t result =
            ::send(descriptor, line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (result > 0) {
            sent += size_t(result);
            continue;
        }
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && sent == 0) {
            return SendResult::Dropped;
        }
        return SendResult::Failed;
    }
    return SendResult::Sent;
}

}  // namespace

const char* RemoteLevelWord(log4cplus::LogLevel level) {
    switch (level) {
        case log4cplus::TRACE_LOG_LEVEL:
        case log4cplus::DEBUG_LOG_LEVEL:
            return "Verbose";
        case log4cplus::WARN_LOG_LEVEL:
            return "Warning";
        case log4cplus::ERROR_LOG_LEVEL:
            return "Error";
        case log4cplus::FATAL_LOG_LEVEL:
            return "Fatal";
        default:
            return "Info";
    }
}

std::string FormatRemoteLine(const std::string& remoteTag, const std::string& appName,
                             const log4cplus::spi::InternalLoggingEvent& event) {
    std::string line;
    line.reserve(128 + event.getMessage().size());
    line += remoteTag;
    line += ' ';
    line += appName;
    line += ' ';
    line += event.getLoggerName();
    line += ' ';
    line += RemoteLevelWord(event.getLogLevel());
    line += ' ';
    line += event.getThread();
    line += " \"";
    line += event.getFile();
    line += ':';
    line += std::to_string(event.getLine());
    line += "\" ";
    line += event.getMessage();
    // The receiver splits on line feeds: one event, one line.
    for (char& c : line) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    line += '\n';
    return line;
}

HexarAppender::HexarAppender(const std::string& host, unsigned short port, std::string remoteTag,
                             std::string appName)
    : SocketAppender(host, port), remoteTag_(std::move(remoteTag)), appName_(std::move(appName)) {}

HexarAppender::~HexarAppender() {
    destructorImpl();
}

void HexarAppender::MarkDisconnected() {
    socket.close();
    connected = false;
    connector->trigger();
}

// Runs under the appender's lock, which the connector thread also takes before
// it installs a new connection.
void HexarAppender::append(const log4cplus::spi::InternalLoggingEvent& event) {
    if (!connected || !socket.isOpen()) {
        connected = false;
        connector->trigger();
        return;
    }
    const std::string line = FormatRemoteLine(remoteTag_, appName_, event);
    const int descriptor = int(SocketDescriptor::Of(socket));
    if (SendWithoutBlocking(descriptor, line) == SendResult::Failed) {
        MarkDisconnected();
    }
}

}  // namespace hexar
