#include "audio/pulse_audio_player.h"

#include <gtest/gtest.h>
#include <log4cplus/logger.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "audio/audio_stream.h"
#include "foundation/logging_setup.h"
#include "pulse_test_server.h"
#include "recording_appender.h"
#include "saved_environment.h"
#include "test_ogg_stream.h"

namespace hexar {
namespace {

using namespace std::chrono_literals;
using audio_test::OggTestPage;
using testing_support::PulseTestServer;
using Clock = std::chrono::steady_clock;

constexpr int kSourceRate = 44100;

// Sends Ogg pages as a live game server would: each page once its audio
// exists, handed to the stream in odd-sized pieces on a thread of its own.
class LiveFeeder {
public:
    LiveFeeder(AudioStream& stream, std::vector<OggTestPage> pages)
        : stream_(stream), pages_(std::move(pages)), thread_([this] { Run(); }) {}
    ~LiveFeeder() {
        stop_ = true;
        thread_.join();
    }
    bool Done() const { return done_; }

private:
    void Run() {
        const auto start = Clock::now();
        int64_t streamBase = 0, lastGranule = 0;
        for (const OggTestPage& page : pages_) {
            if (stop_)
                return;
            if (page.granule > 0) {
                const auto due = start + std::chrono::microseconds((streamBase + page.granule) *
                                                                   1000000 / kSourceRate);
                std::this_thread::sleep_until(due);
                lastGranule = page.granule;
            } else if (page.granule == 0 && lastGranule > 0) {
                // A chained stream begins; its time continues after the last one.
                streamBase += lastGranule;
                lastGranule = 0;
            }
            for (size_t offset = 0; offset < page.bytes.size(); offset += kPiece) {
                const size_t size = std::min(kPiece, page.bytes.size() - offset);
                uint8_t* area = stream_.Reserve(uint32_t(kPiece + 64));
                if (area == nullptr)
                    continue;
                std::memcpy(area, page.bytes.data() + offset, size);
                stream_.Commit(uint32_t(size));
            }
        }
        done_ = true;
    }

    static constexpr size_t kPiece = 333;
    AudioStream& stream_;
    std::vector<OggTestPage> pages_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

std::vector<OggTestPage> Chain(std::vector<OggTestPage> first,
                               const std::vector<OggTestPage>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The first frame from which the recording is not silent.
size_t FirstSound(const std::vector<float>& samples) {
    for (size_t i = 0; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > 0.01f)
            return i / 2;
    return samples.size() / 2;
}

struct QueueFigures {
    std::vector<float> queued;  // seconds, as the playback thread saw them, every 50 ms
    float minSpeed = 2.0f;
    float maxSpeed = 0.0f;
};

class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Player failures show up in the test output.
        LoggingConfig config;
        config.filtersFile.clear();
        config.consoleEnabled = true;
        SetupLogging(config);
    }
    void StartServer(int rate, const std::string& recordedSink) {
        server = std::make_unique<PulseTestServer>(rate);
        ASSERT_TRUE(server->Ready()) << server->Log();
        server->StartRecording(recordedSink);
        auto owned = std::make_unique<PulseAudioPlayer>();
        player = owned.get();
        stream = std::make_unique<AudioStream>(std::move(owned));
    }
    void TearDown() override {
        stream.reset();
        server.reset();
        ShutdownLogging();
    }

    // Samples the device queue and the speed until `until`.
    QueueFigures Watch(Clock::time_point until) {
        QueueFigures figures;
        while (Clock::now() < until) {
            std::this_thread::sleep_for(50ms);
            figures.queued.push_back(stream->QueuedSeconds());
            figures.minSpeed = std::min(figures.minSpeed, player->Speed());
            figures.maxSpeed = std::max(figures.maxSpeed, player->Speed());
        }
        return figures;
    }

