/*
 * Tests a process-wide settings store that loads lazily from the first usable JSON file on a
 * search path and then keeps that result. The path runs through an explicit path from the
 * environment, a file named after the executable, one beside it, one under the XDG config home (or
 * HOME/.config), and one in the current directory. The fixture points each location at a fresh
 * temporary tree and resets the store with a fake executable path, so every test starts unloaded
 * and chooses which files exist. Tests cover search order, skipped files and their reasons,
 * type-strict getters, in-memory SetPropertyInt, the key length limit and concurrent first access.
 */
#include "foundation/properties.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <log4cplus/logger.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/bounded_file_read.h"
#include "foundation/logging_setup.h"
#include "recording_appender.h"
#include "saved_environment.h"

namespace hexar {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

using testing_support::SavedEnvironment;

// Every search location lives in a fresh temporary directory: the program path stands in
// at <tmp>/bin/app, the XDG config home is <tmp>/xdg, HOME is <tmp>/home and the test
// runs in <tmp>/cwd.
class PropertiesTest : public testing::Test {
protected:
    // mkdtemp fills in the XXXXXX suffix in place; the ASSERT ends SetUp early if the directory
    // cannot be made.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "properties_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (const char* dir : {"bin", "xdg", "home", "cwd"}) {
            fs::create_directories(root_ / dir);
        }
        // The current-directory location is relative, so the test runs inside cwd and TearDown
        // returns to the directory saved here.
        previousDirectory_ = fs::current_path();
        fs::current_path(root_ / "cwd");

        // An inherited explicit path would outrank every file the tests write.
        unsetenv("HEXAR_CONFIG");
        setenv("XDG_CONFIG_HOME", (root_ / "xdg").c_str(), 1);
        setenv("HOME", (root_ / "home").c_str(), 1);
        // Clears any loaded settings and makes the executable-relative locations resolve under
        // <tmp>/bin.
        ResetCloudPropertiesForTesting(ExecutablePath());
    }

    void TearDown() override {
        // Called without a path, the store goes back to the running program's own location, as the
        // last test in this file expects.
        ResetCloudPropertiesForTesting();
        fs::current_path(previousDirectory_);
        fs::remove_all(root_);
    }

    std::string ExecutablePath() const { return (root_ / "bin" / "app").string(); }
    fs::path ExeNamedFile() const { return root_ / "bin" / "app.CloudProperties.json"; }
    fs::path ExeDirectoryFile() const { return root_ / "bin" / "CloudProperties.json"; }
    fs::path XdgFile() const { return root_ / "xdg" / "qorvan-client" / "CloudProperties.json"; }
    fs::path HomeConfigFile() const {
        return root_ / "home" / ".config" / "qorvan-client" / "CloudProperties.json";
    }
    fs::path CurrentDirectoryFile() const { return root_ / "cwd" / "CloudProperties.json"; }

    // Writes the bytes exactly as given and creates parent directories, so the size-limit tests
    // get the byte counts they compute.
    static void WriteFile(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    // A document naming where it was found, so tests can tell which file won.
    static std::string SourceDocument(const std::string& source) {
        // For example, SourceDocument("xdg") yields {"Cloud":{"Source":"xdg"}}, which is read back
        // through the key Cloud.Source.
        return "{\"Cloud\":{\"Source\":\"" + source + "\"}}";
    }

    // These are constructed with the fixture, before SetUp changes anything, so they see the
    // environment as the test runner left it.
    SavedEnvironment savedConfig_{"HEXAR_CONFIG"};
    SavedEnvironment savedXdg_{"XDG_CONFIG_HOME"};
    SavedEnvironment savedHome_{"HOME"};
    fs::path root_;
    fs::path previousDirectory_;
};

