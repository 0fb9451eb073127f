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

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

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
        home_ = fs::temp_directory_path() /
                ("qorvan-client-test-" + std::to_string(getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_);
    }
    void TearDown() override { fs::remove_all(home_); }

    fs::path StateDirectory() const { return home_ / "state" / "qorvan-client"; }

    ProgramRun Run(const std::vector<std::string>& arguments) {
        const fs::path outPath = home_ / "stdout.txt";
        const fs::path errPath = home_ / "stderr.txt";
        const pid_t child = fork();
        if (child == 0) {
            setenv("HOME", home_.c_str(), 1);
            setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
            unsetenv("DISPLAY");
            unsetenv("HEXAR_CONFIG");
            if (chdir(home_.c_str()) != 0 || !freopen(outPath.c_str(), "w", stdout) ||
                !freopen(errPath.c_str(), "w", stderr)) {
                _exit(127);
            }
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
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = ReadFile(outPath);
        run.err = ReadFile(errPath);
        run.infoLog = ReadFile(StateDirectory() / "Client.info.log");
        run.errLog = ReadFile(StateDirectory() / "Client.err.log");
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
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const ProgramRun run = Run({option, "qorvan://bad link"});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_FALSE(fs::exists(StateDirectory() / "Client.info.log"));
    }
    EXPECT_THAT(Run({"--help"}).out, HasSubstr("Usage: qorvan-client"));
    EXPECT_THAT(Run({"--version"}).out, HasSubstr("qorvan-client " QORVAN_VERSION));
}

TEST_F(ClientProgramTest, WithoutLinkEndsWithMissingUri) {
    // No arguments at all, and a link whose scheme does not start the argument.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"-w", "xqorvan://host/run"}}) {
        SCOPED_TRACE(arguments.size());
        fs::remove_all(StateDirectory());
        const ProgramRun run = Run(arguments);
        EXPECT_EQ(run.exitCode, 255);
        EXPECT_THAT(run.infoLog, HasSubstr("(FATAL)"));
        EXPECT_THAT(run.infoLog, HasSubstr("Terminate : missing uri"));
        EXPECT_THAT(run.errLog, HasSubstr("missing uri"));
        EXPECT_THAT(run.err, HasSubstr("Message: missing uri"));
        ASSERT_EQ(run.crashReports.size(), 1u);
        EXPECT_THAT(run.crashReports[0].filename().string(),
                    testing::MatchesRegex("qorvan-client_[0-9]{14}_[0-9]+\\.crash"));
        EXPECT_THAT(ReadFile(run.crashReports[0]), HasSubstr("missing uri"));
    }
}

struct MalformedLink {
    const char* link;
    const char* message;
};

TEST_F(ClientProgramTest, MalformedLinksEndWithTheirMessage) {
    const MalformedLink cases[] = {
        {"qorvan://a b/run", "Invalid url 'qorvan://a b/run'"},
        {"qorvan://bob@:80/run?token=t", "Missing host in url"},
        {"qorvan://bob@host", "Missing action in url 'qorvan://bob@host'"},
        {"qorvan://bob@host/run/g1?Game=g2&token=t", "Missing action in url"},
        {"qorvan://bob@host/fly", "Missing or wrong action from url 'qorvan://bob@host/fly'"},
        {"qorvan://host/run?token=t", "Missing username in url"},
        {"qorvan://bob@host/run?Game=g", "Missing parameter token in url"},
    };
    for (const MalformedLink& c : cases) {
        SCOPED_TRACE(c.link);
        const ProgramRun run = Run({c.link});
        EXPECT_EQ(run.exitCode, 255);
        EXPECT_THAT(run.infoLog, HasSubstr(c.message));
        EXPECT_THAT(run.err, HasSubstr(c.message));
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
    EXPECT_THAT(run.err, HasSubstr("token=***"));
    EXPECT_THAT(run.out, HasSubstr("arg[2] '-sa'"));  // -c prints debug lines
}

TEST_F(ClientProgramTest, UnknownDecoderIsReportedAndEndsWithCodeOne) {
    const ProgramRun run = Run({"-d", "VP9", "qorvan://bob@127.0.0.1:7000/runMCS"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("'VP9' is not a supported decoder."));
    EXPECT_THAT(run.infoLog, HasSubstr("DecoderInvalid"));
}

TEST_F(ClientProgramTest, MissingPasswordWithoutTerminalEndsQuietly) {
    for (const char* link :
         {"qorvan://bob@127.0.0.1:7000/runMCS", "qorvan://127.0.0.1/runLauncher"}) {
        SCOPED_TRACE(link);
        const ProgramRun run = Run({link});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_THAT(run.infoLog, HasSubstr("Warning : Cancel by user"));
        EXPECT_TRUE(run.crashReports.empty());
    }
}

TEST_F(ClientProgramTest, DirectLinkSetsTheSessionUp) {
    const ProgramRun run =
        Run({"-w", "-sa", "key", "qorvan://bob@127.0.0.1:7000/runMCS/runGame?VideoPort=7001"});
    EXPECT_EQ(run.exitCode, 0);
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
    std::ofstream(home_ / "config" / "qorvan-client" / "QorvanClient.json")
        << R"({"Arguments": ["-sa", "key", "qorvan://bob@127.0.0.1:7000/runMCS?VideoPort=7001"]})";
    const ProgramRun first = Run({});
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_THAT(first.out, HasSubstr("Game server: [127.0.0.1]:7000"));
    EXPECT_THAT(ReadFile(home_ / "config" / "qorvan-client" / "QorvanClient.json"),
                testing::Not(HasSubstr("Arguments")));

    const ProgramRun second = Run({});
    EXPECT_THAT(second.infoLog, HasSubstr("missing uri"));
}

}  // namespace
}  // namespace hexar