    std::unique_ptr<PulseTestServer> server;
    PulseAudioPlayer* player = nullptr;
    std::unique_ptr<AudioStream> stream;
};

// CPU seconds the thread named `name` of this process has used.
double ThreadCpuSeconds(const std::string& name) {
    double total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string taskName;
        std::getline(comm, taskName);
        if (taskName != name)
            continue;
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        std::vector<std::string> values;
        while (fields >> field)
            values.push_back(field);
        // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
        if (values.size() > 12)
            total +=
                double(std::stoull(values[11]) + std::stoull(values[12])) / sysconf(_SC_CLK_TCK);
    }
    return total;
}

// One live session on a 48 kHz server: a 440 Hz stream chained to a 660 Hz
// stream, fed in pieces in real time, recorded from the sink's monitor.
TEST_F(PlaybackTest, LiveChainedStreamIsHeardWithoutGapsAndTheQueueSettles) {
    constexpr int kRate = 48000;
    StartServer(kRate, "first");
    ASSERT_TRUE(stream->Start());
    EXPECT_EQ(player->SampleRate(), uint32_t(kRate));
    EXPECT_EQ(player->Channels(), 2u);
    EXPECT_EQ(player->DeviceId(), "first");

    constexpr double kFirstSeconds = 5.0, kSecondSeconds = 5.0;
    const auto pages =
        Chain(audio_test::EncodeOggPages(
                  audio_test::RenderTones({{440, kFirstSeconds}}, kSourceRate), kSourceRate, 1),
              audio_test::EncodeOggPages(
                  audio_test::RenderTones({{660, kSecondSeconds}}, kSourceRate), kSourceRate, 2));
    const auto start = Clock::now();
    QueueFigures figures;
    uint32_t underrunsWhileFed = 0;
    {
        LiveFeeder feeder(*stream, pages);
        // The underrun count is taken a second before the sound ends, so a
        // late last page does not count.
        const auto end =
            start + std::chrono::milliseconds(int((kFirstSeconds + kSecondSeconds) * 1000));
        figures = Watch(end - 1s);
        underrunsWhileFed = player->Underruns();
        const QueueFigures last = Watch(end);
        figures.queued.insert(figures.queued.end(), last.queued.begin(), last.queued.end());
        figures.minSpeed = std::min(figures.minSpeed, last.minSpeed);
        figures.maxSpeed = std::max(figures.maxSpeed, last.maxSpeed);
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(feeder.Done());
    }
    // Fed in real time the device never ran dry; once the sound ends it does.
    EXPECT_EQ(underrunsWhileFed, 0u);
    EXPECT_GE(player->Underruns(), 1u);
    const double threadCpu = ThreadCpuSeconds("AudioDecoding");
    const auto recording = server->StopRecording();
    stream->Stop();

    if (const char* dump = getenv("QORVAN_AUDIO_DUMP")) {
        FILE* file = fopen(dump, "wb");
        fwrite(recording.data(), 4, recording.size(), file);
        fclose(file);
    }
    const size_t frames = recording.size() / 2;
    const size_t first = FirstSound(recording);
    ASSERT_LT(first + size_t(kRate * (kFirstSeconds + kSecondSeconds - 0.5)), frames);
    // Both streams are heard in order.
    const size_t window = kRate / 2;
    EXPECT_EQ(audio_test::StrongestTone(recording.data() + (first + kRate) * 2, window, 2, kRate,
                                        {440, 550, 660}),
              440);
    const size_t second = first + size_t(kRate * (kFirstSeconds + 1.0));
    EXPECT_EQ(
        audio_test::StrongestTone(recording.data() + second * 2, window, 2, kRate, {440, 550, 660}),
        660);
    // No gap over 20 ms from the first sound to the end of the second stream.
    const size_t end = first + size_t(kRate * (kFirstSeconds + kSecondSeconds - 0.3));
    EXPECT_LE(audio_test::LongestSilence(recording.data(), end, 2, 1e-3f, first),
              size_t(kRate / 50));

    // The queue settles around 0.1 s and the speed stays within its bounds.
    ASSERT_GT(figures.queued.size(), 40u);
    float sum = 0;
    const size_t tail = 20;  // the last second
    for (size_t i = figures.queued.size() - tail; i < figures.queued.size(); ++i)
        sum += figures.queued[i];
    const float settled = sum / tail;
    EXPECT_NEAR(settled, 0.1f, 0.02f);
    EXPECT_GE(figures.minSpeed, 0.99f);
    EXPECT_LE(figures.maxSpeed, 1.01f);
    if (getenv("QORVAN_AUDIO_TRACE") != nullptr) {
        for (float queued : figures.queued)
            std::printf("%.3f ", queued);
        std::printf("\n");
    }
    std::printf(
        "[ figures  ] settled queue %.4f s, speed %.4f to %.4f, start delay %.3f s, "
        "AudioDecoding thread CPU %.3f s over %.1f s\n",
        settled, figures.minSpeed, figures.maxSpeed, double(first) / kRate, threadCpu,
        kFirstSeconds + kSecondSeconds);
}

TEST_F(PlaybackTest, SwitchingTheDefaultSinkMovesPlayback) {
    constexpr int kRate = 44100;
    StartServer(kRate, "second");
    ASSERT_TRUE(stream->Start());
    LiveFeeder feeder(*stream,
                      audio_test::EncodeOggPages(audio_test::RenderTones({{440, 4.0}}, kSourceRate),
                                                 kSourceRate, 5));
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(player->DeviceId(), "first");
    ASSERT_TRUE(server->Pactl({"set-default-sink", "second"}));
    const auto deadline = Clock::now() + 3s;
    while (player->DeviceId() != "second" && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(player->DeviceId(), "second");
    std::this_thread::sleep_for(1500ms);
    const auto recording = server->StopRecording();
    const size_t first = FirstSound(recording);
    ASSERT_LT(first + kRate, recording.size() / 2);
    // The tone plays on the second sink through most of the second after it
    // starts there. Counted in tenths of a second, so that a gap (a busy
    // machine starving the sound server) or the phase jump of a catch-up
    // costs only the tenths it falls into.
    int tenthsWithTone = 0;
    for (int tenth = 0; tenth < 10; ++tenth) {
        const float* window = recording.data() + (first + size_t(tenth) * kRate / 10) * 2;
        if (audio_test::ToneAmplitude(window, kRate / 10, 2, 0, kRate, 440) > 0.3)
            ++tenthsWithTone;
    }
    EXPECT_GE(tenthsWithTone, 6);
}

TEST_F(PlaybackTest, MutedPlayerPlaysSilenceWithTheQueueAsUsual) {
    constexpr int kRate = 44100;
    StartServer(kRate, "first");
    player->SetMuted(true);
    ASSERT_TRUE(stream->Start());
    EXPECT_TRUE(player->HasOutput()) << "muted is not without output";
    LiveFeeder feeder(*stream,
                      audio_test::EncodeOggPages(audio_test::RenderTones({{440, 2.0}}, kSourceRate),
                                                 kSourceRate, 6));
    const auto figures = Watch(Clock::now() + 1500ms);
    const auto recording = server->StopRecording();
    ASSERT_GT(recording.size(), size_t(kRate));
    EXPECT_EQ(FirstSound(recording), recording.size() / 2);
    EXPECT_GT(*std::max_element(figures.queued.begin(), figures.queued.end()), 0.02f);
}

TEST(PlaybackWithoutServerTest, StartLogsAndTheThreadIdles) {
    LoggingConfig config;
    config.filtersFile.clear();
    SetupLogging(config);
    log4cplus::helpers::SharedObjectPtr<testing_support::RecordingAppender> recorder(
        new testing_support::RecordingAppender);
    log4cplus::Logger::getInstance("CoreAudioPlayer")
        .addAppender(log4cplus::SharedAppenderPtr(recorder.get()));
    {
        testing_support::SavedEnvironment noServer("PULSE_SERVER",
                                                   "unix:/nonexistent/qorvan-no-server");
        auto owned = std::make_unique<PulseAudioPlayer>();
        PulseAudioPlayer* player = owned.get();
        AudioStream stream(std::move(owned));
        EXPECT_FALSE(player->HasOutput()) << "before Start";
        ASSERT_TRUE(stream.Start());
        // The session tells the user from this that it plays without sound.
        EXPECT_FALSE(player->HasOutput());
        EXPECT_EQ(player->SampleRate(), 0u);
        EXPECT_EQ(player->GetNumQueuedFrames(), 0u);
        const auto before = Clock::now();
        EXPECT_TRUE(player->WaitForWriteRequest());
        EXPECT_GE(Clock::now() - before, 90ms);
        EXPECT_FALSE(player->Stream(reinterpret_cast<const uint8_t*>("12345678"), 8));
        // Received audio is discarded: there is no chain to decode it.
        uint8_t* area = stream.Reserve(100);
        ASSERT_NE(area, nullptr);
        stream.Commit(100);
        EXPECT_EQ(stream.PendingIncomingBytes(), 0u);
        stream.Stop();
    }
    const auto lines = recorder->Lines();
    ShutdownLogging();
    // One line, in PulseAudio's terms: the server asked for and libpulse's
    // reason.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "ERROR No sound output: cannot connect to the PulseAudio server "
              "\"unix:/nonexistent/qorvan-no-server\" (PULSE_SERVER): Connection refused. Playing "
              "without sound.");
}

}  // namespace
}  // namespace hexar