TEST_F(PropertiesTest, NoFileAnywhereGivesDefaults) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LoadCloudProperties());
    // A search that finds nothing is silent; only files that exist but are refused get reported.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "missing files are the usual case";
    EXPECT_FALSE(GetPropertyBool("Cloud.Flag"));
    EXPECT_EQ(GetPropertyInt("Cloud.Number", 42), 42);
    EXPECT_EQ(GetPropertyString("Cloud.Text", "fallback"), "fallback");
    EXPECT_EQ(GetPropertyString("Cloud.Text", nullptr), "");
    EXPECT_FALSE(LoadCloudProperties()) << "the result of the first search is kept";
}

// HomeConfigFile is left out of this list because SetUp sets XDG_CONFIG_HOME, which takes the
// place of HOME/.config.
TEST_F(PropertiesTest, LocationsAreTriedInOrder) {
    const fs::path explicitFile = root_ / "explicit.json";
    setenv("HEXAR_CONFIG", explicitFile.c_str(), 1);
    const std::vector<std::pair<fs::path, std::string>> locations = {
        {explicitFile, "explicit"},      {ExeNamedFile(), "exe-named"},
        {ExeDirectoryFile(), "exe-dir"}, {XdgFile(), "xdg"},
        {CurrentDirectoryFile(), "cwd"},
    };
    for (const auto& [path, source] : locations) {
        WriteFile(path, SourceDocument(source));
    }
    // Remove the winner each round; the next location must take over.
    for (const auto& [path, source] : locations) {
        // Reset before each load, since a finished search is otherwise kept; after the last
        // removal no file is left and the load reports false.
        ResetCloudPropertiesForTesting(ExecutablePath());
        EXPECT_TRUE(LoadCloudProperties()) << source;
        EXPECT_EQ(GetPropertyString("Cloud.Source", "none"), source);
        fs::remove(path);
    }
    ResetCloudPropertiesForTesting(ExecutablePath());
    EXPECT_FALSE(LoadCloudProperties());
}

// A truncated explicit file does not stop the search; the next location still wins.
TEST_F(PropertiesTest, MalformedExplicitFileFallsThroughToExecutableFile) {
    const fs::path broken = root_ / "broken.json";
    WriteFile(broken, "{\"Cloud\":{\"Source\":\"broken\"");
    setenv("HEXAR_CONFIG", broken.c_str(), 1);
    WriteFile(ExeNamedFile(), SourceDocument("exe-named"));
    EXPECT_TRUE(LoadCloudProperties());
    EXPECT_EQ(GetPropertyString("Cloud.Source", "none"), "exe-named");
}

TEST_F(PropertiesTest, UnusableExplicitPathsAreSkipped) {
    WriteFile(CurrentDirectoryFile(), SourceDocument("cwd"));
    // A missing file, a directory and an empty value are each passed over; no LoadCloudProperties
    // call is needed because the first getter loads.
    for (const fs::path& path : {root_ / "missing.json", root_ / "bin", fs::path("")}) {
        setenv("HEXAR_CONFIG", path.c_str(), 1);
        ResetCloudPropertiesForTesting(ExecutablePath());
        EXPECT_EQ(GetPropertyString("Cloud.Source", "none"), "cwd") << path;
    }
}

// Settings are read before logging is set up in some programs: the reasons go to
// standard error then.
TEST_F(PropertiesTest, RefusedFilesAreSkippedWithTheirReason) {
    WriteFile(CurrentDirectoryFile(), SourceDocument("cwd"));
    const fs::path fifo = root_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Valid JSON, one byte past the limit.
    const std::string document = SourceDocument("big");
    const fs::path big = root_ / "big.json";
    WriteFile(big, document + std::string(kMaxConfigurationFileBytes + 1 - document.size(), ' '));
    const struct {
        fs::path path;
        std::string reason;
    } cases[] = {
        {"/dev/zero", "not a regular file (a character device)"},
        {fifo, "not a regular file (a FIFO)"},
        {root_ / "bin", "not a regular file (a directory)"},
        {big, "1048577 bytes, beyond the limit of 1048576"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        setenv("HEXAR_CONFIG", c.path.c_str(), 1);
        ResetCloudPropertiesForTesting(ExecutablePath());
        testing::internal::CaptureStderr();
        // The load still succeeds because the current-directory file is found after the refused
        // one.
        EXPECT_TRUE(LoadCloudProperties());
        // Each skip is one line: the program's short name, the path in quotes, then the reason,
        // ending with a full stop.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string(program_invocation_short_name) + ": Settings file '" +
                      c.path.string() + "' skipped: " + c.reason + ".\n");
        EXPECT_EQ(GetPropertyString("Cloud.Source", "none"), "cwd");
    }
}

