// The client program as a user starts it: exit codes, messages, log lines and
// crash reports, each run in its own home directory.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hexar {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

// A file that was never written, such as a log from a run that stopped early, reads as an empty
// string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What one run of the client leaves behind: its exit status, both standard streams, the two logs
// in its state directory, and any .crash files found there.
struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::string infoLog;
    std::string errLog;
    std::vector<fs::path> crashReports;
};

class ClientProgramTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep concurrent binaries and tests apart. Leftovers are
        // removed so that logs and crash reports come only from this test.
        home_ = fs::temp_directory_path() /
                ("qorvan-client-test-" + std::to_string(getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_);
    }
    void TearDown() override { fs::remove_all(home_); }

    // Follows from XDG_STATE_HOME, which Run sets to home_/state.
    fs::path StateDirectory() const { return home_ / "state" / "qorvan-client"; }

    ProgramRun Run(const std::vector<std::string>& arguments) {
        const fs::path outPath = home_ / "stdout.txt";
        const fs::path errPath = home_ / "stderr.txt";
        const pid_t child = fork();
        // In the child, every per-user path points into home_. DISPLAY is removed so that no
        // window can open, and stdout and stderr go to files the parent reads after the wait.
        if (child == 0) {
            setenv("HOME", home_.c_str(), 1);
            setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
            unsetenv("DISPLAY");
            unsetenv("HEXAR_CONFIG");
            if (chdir(home_.c_str()) != 0 || !freopen(outPath.c_str(), "w", stdout) ||
                !freopen(errPath.c_str(), "w", stderr)) {
                // _exit skips the atexit handlers and the stdio buffers that the child copied from
                // the test process.
                _exit(127);
            }
            // argv[0] is the client's path; execv takes non-const char pointers, hence the casts.
            std::vector<char*> argv{const_cast<char*>(QORVAN_CLIENT_PATH)};
            for (const std::string& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            execv(QORVAN_CLIENT_PATH, argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ProgramRun run;
        // A run ended by a signal reports 128 plus the signal number, so a crash cannot pass as a
        // normal code; SIGSEGV (11) gives 139.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = ReadFile(outPath);
        run.err = ReadFile(errPath);
        run.infoLog = ReadFile(StateDirectory() / "Client.info.log");
        run.errLog = ReadFile(StateDirectory() / "Client.err.log");
        // Runs that stop before logging, such as --help, leave no state directory.
        if (fs::exists(StateDirectory())) {
            for (const auto& entry : fs::directory_iterator(StateDirectory())) {
                if (entry.path().extension() == ".crash") {
                    run.crashReports.push_back(entry.path());
                }
            }
        }
        return run;
    }

    fs::path home_;
};

TEST_F(ClientProgramTest, HelpAndVersionAnswerBeforeAnythingElse) {
    for (const char* option : {"--help", "-h", "--version"}) {
        SCOPED_TRACE(option);
        // The malformed link after the option shows that help and version answer before the link
        // is looked at, and before any log file exists.
        const ProgramRun run = Run({option, "qorvan://bad link"});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_FALSE(fs::exists(StateDirectory() / "Client.info.log"));
    }
    for (const char* option : {"--help", "-h"}) {
        const std::string out = Run({option}).out;
        EXPECT_THAT(out, HasSubstr("Usage: qorvan-client"));
        EXPECT_THAT(out, HasSubstr("Exit codes:"));
    }
    EXPECT_THAT(Run({"--version"}).out, HasSubstr("qorvan-client " QORVAN_VERSION));
}

struct MalformedLink {
    std::vector<std::string> arguments;
    const char* message;
};

// A typo is the user's to fix: what is wrong and how a link looks, on the
// terminal and in the log (FATAL, exit code 255), and no crash report.
TEST_F(ClientProgramTest, MalformedLinksAreExplainedWithoutACrashReport) {
    const MalformedLink cases[] = {
        {{}, "No qorvan:// link among the arguments"},
        {{"-w", "xqorvan://host/run"}, "Not a qorvan:// link: 'xqorvan://host/run'"},
        {{"qorvn://bob@host/run?token=s3cret"},
         "Not a qorvan:// link: 'qorvn://bob@host/run?token=***'"},
        {{"qorvan://a b/run"}, "Invalid url 'qorvan://a b/run'"},
        {{"qorvan://bob@:80/run?token=t"}, "Missing host in url"},
        {{"qorvan://bob@host"}, "Missing action in url 'qorvan://bob@host'"},
        {{"qorvan://bob@host/run/g1?Game=g2&token=t"}, "Missing action in url"},
        {{"qorvan://bob@host/fly"}, "Missing or wrong action from url 'qorvan://bob@host/fly'"},
        {{"qorvan://host/run?token=t"}, "Missing username in url"},
        {{"qorvan://bob@host/run?Game=g"}, "Missing parameter token in url"},
    };
    for (const MalformedLink& c : cases) {
        SCOPED_TRACE(c.message);
        // Cleared for each case so that logs and crash reports belong to that case alone.
        fs::remove_all(StateDirectory());
        const ProgramRun run = Run(c.arguments);
        EXPECT_EQ(run.exitCode, 255);
        EXPECT_THAT(run.err, HasSubstr(c.message));
        EXPECT_THAT(run.err, HasSubstr("A link looks like qorvan://<user>@<host>"));
        EXPECT_THAT(run.err, Not(HasSubstr("Assertion failed")));
        EXPECT_THAT(run.infoLog, HasSubstr("(FATAL)"));
        EXPECT_THAT(run.infoLog, HasSubstr(c.message));
        EXPECT_THAT(run.errLog, HasSubstr(c.message));
        // The text after << is only evaluated when the expectation fails, so [0] is only read from
        // a non-empty list.
        EXPECT_TRUE(run.crashReports.empty()) << run.crashReports[0];
        // Every token in these links is s3cret, which must be masked on the terminal and in the
        // log alike.
        EXPECT_THAT(run.err + run.infoLog, Not(HasSubstr("s3cret")));
    }
}

TEST_F(ClientProgramTest, SecretsStayOutOfOutputAndLogs) {
    const ProgramRun run =
        Run({"-c", "h264", "-sa", "hunter2-password", "qorvan://host/run?token=tok-s3cret&Game=g"});
    EXPECT_EQ(run.exitCode, 255);  // no user name
    for (const std::string* text : {&run.out, &run.err, &run.infoLog, &run.errLog}) {
        EXPECT_THAT(*text, Not(HasSubstr("tok-s3cret")));
        EXPECT_THAT(*text, Not(HasSubstr("hunter2")));
    }
    // The refused link is still echoed back, with its token masked.
    EXPECT_THAT(run.err, HasSubstr("token=***"));

    // A link the session starts from: -c prints the arguments, the key masked.
    const ProgramRun session =
        Run({"-c", "h264", "-sa", "hunter2-password", "qorvan://bob@127.0.0.1:1/runMCS"});
    // -c prints each argument with its index; the option name -sa appears, but the key after it
    // must not.
    EXPECT_THAT(session.out, HasSubstr("arg[2] '-sa'"));
    for (const std::string* text : {&session.out, &session.err, &session.infoLog}) {
        EXPECT_THAT(*text, Not(HasSubstr("hunter2")));
    }
}

TEST_F(ClientProgramTest, UnknownDecoderIsReportedAndEndsWithCodeOne) {
    // An unknown decoder ends with code 1 and a DecoderInvalid log entry, unlike the code 255 of a
    // malformed link.
    const ProgramRun run = Run({"-d", "VP9", "qorvan://bob@127.0.0.1:7000/runMCS"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("'VP9' is not a supported decoder."));
    EXPECT_THAT(run.infoLog, HasSubstr("DecoderInvalid"));
}

TEST_F(ClientProgramTest, MissingPasswordWithoutTerminalEndsQuietly) {
    for (const char* link :
         {"qorvan://bob@127.0.0.1:7000/runMCS", "qorvan://127.0.0.1/runLauncher"}) {
        SCOPED_TRACE(link);
        // With no display to prompt on, the missing password ends as a user cancel with code 0 and
        // no crash report.
        const ProgramRun run = Run({link});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_THAT(run.infoLog, HasSubstr("Warning : Cancel by user"));
        EXPECT_TRUE(run.crashReports.empty());
    }
}

TEST_F(ClientProgramTest, DirectLinkSetsTheSessionUp) {
    const ProgramRun run =
        Run({"-w", "-sa", "key", "qorvan://bob@127.0.0.1:7000/runMCS/runGame?VideoPort=7001"});
    EXPECT_EQ(run.exitCode, 3);  // nothing listens there: the session fails
    EXPECT_THAT(run.out, HasSubstr("QorvanClient - bob@runGame [Game]"));
    EXPECT_THAT(run.out, HasSubstr("Game server: [127.0.0.1]:7000"));
    EXPECT_THAT(run.out, HasSubstr("Render server: [127.0.0.1]:7001"));
    // No display in the test: the session runs in the terminal.
    EXPECT_THAT(run.out, HasSubstr("Display: none"));
    EXPECT_TRUE(run.crashReports.empty());
}

TEST_F(ClientProgramTest, SavedArgumentsServeOneStartWithoutArguments) {
    // What an update leaves for the installed client to start with.
    fs::create_directories(home_ / "config" / "qorvan-client");
    // The saved Arguments act as the command line for the next start without arguments.
    std::ofstream(home_ / "config" / "qorvan-client" / "QorvanClient.json")
        << R"({"Arguments": ["-sa", "key", "qorvan://bob@127.0.0.1:7000/runMCS?VideoPort=7001"]})";
    const ProgramRun first = Run({});
    EXPECT_EQ(first.exitCode, 3);  // nothing listens there
    EXPECT_THAT(first.out, HasSubstr("Game server: [127.0.0.1]:7000"));
    // The client removes Arguments from the file once it has read them, so they serve a single
    // start.
    EXPECT_THAT(ReadFile(home_ / "config" / "qorvan-client" / "QorvanClient.json"),
                testing::Not(HasSubstr("Arguments")));

    const ProgramRun second = Run({});
    // The second start finds neither arguments nor saved ones, so it is refused like an empty
    // command line.
    EXPECT_THAT(second.infoLog, HasSubstr("No qorvan:// link among the arguments"));
}

}  // namespace
}  // namespace hexar
