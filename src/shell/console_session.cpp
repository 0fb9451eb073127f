/*
 * Runs the session in a terminal and reports to it. OnEvent and OnError act as the session's
 * observer, possibly on network threads, and set the flags that Run polls. Run loops about once
 * per millisecond until the session ends or the time-out passes. While the game runs, each pass
 * decodes frames, ticks input replay and sends measures; on every pass it samples bandwidth and
 * sends UDP pings. When the loop ends it prints a summary. CountFrameInterval feeds the average
 * frame interval that the render connection reports.
 */
#include "shell/console_session.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "foundation/clock.h"
#include "foundation/logging.h"
#include "foundation/printable_text.h"
#include "foundation/process_counters.h"
#include "foundation/text_format.h"
#include "shell/console_stream_figures.h"
#include "video/frame_decoder.h"

namespace hexar {
namespace {

const log::Logger gLogger("Cumora.GuiClient");

}  // namespace

void ConsoleSession::OnEvent(Event event) {
    LOG_DEBUG(gLogger, "Event %s", GetEventName(event));
    switch (event) {
        case OnGameStarted:
            // The line is printed only while the status bit is still set when the event is
            // handled.
            if (session_.TestFlag(IsGameStarted)) {
                std::printf("Game started.\n");
            }
            break;
        case OnDisconnectedGame:
        case OnDisconnectedRender:
        // Any disconnect or a stopped game ends the loop, and the event's name says which one it
        // was.
        case OnGameStopped:
            std::printf("Session ended (%s).\n", GetEventName(event));
            ended_ = true;
            break;
        default:
            break;
    }
    std::fflush(stdout);
}

void ConsoleSession::OnError(const Error::Client& code, const char* text) {
    const std::string message = Error::FormatErrorMessage(code, text);
    LOG_ERROR(gLogger, "[SeId '%s'] (%d)::%s::%s", session_.Lobby().sessionId.c_str(), int(code),
              Error::ErrorName(code), message.c_str());
    std::fprintf(stderr, "qorvan-client: %s\n", message.c_str());
    // Read through ErrorReported to choose the exit code; an error also ends the loop.
    errorReported_ = true;
    ended_ = true;
}

void ConsoleSession::Run() {
    const LaunchSettings& settings = session_.settings;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto nextPing = start;
    auto nextMeasure = start;
    while (!ended_) {
        const auto now = Clock::now();
        // A time-out of zero or less means no limit; with 30000 the loop ends after 30 s without
        // reporting an error.
        if (settings.timeoutMs > 0 &&
            now - start >= std::chrono::milliseconds(settings.timeoutMs)) {
            LOG_INFO(gLogger, "Session time-out of %d ms reached.", int(settings.timeoutMs));
            break;
        }
        // Frames, replay and measures happen only once the game has started.
        if (session_.TestFlag(IsGameStarted)) {
            if (const FrameRecord* frame = session_.GetFrameDecoder().DecodeNextFrame()) {
                // A frame its decoder could not read comes back without a size.
                if (frame->width > 0 && frame->height > 0) {
                    // Only frames that have a size are counted and remembered.
                    ++framesShown_;
                    lastFrameWidth_ = frame->width;
                    lastFrameHeight_ = frame->height;
                    CountFrameInterval();
                }
            }
            session_.Input().Recording().TickReplay();
            if (now >= nextMeasure) {
                session_.Game().SendMeasure();
                // The next deadline counts from now, so a late pass sends one measure rather than
                // catching up on missed ones.
                nextMeasure = now + std::chrono::milliseconds(101);
            }
        }
        // Sampled on every pass, whether or not the game has started.
        figures_.Sample(counters::Read(counters::Counter::VideoBytesReceived), CounterSeconds());
        if (now >= nextPing) {
            session_.Render().SendUdpPing();
            // A UDP ping goes out every 50 ms for the whole loop.
            nextPing = now + std::chrono::milliseconds(50);
        }
        // The sleep keeps the loop to at most about a thousand passes a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("Frames decoded: %llu\n", static_cast<unsigned long long>(framesShown_));
    std::printf("Video pipeline: %s\n",
                VideoPipelineSummary(session_.GetFrameDecoder().GetPipelineCounts()).c_str());
    std::printf("Frame size: %dx%d\n", lastFrameWidth_, lastFrameHeight_);
    std::printf("Audio bytes received: %u\n",
                counters::Read(counters::Counter::AudioBytesReceived));
    // Copied under the figures' lock, since the socket thread writes these figures.
    const RenderStats reported = session_.Figures().RenderStatsCopy();
    std::printf("Reported to the render server: %.1f frames/s, %.2f Mbit/s\n",
                reported.framesPerSecond, reported.videoMegabits);
}

void ConsoleSession::CountFrameInterval() {
    // The renderer's average, which the render connection reports: each
    // interval weighs a fifth.
    const double now = CounterSeconds();
    // There is no interval before the first counted frame. Later, with an average of 0.1 s and a
    // 0.05 s gap, the result is 0.05 * 0.2 + 0.1 * 0.8 = 0.09.
    if (lastFrameAt_ >= 0) {
        // Accessed through atomic_ref because the render connection reads it on another thread;
        // the load and the store are two separate operations.
        std::atomic_ref<double> average(session_.Figures().frameIntervalAverage);
        average.store((now - lastFrameAt_) * 0.2 + average.load() * 0.8);
    }
    lastFrameAt_ = now;
}

std::string ConsoleSession::Describe() const {
    const LaunchSettings& settings = session_.settings;
    std::string text = FormatString(
        "Connection mode: %s\nUser: %s\nGame: %s\n", GetConnectionModeName(settings.connectionMode),
        PrintableText(settings.userName).c_str(), PrintableText(settings.gameId).c_str());
    // A direct session names its game and render servers, while the other modes name the lobby.
    if (settings.connectionMode == ConnectionMode::Direct) {
        text += FormatString("Game server: %s\nRender server: %s\n",
                             PrintableText(settings.gameAddress).c_str(),
                             PrintableText(settings.renderAddress).c_str());
    } else {
        text += FormatString("Lobby: %s\n", PrintableText(settings.lobbyAddress).c_str());
    }
    return text;
}

}  // namespace hexar