TEST_F(PropertiesTest, FileAtTheSizeLimitLoads) {
    const std::string document = SourceDocument("at-limit");
    // Newline padding brings the file to exactly the limit, and trailing whitespace after the
    // object is accepted.
    WriteFile(CurrentDirectoryFile(),
              document + std::string(kMaxConfigurationFileBytes - document.size(), '\n'));
    EXPECT_TRUE(LoadCloudProperties());
    EXPECT_EQ(GetPropertyString("Cloud.Source", "none"), "at-limit");
}

TEST_F(PropertiesTest, MalformedFileIsReportedWithLineAndColumn) {
    // Columns count from 1: on the third line, the opening quote of "/ca.pem" sits at column 24,
    // where the colon was due. The XDG document is 24 characters long, so column 25 is just past
    // its end.
    WriteFile(ExeNamedFile(), "{\n  \"Cloud\": {\n    \"Lobby\": {\"CaFile\" \"/ca.pem\"}\n  }\n}");
    WriteFile(XdgFile(), "{\"Cloud\":{\"Source\":\"xdg\"");
    WriteFile(CurrentDirectoryFile(), SourceDocument("cwd"));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(LoadCloudProperties());
    const std::string prefix = std::string(program_invocation_short_name) + ": Settings file '";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              prefix + ExeNamedFile().string() +
                  "' skipped: not valid JSON at line 3, column 24: "
                  "':' expected after a member name.\n" +
                  prefix + XdgFile().string() +
                  "' skipped: not valid JSON at line 1, column 25: unterminated object.\n");
    EXPECT_EQ(GetPropertyString("Cloud.Source", "none"), "cwd");
}

TEST_F(PropertiesTest, SkippedFileIsLoggedOnceLoggingIsSetUp) {
    const fs::path broken = root_ / "broken.json";
    // "[1, 2" is five characters, hence column 6 where the text ends inside the array.
    WriteFile(broken, "[1, 2");
    setenv("HEXAR_CONFIG", broken.c_str(), 1);
    LoggingConfig config;
    config.filtersFile.clear();
    SetupLogging(config);
    log4cplus::helpers::SharedObjectPtr<testing_support::RecordingAppender> recorder(
        new testing_support::RecordingAppender);
    // Added to the root logger after SetupLogging, so it records what the settings loader logs.
    log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(recorder.get()));
    testing::internal::CaptureStderr();
    // Nothing else exists to load, so the result is false after the skip.
    EXPECT_FALSE(LoadCloudProperties());
    const std::string output = testing::internal::GetCapturedStderr();
    ShutdownLogging();
    const std::string line = "Settings file '" + broken.string() +
                             "' skipped: not valid JSON at line 1, column 6: the text ends "
                             "where a value should be.";
    // The recorder receives exactly one WARN line, and standard error carries the same text in the
    // log layout under the logger Cloud.Utility.Properties.
    EXPECT_EQ(recorder->Lines(), std::vector<std::string>{"WARN " + line});
    EXPECT_THAT(output, HasSubstr("(WARN) [Cloud.Utility.Properties] " + line)) << output;
}

TEST_F(PropertiesTest, ConfigHomeDefaultsToDotConfigUnderHome) {
    WriteFile(HomeConfigFile(), SourceDocument("home"));
    WriteFile(CurrentDirectoryFile(), SourceDocument("cwd"));
    // An unset XDG_CONFIG_HOME and an empty one both fall back to HOME/.config, whose file beats
    // the current directory.
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(GetPropertyString("Cloud.Source", "none"), "home");

    setenv("XDG_CONFIG_HOME", "", 1);
    // The earlier result is kept, so the second variant needs a reset to search again.
    ResetCloudPropertiesForTesting(ExecutablePath());
    EXPECT_EQ(GetPropertyString("Cloud.Source", "none"), "home");
}

