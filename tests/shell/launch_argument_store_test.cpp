// The saved launch arguments: the file format, its safe replacement and mode,
// and the one-start use of what was saved.

#include "shell/launch_argument_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace hexar {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::ReadTextFile;

// Puts an environment variable back when destroyed.
class SavedEnvironment {
public:
    // std::getenv returns null for an unset variable, so value_ stays empty and the destructor
    // then unsets the variable rather than setting it to an empty string.
    explicit SavedEnvironment(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) {
            value_ = value;
        }
    }
    // Restores with overwrite set to 1, so whatever a test set is replaced. A variable that did
    // not exist before is removed, so later tests see the same environment as before this one.
    ~SavedEnvironment() {
        if (value_) {
            setenv(name_, value_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> value_;
};

// The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits. For
// example, a regular file with st_mode 0100600 gives 0600. A failed stat is reported as a test
// failure and yields 0 from the zeroed struct.
unsigned ModeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// The store's folder is <tmp>/config/qorvan-client, missing at first.
class LaunchArgumentStoreTest : public testing::Test {
protected:
    // mkdtemp rewrites the XXXXXX in place, which is why the writable buffer of pattern is passed.
    // Only root_ is created, so each test starts with the store's folder missing.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "launch_arguments.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        directory_ = root_ / "config" / "qorvan-client";
    }
    // Removes the whole tree, including anything the store wrote under config.
    void TearDown() override { fs::remove_all(root_); }

    fs::path JsonFile() const { return directory_ / "QorvanClient.json"; }
    // Creates the folder first because it starts out missing. Binary mode writes the text byte for
    // byte, so empty and malformed content reach the file unchanged.
    void WriteJson(const std::string& text) const {
        fs::create_directories(directory_);
        std::ofstream(JsonFile(), std::ios::binary) << text;
    }

    fs::path root_;
    fs::path directory_;
};

// The arguments cover quotes, backslashes, control characters, an empty string and non-ASCII
// bytes, so the file format must escape and restore each one exactly.
TEST_F(LaunchArgumentStoreTest, SavedArgumentsComeBackInOrder) {
    const std::vector<std::string> arguments = {
        "qorvan://bob@lobby.example/run/Game?token=secret",
        "-w",
        "quote \" backslash \\ tab \t newline \n end",
        "",
        "\xE6\x97\xA5\xE6\x9C\xAC",
    };
    LaunchArgumentStore store(directory_.string());
    EXPECT_EQ(store.JsonPath(), JsonFile().string());
    EXPECT_EQ(store.MarkerPath(), (directory_ / "QorvanClient.update").string());
    store.SetArguments(arguments);
    ASSERT_TRUE(store.Save());

    // A fresh store reads only from disk, so this checks the file itself and not the state of the
    // first object.
    EXPECT_EQ(LaunchArgumentStore(directory_.string()).Arguments(), arguments);
    // The link may hold a token: only the user may read the file and enter the folder.
    EXPECT_EQ(ModeOf(JsonFile()), 0600u);
    EXPECT_EQ(ModeOf(directory_), 0700u);
}

// Listing the folder after two saves shows that the replacement leaves no temporary or backup file
// beside the JSON file.
TEST_F(LaunchArgumentStoreTest, SaveReplacesTheFileAndLeavesNothingElse) {
    LaunchArgumentStore store(directory_.string());
    store.SetArguments({"qorvan://a/run/One", "-w"});
    ASSERT_TRUE(store.Save());
    store.SetArguments({"qorvan://b/run/Two"});
    ASSERT_TRUE(store.Save());

    EXPECT_THAT(LaunchArgumentStore(directory_.string()).Arguments(),
                ElementsAre("qorvan://b/run/Two"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory_)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(names, ElementsAre("QorvanClient.json"));
}

TEST_F(LaunchArgumentStoreTest, NoArgumentsAreSavedWithoutTheMember) {
    LaunchArgumentStore store(directory_.string());
    store.SetArguments({"qorvan://a/run/One"});
    ASSERT_TRUE(store.Save());
    // Saving an empty list still writes the file but drops the Arguments member entirely.
    store.SetArguments({});
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(ReadTextFile(JsonFile()).find("Arguments"), std::string::npos)
        << ReadTextFile(JsonFile());
    EXPECT_THAT(LaunchArgumentStore(directory_.string()).Arguments(), IsEmpty());
}

// Only an object root with an Arguments array counts. In the mixed case, numbers, booleans, nested
// arrays and objects are skipped, and the strings keep their order.
TEST_F(LaunchArgumentStoreTest, LoadKeepsOnlyTheStringsOfAnArgumentsArray) {
    struct Case {
        const char* name;
        std::optional<std::string> fileText;  // nullopt: no file
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"missing file", std::nullopt, {}},
        {"empty file", "", {}},
        {"malformed", "{\"Arguments\": [\"qorvan://a/run/G\"", {}},
        {"root is an array", "[\"qorvan://a/run/G\"]", {}},
        {"member is a string", "{\"Arguments\": \"qorvan://a/run/G\"}", {}},
        {"no member", "{\"Other\": [\"x\"]}", {}},
        {"mixed elements",
         "{\"Arguments\": [\"qorvan://a/run/G\", 5, true, [\"nested\"], {\"k\": \"v\"}, \"-w\"]}",
         {"qorvan://a/run/G", "-w"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the folder before each case, so an earlier case's file cannot leak in; the
        // "missing file" case depends on this.
        fs::remove_all(directory_);
        if (c.fileText) {
            WriteJson(*c.fileText);
        }
        EXPECT_EQ(LaunchArgumentStore(directory_.string()).Arguments(), c.expected);
    }
}

TEST_F(LaunchArgumentStoreTest, UpdateMarkerIsCreatedEmptyAndEmptiedAgain) {
    LaunchArgumentStore store(directory_.string());
    ASSERT_TRUE(store.CreateUpdateMarker());
    EXPECT_TRUE(fs::exists(store.MarkerPath()));
    EXPECT_EQ(fs::file_size(store.MarkerPath()), 0u);

    // Puts content into the marker to show that a second CreateUpdateMarker truncates it back to
    // zero bytes.
    std::ofstream(store.MarkerPath()) << "left over";
    ASSERT_TRUE(store.CreateUpdateMarker());
    EXPECT_EQ(fs::file_size(store.MarkerPath()), 0u);
}

// Each store lives in its own scope, so every start reads the file that the previous one left.
TEST_F(LaunchArgumentStoreTest, SavedArgumentsServeOneStartOnly) {
    {
        LaunchArgumentStore store(directory_.string());
        store.SetArguments({"qorvan://a/run/Saved", "-w"});
        ASSERT_TRUE(store.Save());
    }
    // A start without arguments takes the saved ones, and they are gone from the file.
    {
        LaunchArgumentStore store(directory_.string());
        // An empty command line takes the saved arguments and also clears them, both in this
        // store's memory and in the file.
        EXPECT_THAT(TakeLaunchArguments({}, store), ElementsAre("qorvan://a/run/Saved", "-w"));
        EXPECT_THAT(store.Arguments(), IsEmpty());
    }
    EXPECT_EQ(ReadTextFile(JsonFile()).find("Arguments"), std::string::npos);
    {
        LaunchArgumentStore store(directory_.string());
        EXPECT_THAT(TakeLaunchArguments({}, store), IsEmpty());
    }
}

TEST_F(LaunchArgumentStoreTest, CommandLineWinsAndStillClearsTheSavedArguments) {
    {
        LaunchArgumentStore store(directory_.string());
        store.SetArguments({"qorvan://a/run/Saved"});
        ASSERT_TRUE(store.Save());
    }
    LaunchArgumentStore store(directory_.string());
    EXPECT_THAT(TakeLaunchArguments({"qorvan://b/run/Given"}, store),
                ElementsAre("qorvan://b/run/Given"));
    // A fresh store shows that the clearing reached the file even though the command-line
    // arguments were used instead.
    EXPECT_THAT(LaunchArgumentStore(directory_.string()).Arguments(), IsEmpty());
}

// XDG_CONFIG_HOME is used only when it is set and absolute. Otherwise the folder falls back to
// HOME/.config, and with neither usable the result is an empty string. The SavedEnvironment
// objects restore both variables afterwards.
TEST_F(LaunchArgumentStoreTest, FolderFollowsTheXdgConfigHome) {
    SavedEnvironment savedConfig("XDG_CONFIG_HOME");
    SavedEnvironment savedHome("HOME");
    struct Case {
        const char* name;
        std::optional<std::string> configHome;
        std::optional<std::string> home;
        std::string expected;
    };
    const Case cases[] = {
        {"config home", "/cfg", "/home/u", "/cfg/qorvan-client"},
        {"default", std::nullopt, "/home/u", "/home/u/.config/qorvan-client"},
        {"empty config home", "", "/home/u", "/home/u/.config/qorvan-client"},
        {"relative config home", "cfg", "/home/u", "/home/u/.config/qorvan-client"},
        {"nothing usable", std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.configHome ? setenv("XDG_CONFIG_HOME", c.configHome->c_str(), 1)
                     : unsetenv("XDG_CONFIG_HOME");
        c.home ? setenv("HOME", c.home->c_str(), 1) : unsetenv("HOME");
        EXPECT_EQ(LaunchArgumentDirectory(), c.expected);
    }
}

// An empty folder, which is what LaunchArgumentDirectory returns when nothing is usable, makes
// both writes report failure.
TEST_F(LaunchArgumentStoreTest, WithoutAFolderNothingIsWritten) {
    LaunchArgumentStore store("");
    store.SetArguments({"qorvan://a/run/G"});
    EXPECT_FALSE(store.Save());
    EXPECT_FALSE(store.CreateUpdateMarker());
}

}  // namespace
}  // namespace hexar
