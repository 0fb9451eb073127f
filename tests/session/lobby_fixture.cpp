/*
 * Implements the lobby and launcher fixtures. StartLobbySession installs a factory callback that
 * answers each lobby request from `answers` by matching its method name and filling in the
 * request's id, then builds a session and parses a link into it. Requests and LossReports read
 * back entries from the shared journal. RecordLogLines attaches a recording appender to the
 * session core's logger, and TearDown detaches it only after the session is gone. The launcher
 * fixture points a runLauncher link at launcherPeer's port and exchanges length-prefixed text
 * frames with it.
 */
#include "lobby_fixture.h"

#include <algorithm>

#include "foundation/logging_setup.h"
#include "foundation/text_format.h"
#include "session/launch_arguments.h"
#include "session/web_uri.h"

namespace hexar::testing_support {

void LobbyTest::TearDown() {
    session.reset();
    // The appender is removed and logging shut down only if RecordLogLines ran, since recorder_
    // stays null otherwise.
    if (recorder_) {
        logger_.removeAppender(log4cplus::SharedAppenderPtr(recorder_.get()));
        ShutdownLogging();
    }
}

void LobbyTest::StartLobbySession(const std::string& link) {
    // The callback takes answersLock because it may run on the session's lobby thread while a test
    // edits `answers`. Entries are tried in order and the first method found quoted in the request
    // wins, so a request containing "\"start\"" is answered by the entry for "start".
    factory.answer = [this](const std::string& request, std::string& response) {
        std::lock_guard lock(answersLock);
        for (const auto& [method, answer] : answers) {
            if (request.find("\"" + method + "\"") != std::string::npos) {
                const std::smatch id = FindId(request);
                // The answer text is a format string whose "%d" receives the numeric id captured
                // from the request, so the reply carries the id it answers.
                response = FormatString(answer.c_str(), std::stoi(id[1]));
                return true;
            }
        }
        // Returning false makes the transport treat the exchange as failed.
        return false;
    };
    session = std::make_unique<RecordingSession>(factory, journal);
    ParseLaunchArguments(*session, {}, WebUri(link));
    ASSERT_TRUE(session->InitializeNetworking());
}

std::smatch LobbyTest::FindId(const std::string& request) {
    // Matches text such as "id": 12 with optional whitespace after the colon; group 1 holds the
    // digits.
    static const std::regex pattern("\"id\":\\s*([0-9]+)");
    std::smatch match;
    std::regex_search(request, match, pattern);
    return match;
}

std::string LobbyTest::StartAnswer() const {
    // The game time-out is "7" and the video time-out is left empty, so the Video object carries
    // no TimeoutInSec member.
    return StartAnswer(std::to_string(gamePeer.Port()), std::to_string(renderPeer.Port()), "7", "");
}

std::string LobbyTest::StartAnswer(const std::string& gamePort, const std::string& videoPort,
                                   const std::string& gameTimeout,
                                   const std::string& videoTimeout) {
    const auto server = [](const std::string& port, const std::string& token,
                           const std::string& timeout) {
        return "{\"Address\":\"127.0.0.1\",\"Port\":" + port + ",\"Token\":\"" + token + "\"" +
               (timeout.empty() ? "" : ",\"TimeoutInSec\":" + timeout) + "}";
    };
    return "{\"id\":%d,\"result\":{\"Game\":" + server(gamePort, "gtok", gameTimeout) +
           ",\"Video\":" + server(videoPort, "rtok", videoTimeout) + "}}";
}

std::vector<std::string> LobbyTest::Requests() const {
    std::vector<std::string> requests;
    for (const std::string& entry : journal->Entries()) {
        // rfind with position 0 is a prefix test; 14 is the length of "lobby request ", so only
        // the request text is kept.
        if (entry.rfind("lobby request ", 0) == 0) {
            requests.push_back(entry.substr(14));
        }
    }
    return requests;
}

void LobbyTest::RecordLogLines() {
    LoggingConfig config;
    // Clearing the filters file makes SetupLogging run without reading any filter file.
    config.filtersFile.clear();
    SetupLogging(config);
    recorder_ = new RecordingAppender;
    logger_ = log4cplus::Logger::getInstance("Cumora.ClientCommon");
    logger_.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    // The logger and recorder_ both hold references to the one appender, so LogLines can read what
    // the logger delivered.
    logger_.addAppender(log4cplus::SharedAppenderPtr(recorder_.get()));
}

std::vector<std::string> LobbyTest::LogLines() {
    // Before RecordLogLines there is no appender and the result is empty.
    return recorder_ ? recorder_->Lines() : std::vector<std::string>();
}

bool LobbyTest::HasLogLine(const std::string& line) {
    const auto lines = LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void LobbyTest::ClearLogLines() {
    if (recorder_) {
        recorder_->Clear();
    }
}

void LauncherTest::CreateLauncherSession() {
    session = std::make_unique<RecordingSession>(factory, journal);
    const std::string link =
        "qorvan://bob@127.0.0.1:" + std::to_string(launcherPeer.Port()) + "/runLauncher";
    // The "-sa" option gives the launcher session its client key before networking starts.
    ParseLaunchArguments(*session, {"-sa", "secret-key"}, WebUri(link));
    ASSERT_TRUE(session->InitializeNetworking());
}

void LauncherTest::ConnectLauncherSession() {
    session->ConnectToLobby();
    // Accept is called after ConnectToLobby because the session opens the connection and the peer
    // only waits for it.
    ASSERT_TRUE(launcherPeer.Accept());
}

std::optional<std::string> LauncherTest::ReadFrame() {
    // A frame is a 4-byte length read with ReadU32 at offset 0, followed by that many bytes of
    // text; a failure on either read yields nullopt.
    const auto length = launcherPeer.Read(4);
    if (!length) {
        return std::nullopt;
    }
    const auto text = launcherPeer.Read(ReadU32(*length, 0));
    if (!text) {
        return std::nullopt;
    }
    return std::string(text->begin(), text->end());
}

bool LauncherTest::WriteFrame(const std::string& text) {
    Bytes frame;
    // Writes the same framing ReadFrame expects: the length first, then the text bytes.
    AppendU32(frame, uint32_t(text.size()));
    frame.insert(frame.end(), text.begin(), text.end());
    return launcherPeer.Write(frame);
}

int LauncherTest::LossReports() const {
    int reports = 0;
    for (const auto& entry : journal->Entries()) {
        // The comparison's bool adds 0 or 1, counting each journal entry that starts with the
        // socket-error prefix.
        reports += entry.rfind("error Lobby_Connection_Lost '(Socket Error: ", 0) == 0;
    }
    return reports;
}

}  // namespace hexar::testing_support
