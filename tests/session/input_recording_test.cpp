// Input recordings: the file format, default names, pacing and error paths.

#include "session/input_recording.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "session_recorder.h"

namespace hexar {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

// Each test gets its own scratch folder in the system temp directory, so recordings from different
// tests never collide.
class InputRecordingTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps separate test processes apart and the test name keeps tests of one
        // run apart.
        folder_ = fs::temp_directory_path() /
                  ("qorvan-recording-" + std::to_string(getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    // remove_all deletes the folder recursively, along with every recording a test wrote into it.
    void TearDown() override { fs::remove_all(folder_); }

    std::string Path(const char* name) const { return (folder_ / name).string(); }

    static std::string ReadAll(const std::string& path) {
        // Binary mode keeps the byte count exact; a file that cannot be opened yields an empty
        // string, since the iterator range is then empty.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // A recording of key presses with the given timestamps.
    std::string WriteRecording(const char* name, const std::vector<double>& timestamps,
                               const std::string& header = std::string("HXRI\x01\0\0\0", 8),
                               size_t trailingBytes = 0) {
        // Key codes start at 0x41 and rise by one per timestamp, so a test can tell from the codes
        // which records were sent.
        const std::string path = Path(name);
        std::ofstream out(path, std::ios::binary);
        out << header;
        uint32_t key = 0x41;
        for (double timestamp : timestamps) {
            const auto bytes = InputEventRecordBytes(MakeKeyDownEvent(key++, timestamp));
            out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        // The trailing 0x7f bytes form an incomplete record after the whole ones; 20 of them are
        // fewer than the 32 bytes a record takes.
        out << std::string(trailingBytes, '\x7f');
        return path;
    }

    fs::path folder_;
};

TEST_F(InputRecordingTest, DefaultNamesCountUpAndAvoidColons) {
    // The expected name turns each colon of "b:o:b" into an underscore and ends in a two-digit
    // counter.
    const std::regex pattern("event_b_o_b_menu_([0-9]{2})\\.hbi");
    std::smatch first, second;
    const std::string a = DefaultRecordingName("b:o:b");
    const std::string b = DefaultRecordingName("b:o:b");
    ASSERT_TRUE(std::regex_match(a, first, pattern)) << a;
    ASSERT_TRUE(std::regex_match(b, second, pattern)) << b;
    // The second call's counter is exactly one above the first's, so each call advances a counter
    // kept between calls.
    EXPECT_EQ(std::stoi(second[1]), std::stoi(first[1]) + 1);
}

TEST_F(InputRecordingTest, RecorderWritesTheHeaderAndWholeRecords) {
    const std::string path = Path("out.hbi");
    {
        // The recorder lives only inside this block, so it is destroyed before the file is read
        // back.
        InputRecorder recorder(path);
        EXPECT_TRUE(recorder.HeaderWritten());
        recorder.Append(MakeKeyDownEvent(0x41, 1.25));
        recorder.Append(MakeKeyUpEvent(0x41, 1.5));
    }
    const std::string bytes = ReadAll(path);
    // 8 header bytes plus two 32-byte records gives 72 bytes: both records were written whole.
    ASSERT_EQ(bytes.size(), 8u + 2 * 32u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("HXRI\x01\0\0\0", 8));
    const auto first = InputEventFromRecordBytes(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()) + 8, 32));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, InputEvent_KeyDown);
    EXPECT_DOUBLE_EQ(first->timestamp, 1.25);
}

TEST_F(InputRecordingTest, RecorderWithoutFileDropsRecords) {
    // The folder is never created, so the file cannot be opened: no header is written, Append is
    // dropped and Close still returns true.
    InputRecorder recorder(Path("missing-folder/out.hbi"));
    EXPECT_FALSE(recorder.HeaderWritten());
    recorder.Append(MakeKeyDownEvent(0x41, 0));
    EXPECT_TRUE(recorder.Close());
}

TEST_F(InputRecordingTest, ReplayIsPacedByTheRecordedTimestamps) {
    // Three whole records and the start of a fourth, which is never sent.
    InputReplayer replayer(
        WriteRecording("three.hbi", {10.0, 10.5, 11.0}, std::string("HXRI\x01\0\0\0", 8), 20));
    ASSERT_TRUE(replayer.IsActive());
    std::vector<uint32_t> sent;
    replayer.SetSink([&sent](const InputEvent& event) { sent.push_back(event.key.keyCode); });
    EXPECT_TRUE(replayer.Tick(1000.0));  // not started: nothing is due
    EXPECT_TRUE(sent.empty());

    // Start ties the first record's timestamp 10.0 to clock time 100.0, so a record stamped t is
    // due at 100.0 + (t - 10.0).
    ASSERT_TRUE(replayer.Start(100.0));
    EXPECT_TRUE(replayer.Tick(99.0));
    EXPECT_TRUE(sent.empty());
    // At 100.0 the first record is due; at 100.4 the second, due at 100.5, is not yet.
    EXPECT_TRUE(replayer.Tick(100.0));
    EXPECT_THAT(sent, ElementsAre(0x41u));
    EXPECT_TRUE(replayer.Tick(100.4));
    EXPECT_THAT(sent, ElementsAre(0x41u));
    // Several due records go out in one tick; the end of the file ends it.
    EXPECT_FALSE(replayer.Tick(101.0));
    EXPECT_THAT(sent, ElementsAre(0x41u, 0x42u, 0x43u));
}

TEST_F(InputRecordingTest, BadReplayFilesAreReported) {
    struct Case {
        const char* name;
        std::string header;
    };
    // Each header differs from the recorder's in one byte, in the marker, or by being two bytes
    // short, and no file holds records.
    const Case cases[] = {
        {"version2.hbi", std::string("HXRI\x02\0\0\0", 8)},
        {"magic.hbi", std::string("HXRJ\x01\0\0\0", 8)},
        {"short.hbi", std::string("HXRI\x01\0", 6)},
    };
    auto journal = std::make_shared<testing_support::Journal>();
    testing_support::RecordingFactory factory(journal);
    testing_support::RecordingSession session(factory, journal);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteRecording(c.name, {}, c.header);
        // Clearing first leaves the journal holding only this attempt's entries.
        journal->Clear();
        EXPECT_FALSE(session.StartReplay(path));
        EXPECT_THAT(journal->Entries(), ElementsAre("error ReplayFile_Loading '" + path + "'"));
        EXPECT_FALSE(session.Input().IsReplaying());
    }
    journal->Clear();
    // A file that does not exist also gives exactly one journal entry, though its text is not
    // checked.
    EXPECT_FALSE(session.StartReplay(Path("absent.hbi")));
    EXPECT_EQ(journal->Entries().size(), 1u);
}

TEST_F(InputRecordingTest, StoppingTwiceFailsTheSecondTime) {
    auto journal = std::make_shared<testing_support::Journal>();
    testing_support::RecordingFactory factory(journal);
    testing_support::RecordingSession session(factory, journal);
    EXPECT_TRUE(session.Input().StartRecordingEvents(Path("stop.hbi")));
    session.Input().SendInputEvent(MakeKeyDownEvent(0x41));  // no connection: neither sent nor kept
    EXPECT_TRUE(session.Input().StopRecordingEvents());
    // Once the recording has stopped, a second stop has nothing to close and returns false.
    EXPECT_FALSE(session.Input().StopRecordingEvents());
    // Only the 8-byte header remains, since the key press was never recorded.
    EXPECT_EQ(ReadAll(Path("stop.hbi")).size(), 8u);
}

}  // namespace
}  // namespace hexar
