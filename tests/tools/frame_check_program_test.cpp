// qorvan-frame-check as the benchmark and a developer run it: what it prints
// and the exit status scripts rely on.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

namespace fs = std::filesystem;
using hexar::testing_support::ChildProcess;

// Each host line holds a frame number, three numeric columns and a 16-digit hexadecimal digest.
// Each client line also starts with the frame number and ends with a digest.
constexpr const char* kHost =
    "1 100.000000 100.001000 40000 00000000000000a1\n"
    "2 100.016667 100.017500 9000 00000000000000a2\n";
constexpr const char* kClientMatching =
    "1 100.01 100.012 100.014 00000000000000a1\n"
    "2 100.02 100.022 100.030 00000000000000a2\n";
// Identical to kClientMatching except for frame 2's digest, so exactly one difference is reported.
constexpr const char* kClientDiffering =
    "1 100.01 100.012 100.014 00000000000000a1\n"
    "2 100.02 100.022 100.030 00000000000000b2\n";

class FrameCheckProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, hence the writable string. Each test gets its own
        // folder, and TearDown removes it with its contents while ignoring errors.
        std::string pattern = (fs::temp_directory_path() / "frame_check.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Binary mode writes the text byte for byte, so a missing final newline stays missing, as the
    // cut-short case needs. Returns the path to pass as an argument.
    std::string Write(const std::string& name, const std::string& text) {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    struct Result {
        int exitCode = -1;
        std::string output, errors;
    };

    // Sends the program's standard output and error to files in the test folder. When Wait gives
    // no exit status within 30 seconds, exitCode is -1, which no case expects.
    Result Run(const std::vector<std::string>& arguments) {
        ChildProcess::Options options;
        options.program = QORVAN_FRAME_CHECK_PATH;
        options.arguments = arguments;
        options.outputFile = folder_ / "out.txt";
        options.errorFile = folder_ / "err.txt";
        ChildProcess program(options);
        Result result;
        result.exitCode = program.Wait(std::chrono::seconds(30)).value_or(-1);
        result.output = program.Output();
        result.errors = program.Errors();
        return result;
    }

    fs::path folder_;
};

TEST_F(FrameCheckProgramTest, PrintsTheDifferencesAndASummaryWithTheirExitStatus) {
    struct Case {
        const char* name;
        const char* host;
        const char* client;
        int exitCode;
        const char* output;
        const char* errorsMention;  // "" when nothing is expected on standard error
    };
    // The cases pin the exit status: 0 when nothing differs, 1 when a picture differs (even
    // alongside a bad line, as the sixth case shows), and 2 for a bad line with no difference. A
    // cut-short last line is only reported and still gives 0.
    const Case cases[] = {
        {"every picture matches", kHost, kClientMatching, 0,
         "2 presented, 2 match the encoder, 0 differ, 0 without digest\n", ""},
        {"one picture differs", kHost, kClientDiffering, 1,
         "frame 2 differs: encoder 00000000000000a2, client 00000000000000b2\n"
         "2 presented, 1 match the encoder, 1 differ, 0 without digest\n",
         ""},
        {"logs without digests", "1 100.0 100.001 40000\n", "1 100.01 100.012 100.014 -\n", 0,
         "1 presented, 0 match the encoder, 0 differ, 1 without digest\n", ""},
        {"a frame the host's log does not name", kHost, "3 100.04 100.042 100.046 -\n", 0,
         "1 presented, 0 match the encoder, 0 differ, 1 without digest\n",
         "1 presented pictures have no line in"},
        {"a bad line in the client's log", kHost,
         "1 100.01 100.012 100.014 00000000000000a1\nnonsense\n", 2,
         "1 presented, 1 match the encoder, 0 differ, 0 without digest\n",
         "client.txt:2: expected 4 to 6 columns, found 1"},
        {"a bad line and a difference", "1 100.0 100.001 40000 00000000000000a1\nx\n",
         "1 100.01 100.012 100.014 00000000000000b1\n", 1,
         "frame 1 differs: encoder 00000000000000a1, client 00000000000000b1\n"
         "1 presented, 0 match the encoder, 1 differ, 0 without digest\n",
         "host.txt:2:"},
        {"a client log cut short", kHost, "1 100.01 100.012 100.014 00000000000000a1\n2 100.0", 0,
         "1 presented, 1 match the encoder, 0 differ, 0 without digest\n",
         "client.txt:2: the last line is cut short"},
    };
    // The same host.txt and client.txt paths are rewritten for each case, so the file names in
    // error messages stay fixed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = Run({Write("host.txt", c.host), Write("client.txt", c.client)});
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.output, c.output);
        // An empty errorsMention requires empty standard error; otherwise the errors only need to
        // contain that text.
        if (*c.errorsMention == '\0') {
            EXPECT_EQ(result.errors, "");
        } else {
            EXPECT_NE(result.errors.find(c.errorsMention), std::string::npos) << result.errors;
        }
    }
}

TEST_F(FrameCheckProgramTest, UnreadableInputEndsWithStatusTwo) {
    const std::string host = Write("host.txt", kHost);
    const std::string client = Write("client.txt", kClientMatching);
    const std::string missing = (folder_ / "missing.txt").string();

    // A missing input file gives status 2 and prints no summary.
    Result result = Run({host, missing});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_NE(result.errors.find("cannot read " + missing), std::string::npos) << result.errors;

    result = Run({folder_.string(), client});  // a folder opens, but does not read
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.errors.find("cannot read"), std::string::npos) << result.errors;

    // A single argument instead of two prints the usage text and gives status 2.
    result = Run({host});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.errors.find("usage:"), std::string::npos) << result.errors;
}

}  // namespace
