#pragma once

// Lobby and launcher sessions for tests: a lobby transport whose answers are
// scripted by method, a scripted launcher on a loopback port speaking framed
// JSON, and real game and render servers (scripted peers) on loopback.

#include <log4cplus/logger.h>

#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "connection_fixture.h"
#include "recording_appender.h"

namespace hexar::testing_support {

class LobbyTest : public ConnectionTest {
protected:
    // The session's destructor still talks to the lobby: end it while the
    // scripted answers exist.
    void TearDown() override;

    // A lobby session whose transport records requests and answers them
    // from `answers` (by method, "%d" standing for the request's id); a
    // request no answer names fails its exchange.
    void StartLobbySession(const std::string& link);

    static std::smatch FindId(const std::string& request);

    // A start answer sending the game and the video to the peers, with a
    // game time-out of 7 s.
    std::string StartAnswer() const;
    // A start answer with the given members of "Game" and "Video" (JSON
    // texts; an empty time-out is left out).
    static std::string StartAnswer(const std::string& gamePort, const std::string& videoPort,
                                   const std::string& gameTimeout, const std::string& videoTimeout);

    std::vector<std::string> Requests() const;

    // Keeps the session core's log lines ("<LEVEL> <message>") from here on.
    void RecordLogLines();
    std::vector<std::string> LogLines();
    bool HasLogLine(const std::string& line);
    void ClearLogLines();

    std::mutex answersLock;
    std::vector<std::pair<std::string, std::string>> answers;

private:
    log4cplus::Logger logger_;
    log4cplus::helpers::SharedObjectPtr<RecordingAppender> recorder_;
};

// The launcher: a scripted program on a loopback port speaking framed JSON.
class LauncherTest : public LobbyTest {
protected:
    // Connects a launcher session and accepts its link; `beforeConnect`
    // runs on the parsed session, before the start request goes out.
    template <typename Prepare>
    void StartLauncherSession(Prepare beforeConnect) {
        CreateLauncherSession();
        beforeConnect(*session);
        ConnectLauncherSession();
    }
    void StartLauncherSession() {
        StartLauncherSession([](Cumora&) {});
    }

    std::optional<std::string> ReadFrame();
    bool WriteFrame(const std::string& text);
    int LossReports() const;

    TcpPeer launcherPeer;

private:
    void CreateLauncherSession();
    void ConnectLauncherSession();
};

}  // namespace hexar::testing_support