TEST_F(PropertiesTest, LaterTextInFileIsIgnored) {
    // Only the first JSON value is parsed; what follows it is not checked.
    WriteFile(CurrentDirectoryFile(), "{\"Cloud\":{\"Number\":7}}\nnot json at all {");
    EXPECT_TRUE(LoadCloudProperties());
    EXPECT_EQ(GetPropertyInt("Cloud.Number", 0), 7);
}

TEST_F(PropertiesTest, NonObjectRootLoadsButNothingIsFound) {
    // Non-object roots load, yet lookups never index into them, the key "0" included, and
    // SetPropertyInt cannot create members on them.
    for (const char* document : {"[1, 2, {\"Cloud\": {\"Number\": 7}}]", "\"text\"", "12"}) {
        WriteFile(CurrentDirectoryFile(), document);
        ResetCloudPropertiesForTesting(ExecutablePath());
        EXPECT_TRUE(LoadCloudProperties()) << document;
        EXPECT_EQ(GetPropertyInt("Cloud.Number", -1), -1) << document;
        EXPECT_EQ(GetPropertyString("0", "default"), "default") << document;
        EXPECT_FALSE(SetPropertyInt("Cloud.Number", 3)) << document;
    }
}

TEST_F(PropertiesTest, KeyComponentsSelectNestedMembersOnly) {
    // Key components split on dots and each one selects a nested member, so a member literally
    // named Cloud.Mode is not matched.
    WriteFile(CurrentDirectoryFile(), "{\"Cloud.Mode\": 1, \"Cloud\": {\"Other\": 2}}");
    EXPECT_EQ(GetPropertyInt("Cloud.Mode", -1), -1) << "a dotted member name is not a key";

    WriteFile(CurrentDirectoryFile(), "{\"Cloud\": {\"Mode\": 1}}");
    ResetCloudPropertiesForTesting(ExecutablePath());
    EXPECT_EQ(GetPropertyInt("Cloud.Mode", -1), 1);
}

TEST_F(PropertiesTest, GettersConvertNoTypes) {
    WriteFile(CurrentDirectoryFile(),
              "{\"Cloud\": {\"One\": 1, \"Five\": \"5\", \"Yes\": true, \"Null\": null,"
              " \"Section\": {\"Value\": 3}}}");
    // Getters never convert. The number 1 is not true, the string "5" is not an int and true is
    // not an int, while null reads as 0 from GetPropertyInt.
    EXPECT_FALSE(GetPropertyBool("Cloud.One"));
    EXPECT_TRUE(GetPropertyBool("Cloud.Yes"));
    EXPECT_EQ(GetPropertyInt("Cloud.One", -1), 1);
    EXPECT_EQ(GetPropertyInt("Cloud.Five", -1), -1);
    EXPECT_EQ(GetPropertyInt("Cloud.Yes", -1), -1);
    EXPECT_EQ(GetPropertyInt("Cloud.Null", -1), 0);
    // An object, a path through a number and a null key all give the default.
    EXPECT_EQ(GetPropertyInt("Cloud.Section", -1), -1);
    EXPECT_EQ(GetPropertyInt("Cloud.One.Deeper", -1), -1);
    EXPECT_EQ(GetPropertyString("Cloud.Five", "d"), "5");
    EXPECT_EQ(GetPropertyString("Cloud.One", "d"), "d");
    EXPECT_EQ(GetPropertyInt("Cloud.Section.Value", -1), 3);
    EXPECT_EQ(GetPropertyInt(nullptr, -1), -1);
}

TEST_F(PropertiesTest, SetPropertyIntCreatesIntermediateObjects) {
    // Network and Cloud are both created when missing, and a second call replaces the value.
    EXPECT_TRUE(SetPropertyInt("Cloud.Network.Port", 8080));
    EXPECT_EQ(GetPropertyInt("Cloud.Network.Port", -1), 8080);
    EXPECT_TRUE(SetPropertyInt("Cloud.Network.Port", -5)) << "replaces the earlier value";
    EXPECT_EQ(GetPropertyInt("Cloud.Network.Port", -1), -5);
    EXPECT_FALSE(fs::exists(CurrentDirectoryFile())) << "changes stay in memory";
}

TEST_F(PropertiesTest, SetPropertyIntRefusesThroughInteger) {
    // Cloud holds the number 4, so setting Cloud.Mode is refused rather than turning 4 into an
    // object.
    WriteFile(CurrentDirectoryFile(), "{\"Cloud\": 4}");
    EXPECT_FALSE(SetPropertyInt("Cloud.Mode", 1));
    EXPECT_EQ(GetPropertyInt("Cloud", -1), 4);
}

TEST_F(PropertiesTest, OverLongKeysAreRejectedNotTruncated) {
    // The longest allowed key still finds its member. A key one byte longer is refused by every
    // getter and by SetPropertyInt, and the member is unchanged afterwards.
    const std::string longest(kMaxPropertyKeyLength, 'k');
    const std::string tooLong = longest + "k";
    // Truncating the over-long key would find the member named by its first 259 bytes.
    WriteFile(CurrentDirectoryFile(), "{\"" + longest + "\": 9}");
    EXPECT_EQ(GetPropertyInt(longest.c_str(), -1), 9);
    EXPECT_EQ(GetPropertyInt(tooLong.c_str(), -1), -1);
    EXPECT_EQ(GetPropertyString(tooLong.c_str(), "d"), "d");
    EXPECT_FALSE(GetPropertyBool(tooLong.c_str()));
    EXPECT_FALSE(SetPropertyInt(tooLong.c_str(), 1));
    EXPECT_EQ(GetPropertyInt(longest.c_str(), -1), 9);
}

TEST_F(PropertiesTest, FirstAccessLoadsAndLaterFileChangesAreNotSeen) {
    WriteFile(CurrentDirectoryFile(), "{\"Cloud\": {\"N\": 1}}");
    // This access triggers the load. A later explicit load returns true from the kept result
    // without rereading the file.
    EXPECT_EQ(GetPropertyInt("Cloud.N", -1), 1);
    WriteFile(CurrentDirectoryFile(), "{\"Cloud\": {\"N\": 2}}");
    EXPECT_TRUE(LoadCloudProperties());
    EXPECT_EQ(GetPropertyInt("Cloud.N", -1), 1);
}

TEST_F(PropertiesTest, ConcurrentFirstAccessLoadsOnce) {
    WriteFile(CurrentDirectoryFile(), "{\"Cloud\": {\"N\": 5}}");
    // Eight threads race to make the first access on an unloaded store, and each must see the
    // file's value.
    std::vector<std::thread> threads;
    std::vector<int> results(8, 0);
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] { results[i] = GetPropertyInt("Cloud.N", -1); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const int result : results) {
        EXPECT_EQ(result, 5);
    }
}

TEST(PropertiesLocationsTest, ExecutableLocationsComeFromTheRunningProgram) {
    // No fixture here: only the explicit-path variable is cleared, so no explicit entry is listed,
    // and the reset without a path uses the running program.
    SavedEnvironment savedConfig("HEXAR_CONFIG");
    unsetenv("HEXAR_CONFIG");
    ResetCloudPropertiesForTesting();
    const std::vector<std::string> locations = CloudPropertiesLocations();
    const fs::path executable = fs::read_symlink("/proc/self/exe");
    // Only the two executable entries at the front and the relative current-directory name at the
    // end are pinned; entries between them are not checked.
    ASSERT_GE(locations.size(), 3u);
    EXPECT_EQ(locations[0], executable.string() + ".CloudProperties.json");
    EXPECT_EQ(locations[1], (executable.parent_path() / "CloudProperties.json").string());
    EXPECT_EQ(locations.back(), "CloudProperties.json");
}

}  // namespace
}  // namespace hexar
