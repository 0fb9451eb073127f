/*
 * Google Test checks for the logging setup: what reaches standard error, standard output, the
 * Client.info.log and Client.err.log files, or a loopback TCP collector, and at which levels. The
 * LoggingTest fixture gives each test a fresh temporary directory, and TearDown calls
 * ShutdownLogging so the next SetupLogging configures again. Most tests follow the same order:
 * SetupLogging, log, FlushLogging, then read captured streams or files. JSON filter files and
 * config_.filters set logger levels, and the tests pin their precedence and how unusable files are
 * reported. LineListener buffers bytes from one accepted connection and splits them at LF so
 * remote lines can be compared whole.
 */
#include "foundation/logging.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>
#include <log4cplus/thread/threads.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/bounded_file_read.h"
#include "foundation/crash_report.h"
#include "foundation/hexar_appender.h"
#include "foundation/json.h"
#include "foundation/logging_setup.h"
#include "recording_appender.h"
#include "saved_environment.h"

namespace hexar {
namespace {

namespace fs = std::filesystem;
using testing_support::RecordingAppender;
using namespace std::chrono_literals;

// Namespace-scope loggers shared by all tests; the first test shows that writing through one
// before SetupLogging or after ShutdownLogging has no effect.
const log::Logger kClientCommon("Cumora.ClientCommon");
const log::Logger kSocket("Cloud.Networking.Socket");

// If the file cannot be opened, nothing is inserted and the result is an empty string, so a marker
// search just fails instead of throwing.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The temporary stream creates or truncates the file and is closed at the end of the statement, so
// the content is on disk before SetupLogging reads it.
void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A fresh log directory and filters file per test; logging is shut down after
// each test, so the next one configures from scratch.
class LoggingTest : public ::testing::Test {
protected:
    // mkdtemp rewrites the XXXXXX in place, which is why the pattern is a writable array; a null
    // result stops the test through ASSERT.
    void SetUp() override {
        char pattern[] = "/tmp/qorvan-logging-test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        // The app name is the file prefix: LogPath(".info.log") gives
        // <logDirectory>/Client.info.log.
        config_.appName = "Client";
        config_.fileLoggingEnabled = true;
        config_.logDirectory = (root_ / "state" / "logs").string();  // made with its parents
        config_.filtersFile = (root_ / "LogFilters.json").string();
    }

    // Logging is shut down before the tree is removed so appenders release their files first;
    // tests that already called ShutdownLogging call it again here.
    void TearDown() override {
        ShutdownLogging();
        fs::remove_all(root_);
    }

    fs::path LogPath(const char* suffix) const {
        return fs::path(config_.logDirectory) / (config_.appName + suffix);
    }

    fs::path root_;
    LoggingConfig config_;
};

// The Fatal write before set-up must be dropped, not held back: the final check reads the info
// file after a full set-up and shutdown and expects no trace of it.
TEST_F(LoggingTest, NothingIsLoggedBeforeSetup) {
    EXPECT_FALSE(log::IsInitialized());
    EXPECT_FALSE(log::IsEnabled(kClientCommon, log::Fatal));
    log::Write(kClientCommon, log::Fatal, __FILE__, __LINE__, "test", "before set-up");

    SetupLogging(config_);
    EXPECT_TRUE(log::IsInitialized());
    EXPECT_TRUE(log::IsEnabled(kClientCommon, log::Info));
    ShutdownLogging();
    EXPECT_FALSE(log::IsInitialized());
    EXPECT_FALSE(log::IsEnabled(kClientCommon, log::Fatal));
    EXPECT_FALSE(Contains(ReadFile(LogPath(".info.log")), "before set-up"));
}

// Without a filters file the threshold is INFO: trace and debug go nowhere, standard error and the
// info file take INFO and above, the err file takes only WARN and above, and standard output stays
// empty.
TEST_F(LoggingTest, LevelsReachTheirAppendersWithoutAFiltersFile) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    SetupLogging(config_);
    LOG_TRACE(kClientCommon, "trace-marker %d", 1);
    LOG_DEBUG(kClientCommon, "debug-marker %d", 2);
    LOG_INFO(kClientCommon, "info-marker %d", 3);
    LOG_WARN(kClientCommon, "warn-marker %d", 4);
    LOG_ERROR(kSocket, "error-marker %s", "five");
    // Flushing before the captures end and the files are read keeps buffered lines from being
    // missed.
    FlushLogging();
    const std::string output = testing::internal::GetCapturedStderr();
    const std::string console = testing::internal::GetCapturedStdout();
    const std::string info = ReadFile(LogPath(".info.log"));
    const std::string err = ReadFile(LogPath(".err.log"));

    // Pointers let one loop check all three texts without copying them.
    for (const std::string* text : {&output, &info, &err}) {
        EXPECT_FALSE(Contains(*text, "trace-marker"));
        EXPECT_FALSE(Contains(*text, "debug-marker"));
        EXPECT_TRUE(Contains(*text, "warn-marker 4"));
        EXPECT_TRUE(Contains(*text, "error-marker five"));
    }
    EXPECT_TRUE(Contains(output, "info-marker 3"));
    EXPECT_TRUE(Contains(info, "info-marker 3"));
    EXPECT_FALSE(Contains(err, "info-marker"));
    EXPECT_EQ(console, "") << "the console appender is off by default";

    // The patterns of the standard error output and of the files.
    const std::string time = R"(\d\d:\d\d:\d\d\.\d{3})";
    // Standard error lines carry a time of day and the bracketed logger name; info file lines add
    // a date before 'T' and drop the logger name; each line ends with a space and LF.
    EXPECT_TRUE(std::regex_search(
        output, std::regex(R"(\[)" + time +
                           R"(\] \(.+\) \(INFO\) \[Cumora\.ClientCommon\] info-marker 3 \n)")))
        << output;
    EXPECT_TRUE(std::regex_search(info, std::regex(R"((^|\n)\[\d\d-\d\d-\d\dT)" + time +
                                                   R"(\] \(.+\) \(WARN\) warn-marker 4 \n)")))
        << info;
    // The '$' anchors the error line as the last text in the err file.
    EXPECT_TRUE(std::regex_search(err, std::regex(R"(\(ERROR\) error-marker five \n$)"))) << err;

    // Crash reports go to the same directory as the log files.
    EXPECT_EQ(GetLogDirectory(), config_.logDirectory);
    EXPECT_EQ(GetCrashReportDirectory(), config_.logDirectory);
}

// With the console on and files off, standard output gets exactly one line in the standard error
// format minus the logger name, and no info file is created.
TEST_F(LoggingTest, ConsoleAppenderWritesToStandardOutput) {
    config_.consoleEnabled = true;
    config_.fileLoggingEnabled = false;
    testing::internal::CaptureStdout();
    SetupLogging(config_);
    LOG_INFO(kSocket, "console-marker");
    FlushLogging();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_search(
        console, std::regex(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] \(.+\) \(INFO\) console-marker \n$)")))
        << console;
    EXPECT_FALSE(fs::exists(LogPath(".info.log")));
}

TEST_F(LoggingTest, StatementsCarryFileLineAndFunction) {
    SetupLogging(config_);
    log4cplus::helpers::SharedObjectPtr<RecordingAppender> recorder(new RecordingAppender);
    // log4cplus shared pointers keep their count inside the object, so wrapping recorder.get()
    // again adds a reference instead of a second owner.
    log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(recorder.get()));

    // LOG_WARN records __LINE__ where it expands, so the expected value is the next line's number.
    const int line = __LINE__ + 1;
    LOG_WARN(kClientCommon, "where %s", "am I");

    const auto events = recorder->Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].getMessage(), "where am I");
    EXPECT_EQ(events[0].getLoggerName(), "Cumora.ClientCommon");
    EXPECT_EQ(events[0].getLogLevel(), log4cplus::WARN_LOG_LEVEL);
    EXPECT_EQ(events[0].getFile(), __FILE__);
    EXPECT_EQ(events[0].getLine(), line);
    // Only containment is checked, so the test passes whether the recorded function is the bare
    // name or a decorated signature.
    EXPECT_TRUE(Contains(events[0].getFunction(), "StatementsCarryFileLineAndFunction"))
        << events[0].getFunction();
}

// A second SetupLogging with another directory is ignored: the first directory stays, "other" is
// never created, and find equal to rfind shows the marker was written once, not by doubled
// appenders.
TEST_F(LoggingTest, SecondSetupChangesNothing) {
    SetupLogging(config_);
    LoggingConfig other = config_;
    other.logDirectory = (root_ / "other").string();
    SetupLogging(other);
    LOG_WARN(kClientCommon, "once-marker");
    FlushLogging();

    EXPECT_EQ(GetLogDirectory(), config_.logDirectory);
    EXPECT_FALSE(fs::exists(root_ / "other"));
    const std::string info = ReadFile(LogPath(".info.log"));
    EXPECT_EQ(info.find("once-marker"), info.rfind("once-marker")) << "appenders added twice";
}

// Each case writes a filters file and checks the effective levels afterwards.
TEST_F(LoggingTest, FiltersFileSetsLoggerLevels) {
    // One check: isEnabledFor(level) on the named logger must equal enabled.
    struct Expectation {
        const char* logger;
        log4cplus::LogLevel level;
        bool enabled;
    };
    // Cases cover precedence when one logger is listed under several levels, wrong JSON shapes
    // that leave the default INFO threshold, and inheritance along dotted names, where "Cloud" at
    // ERROR passes ERROR to Cloud.Networking and Cloud.Utility.CloudAssert while
    // Cloud.Networking.Socket keeps its own DEBUG.
    const struct {
        const char* name;
        const char* file;  // null: no file
        std::vector<Expectation> expectations;
    } cases[] = {
        {"no file",
         nullptr,
         {{"Cumora.ClientCommon", log4cplus::DEBUG_LOG_LEVEL, false},
          {"Cumora.ClientCommon", log4cplus::INFO_LOG_LEVEL, true}}},
        {"OFF wins over DEBUG",
         R"({"Logs": {"DEBUG": ["Cumora.ClientCommon"], "OFF": ["Cumora.ClientCommon"]}})",
         {{"Cumora.ClientCommon", log4cplus::FATAL_LOG_LEVEL, false},
          {"Cumora.GuiClient", log4cplus::INFO_LOG_LEVEL, true}}},
        {"TRACE wins over DEBUG and FATAL",
         R"({"Logs": {"TRACE": ["Cumora.GuiClient"], "DEBUG": ["Cumora.GuiClient"],
                      "FATAL": ["Cumora.GuiClient"]}})",
         {{"Cumora.GuiClient", log4cplus::TRACE_LOG_LEVEL, true}}},
        {"Logs as an array changes nothing",
         R"({"Logs": [{"DEBUG": ["Cumora.ClientCommon"]}, "OFF"]})",
         {{"Cumora.ClientCommon", log4cplus::DEBUG_LOG_LEVEL, false},
          {"Cumora.ClientCommon", log4cplus::INFO_LOG_LEVEL, true}}},
        {"level members as strings change nothing",
         R"({"Logs": {"DEBUG": "Cumora.ClientCommon", "OFF": "Cumora.ClientCommon"}})",
         {{"Cumora.ClientCommon", log4cplus::DEBUG_LOG_LEVEL, false},
          {"Cumora.ClientCommon", log4cplus::INFO_LOG_LEVEL, true}}},
        {"non-string elements are skipped",
         R"({"Logs": {"ERROR": [1, true, ["Cumora.ClientCommon"], "Cumora.ClientApp"]}})",
         {{"Cumora.ClientCommon", log4cplus::INFO_LOG_LEVEL, true},
          {"Cumora.ClientApp", log4cplus::WARN_LOG_LEVEL, false},
          {"Cumora.ClientApp", log4cplus::ERROR_LOG_LEVEL, true}}},
        {"levels follow the dotted names",
         R"({"Logs": {"ERROR": ["Cloud"], "DEBUG": ["Cloud.Networking.Socket"]}})",
         {{"Cloud.Networking.Socket", log4cplus::DEBUG_LOG_LEVEL, true},
          {"Cloud.Networking", log4cplus::WARN_LOG_LEVEL, false},
          {"Cloud.Utility.CloudAssert", log4cplus::WARN_LOG_LEVEL, false},
          {"Cloud.Utility.CloudAssert", log4cplus::ERROR_LOG_LEVEL, true},
          {"Cumora.ClientCommon", log4cplus::INFO_LOG_LEVEL, true}}},
        {"unknown members are ignored",
         R"({"Logs": {"VERBOSE": ["Cumora.ClientCommon"], "debug": ["Cumora.ClientCommon"]},
             "Other": {"OFF": ["Cumora.ClientCommon"]}})",
         {{"Cumora.ClientCommon", log4cplus::DEBUG_LOG_LEVEL, false},
          {"Cumora.ClientCommon", log4cplus::INFO_LOG_LEVEL, true}}},
        {"malformed file is ignored",
         R"({"Logs": {"OFF": ["Cumora.ClientCommon"])",
         {{"Cumora.ClientCommon", log4cplus::INFO_LOG_LEVEL, true}}},
        {"root that is not an object is ignored",
         R"(["Logs"])",
         {{"Cumora.ClientCommon", log4cplus::INFO_LOG_LEVEL, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file first stops the previous case's file from leaking into the "no file"
        // case.
        fs::remove(config_.filtersFile);
        if (c.file != nullptr) {
            WriteFile(config_.filtersFile, c.file);
        }
        SetupLogging(config_);
        for (const Expectation& e : c.expectations) {
            EXPECT_EQ(log4cplus::Logger::getInstance(e.logger).isEnabledFor(e.level), e.enabled)
                << e.logger << " at " << e.level;
        }
        // Shutting down between cases is needed because a second SetupLogging without it changes
        // nothing, as SecondSetupChangesNothing shows.
        ShutdownLogging();
    }
}

// A filters file that would silence Cumora.ClientCommon, were it read.
TEST_F(LoggingTest, UnusableFiltersFileIsIgnoredWithAWarning) {
    // Each unusable file would turn ClientCommon off if it were read, so Info still being enabled
    // proves it was ignored.
    const std::string silencing = R"({"Logs": {"OFF": ["Cumora.ClientCommon"]}})";
    const fs::path fifo = root_ / "fifo";
    // The FIFO, /dev/zero and the directory are expected to be rejected by file type, with the
    // type named in the warning.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path big = root_ / "big.json";
    // The file is the silencing JSON plus kMaxConfigurationFileBytes spaces, so its size exceeds
    // the limit by the JSON's length, and the warning must print that exact total.
    WriteFile(big, silencing + std::string(kMaxConfigurationFileBytes, ' '));
    const fs::path malformed = root_ / "malformed.json";
    WriteFile(malformed, "{\"Logs\": {\"OFF\": [\"Cumora.ClientCommon\"]}\n]");
    const struct {
        fs::path path;
        std::string reason;
    } cases[] = {
        {"/dev/zero", "not a regular file (a character device)"},
        {fifo, "not a regular file (a FIFO)"},
        {root_, "not a regular file (a directory)"},
        {big, std::to_string(silencing.size() + kMaxConfigurationFileBytes) +
                  " bytes, beyond the limit of 1048576"},
        {malformed, "not valid JSON at line 2, column 1: a member name, ',' or '}' expected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        config_.filtersFile = c.path.string();
        SetupLogging(config_);
        EXPECT_TRUE(log::IsEnabled(kClientCommon, log::Info));
        FlushLogging();
        // The warning is written to the err log at WARN and, like every file line, ends in ". "
        // followed by LF.
        EXPECT_TRUE(Contains(
            ReadFile(LogPath(".err.log")),
            "(WARN) Log filter file '" + c.path.string() + "' ignored: " + c.reason + ". \n"))
            << ReadFile(LogPath(".err.log"));
        ShutdownLogging();
    }
}

// An absent filters file is the normal case, so the err log must stay empty.
TEST_F(LoggingTest, MissingFiltersFileIsNoWarning) {
    SetupLogging(config_);
    FlushLogging();
    EXPECT_EQ(ReadFile(LogPath(".err.log")), "");
}

// OFF beats DEBUG for the same logger, so even a FATAL statement from it appears in none of the
// three outputs, while another logger still reaches standard error.
TEST_F(LoggingTest, SilencedLoggerWritesNothingAnywhere) {
    WriteFile(config_.filtersFile,
              R"({"Logs": {"DEBUG": ["Cumora.ClientCommon"], "OFF": ["Cumora.ClientCommon"]}})");
    testing::internal::CaptureStderr();
    SetupLogging(config_);
    LOG_FATAL(kClientCommon, "silenced-marker");
    LOG_INFO(kSocket, "audible-marker");
    FlushLogging();
    const std::string output = testing::internal::GetCapturedStderr();
    for (const std::string& text :
         {output, ReadFile(LogPath(".info.log")), ReadFile(LogPath(".err.log"))}) {
        EXPECT_FALSE(Contains(text, "silenced-marker"));
    }
    EXPECT_TRUE(Contains(output, "audible-marker"));
}

// DEBUG on the parent "Cumora" is inherited by Cumora.ClientCommon; standard error shows the debug
// line, but the info file keeps its own INFO threshold and leaves it out.
TEST_F(LoggingTest, DebugLevelFromFiltersReachesOutputButNotTheFiles) {
    WriteFile(config_.filtersFile, R"({"Logs": {"DEBUG": ["Cumora"]}})");
    testing::internal::CaptureStderr();
    SetupLogging(config_);
    LOG_DEBUG(kClientCommon, "inherited-debug-marker");
    FlushLogging();
    EXPECT_TRUE(Contains(testing::internal::GetCapturedStderr(), "inherited-debug-marker"));
    EXPECT_FALSE(Contains(ReadFile(LogPath(".info.log")), "inherited-debug-marker"));
}

// config_.filters (the bare level map, without the "Logs" wrapper) is applied first and the file
// after it: ClientApp ends at ERROR, so WARN (30000 in log4cplus) is off, while GuiClient keeps
// DEBUG (10000) from the configuration.
TEST_F(LoggingTest, FiltersFileIsAppliedAfterTheConfiguredFilters) {
    json::Value* parsed = nullptr;
    const char* text = R"({"DEBUG": ["Cumora.ClientApp", "Cumora.GuiClient"]})";
    // The parse must succeed before its value is used; the unique_ptr owns it past SetupLogging,
    // while config_ holds only the raw pointer.
    ASSERT_NE(json::ParseValue(text, &parsed, 0), nullptr);
    const std::unique_ptr<json::Value> filters(parsed);
    config_.filters = filters.get();
    WriteFile(config_.filtersFile, R"({"Logs": {"ERROR": ["Cumora.ClientApp"]}})");
    SetupLogging(config_);
    EXPECT_FALSE(log4cplus::Logger::getInstance("Cumora.ClientApp").isEnabledFor(30000));
    EXPECT_TRUE(log4cplus::Logger::getInstance("Cumora.GuiClient").isEnabledFor(10000));
}

// The default filtersFile is the relative name "LogFilters.json", so it is looked up in the
// current directory when SetupLogging runs.
TEST_F(LoggingTest, DefaultFiltersFileIsReadFromTheCurrentDirectory) {
    const fs::path previous = fs::current_path();
    fs::current_path(root_);
    WriteFile(root_ / "LogFilters.json", R"({"Logs": {"OFF": ["Cumora.GuiClient"]}})");
    config_.filtersFile = LoggingConfig().filtersFile;
    SetupLogging(config_);
    // The working directory is restored right after set-up, before TearDown removes root_.
    fs::current_path(previous);
    EXPECT_EQ(config_.filtersFile, "LogFilters.json");
    // OFF disables even FATAL, which is 50000 in log4cplus.
    EXPECT_FALSE(log4cplus::Logger::getInstance("Cumora.GuiClient").isEnabledFor(50000));
}

using testing_support::SavedEnvironment;

// An absolute XDG_STATE_HOME gives <it>/qorvan-client; an unset, empty or relative one falls back
// to $HOME/.local/state/qorvan-client; an unset or relative HOME gives an empty string.
TEST(DefaultLogDirectoryTest, FollowsTheStateDirectoryRules) {
    const struct {
        const char* stateHome;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/var/state", "/home/u", "/var/state/qorvan-client"},
        {nullptr, "/home/u", "/home/u/.local/state/qorvan-client"},
        {"", "/home/u", "/home/u/.local/state/qorvan-client"},
        {"relative/state", "/home/u", "/home/u/.local/state/qorvan-client"},
        {nullptr, nullptr, ""},
        {nullptr, "relative-home", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stateHome ? c.stateHome : "(unset)") + " / " +
                     (c.home ? c.home : "(unset)"));
        // New SavedEnvironment objects each iteration set both variables for that case; a null
        // entry is labelled "(unset)" in the trace.
        SavedEnvironment stateHome("XDG_STATE_HOME", c.stateHome);
        SavedEnvironment home("HOME", c.home);
        EXPECT_EQ(DefaultLogDirectory(), c.expected);
    }
}

// An empty logDirectory falls back to the state directory, here root_/xdg/qorvan-client; it is
// used for both log files and crash reports, and a WARN line lands in both files.
TEST_F(LoggingTest, EmptyLogDirectoryMeansTheStateDirectory) {
    SavedEnvironment stateHome("XDG_STATE_HOME", (root_ / "xdg").c_str());
    config_.logDirectory.clear();
    SetupLogging(config_);
    LOG_WARN(kClientCommon, "state-marker");
    FlushLogging();
    const fs::path directory = root_ / "xdg" / "qorvan-client";
    EXPECT_EQ(GetLogDirectory(), directory.string());
    EXPECT_EQ(GetCrashReportDirectory(), directory.string());
    EXPECT_TRUE(Contains(ReadFile(directory / "Client.info.log"), "state-marker"));
    EXPECT_TRUE(Contains(ReadFile(directory / "Client.err.log"), "state-marker"));
}

// ---- The remote appender ----------------------------------------------------

log4cplus::spi::InternalLoggingEvent MakeEvent(log4cplus::LogLevel level, const char* message) {
    // A fixed logger, file, line and function make FormatRemoteLine's output predictable; the
    // location appears as "/src/net/socket.cpp:42".
    return log4cplus::spi::InternalLoggingEvent("Cloud.Networking.Socket", level, message,
                                                "/src/net/socket.cpp", 42, "void f()");
}

// TRACE and DEBUG become Verbose; 25000, between INFO and WARN, and OFF fall back to Info. Each CR
// and each LF becomes one space, so "a\r\nb\nc\rd" gives "a  b c d" with two spaces for the CRLF.
TEST(RemoteLineTest, NamesLevelsAndFlattensLineBreaks) {
    const struct {
        log4cplus::LogLevel level;
        const char* word;
    } levels[] = {
        {log4cplus::TRACE_LOG_LEVEL, "Verbose"},
        {log4cplus::DEBUG_LOG_LEVEL, "Verbose"},
        {log4cplus::INFO_LOG_LEVEL, "Info"},
        {log4cplus::WARN_LOG_LEVEL, "Warning"},
        {log4cplus::ERROR_LOG_LEVEL, "Error"},
        {log4cplus::FATAL_LOG_LEVEL, "Fatal"},
        {25000, "Info"},
        {log4cplus::OFF_LOG_LEVEL, "Info"},
    };
    for (const auto& l : levels) {
        SCOPED_TRACE(l.level);
        const auto event = MakeEvent(l.level, "a\r\nb\nc\rd");
        EXPECT_EQ(FormatRemoteLine("tag", "Client", event),
                  "tag Client Cloud.Networking.Socket " + std::string(l.word) + " " +
                      event.getThread() + " \"/src/net/socket.cpp:42\" a  b c d\n");
    }
}

// A loopback TCP listener standing in for the log collector.
class LineListener {
public:
    // The zeroed address asks for port 0, so the kernel picks a free loopback port and getsockname
    // reads it back; a failure is reported without stopping the test.
    LineListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot listen on loopback";
        }
        port_ = ntohs(address.sin_port);
    }
    ~LineListener() {
        CloseConnection();
        CloseListener();
    }

    int Port() const { return port_; }

    // A readable listener means a connection is waiting; any previous connection is closed and its
    // unread bytes dropped so they never mix with the new stream.
    bool Accept(std::chrono::milliseconds timeout) {
        pollfd poll{listener_, POLLIN, 0};
        if (::poll(&poll, 1, int(timeout.count())) != 1) {
            return false;
        }
        CloseConnection();
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        pending_.clear();
        return connection_ >= 0;
    }

    // The next complete line without its LF, or nothing after the timeout.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = 5s) {
        // One deadline covers every recv in the call, so a line split across several reads still
        // must complete within the timeout; bytes after the LF stay in pending_ for the next call.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd poll{connection_, POLLIN, 0};
            // Zero or negative time left, or poll returning 0, means timeout; recv returning 0 or
            // less means the peer closed or failed, and both end in nullopt.
            if (left.count() <= 0 || ::poll(&poll, 1, int(left.count())) != 1) {
                return std::nullopt;
            }
            char buffer[4096];
            const ssize_t received = ::recv(connection_, buffer, sizeof(buffer), 0);
            if (received <= 0) {
                return std::nullopt;
            }
            pending_.append(buffer, size_t(received));
        }
    }

    // Closing sets the descriptor to -1, so repeated calls and the destructor do nothing more.
    void CloseConnection() {
        if (connection_ >= 0) {
            ::close(connection_);
            connection_ = -1;
        }
    }
    void CloseListener() {
        if (listener_ >= 0) {
            ::close(listener_);
            listener_ = -1;
        }
    }

private:
    // -1 marks a closed descriptor; port_ stays 0 only if getsockname never ran.
    int listener_ = -1;
    int connection_ = -1;
    int port_ = 0;
    std::string pending_;
};

class RemoteAppenderTest : public LoggingTest {
protected:
    // File logging is off so only the remote appender matters; remotePort is set by each test from
    // its listener.
    void SetUp() override {
        LoggingTest::SetUp();
        config_.fileLoggingEnabled = false;
        config_.remoteHost = "127.0.0.1";
        config_.remoteTag = "qorvan-test";
    }

    // Prefix is the expected start of a remote line up to the line number; the thread name is the
    // caller's because the LOG_* statements run on the test thread.
    std::string Prefix(const char* logger, const char* word) const {
        return "qorvan-test Client " + std::string(logger) + " " + word + " " +
               log4cplus::thread::getCurrentThreadName() + " \"" + __FILE__ + ":";
    }
};

// TRACE for ClientCommon is set in the filters file, yet the test expects the DEBUG statement
// never to arrive: the first line read is the INFO one, and the final 200 ms read must find
// nothing further.
TEST_F(RemoteAppenderTest, SendsOneLinePerEvent) {
    LineListener listener;
    config_.remotePort = listener.Port();
    WriteFile(config_.filtersFile, R"({"Logs": {"TRACE": ["Cumora.ClientCommon"]}})");
    SetupLogging(config_);
    // The appender connects on its own after set-up; accepting here attaches the listener to that
    // connection.
    ASSERT_TRUE(listener.Accept(5s));

    LOG_DEBUG(kClientCommon, "below the threshold");
    const int infoLine = __LINE__ + 1;
    LOG_INFO(kClientCommon, "hello %d", 1);
    const int warnLine = __LINE__ + 1;
    LOG_WARN(kSocket, "two\r\nlines");
    LOG_ERROR(kSocket, "error");
    LOG_FATAL(kClientCommon, "fatal");

    EXPECT_EQ(listener.ReadLine(),
              Prefix("Cumora.ClientCommon", "Info") + std::to_string(infoLine) + "\" hello 1");
    EXPECT_EQ(listener.ReadLine(), Prefix("Cloud.Networking.Socket", "Warning") +
                                       std::to_string(warnLine) + "\" two  lines");
    const auto error = listener.ReadLine();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with(Prefix("Cloud.Networking.Socket", "Error"))) << *error;
    EXPECT_TRUE(error->ends_with("\" error")) << *error;
    const auto fatal = listener.ReadLine();
    ASSERT_TRUE(fatal);
    EXPECT_TRUE(fatal->starts_with(Prefix("Cumora.ClientCommon", "Fatal"))) << *fatal;
    EXPECT_FALSE(listener.ReadLine(200ms)) << "an extra line arrived";
}

// The listener is destroyed at the end of the block, leaving a port with nothing listening.
TEST_F(RemoteAppenderTest, DeadPortDropsEventsWithoutBlocking) {
    {
        LineListener closed;
        config_.remotePort = closed.Port();
    }  // nothing listens there any more
    SetupLogging(config_);
    // A thousand warnings run on another thread so a blocked appender would show as a timeout
    // instead of hanging the main thread.
    auto logging = std::async(std::launch::async, [] {
        for (int i = 0; i < 1000; ++i) {
            LOG_WARN(kSocket, "dropped %d", i);
        }
    });
    // Generous: a blocked caller would hang here for good.
    EXPECT_EQ(logging.wait_for(30s), std::future_status::ready);
}

TEST_F(RemoteAppenderTest, ReconnectsAfterThePeerWentAway) {
    LineListener listener;
    config_.remotePort = listener.Port();
    SetupLogging(config_);
    ASSERT_TRUE(listener.Accept(5s));
    LOG_WARN(kSocket, "first");
    ASSERT_TRUE(listener.ReadLine());
    // Closing the accepted connection makes the appender's peer go away while the listener keeps
    // accepting.
    listener.CloseConnection();

    // Events on the dead connection are dropped; the connector thread makes a
    // new connection and later events arrive whole on it.
    bool reconnected = false;
    // Each round logs once and waits up to 50 ms for a new connection, so the connector gets up to
    // 300 rounds to reconnect.
    for (int i = 0; i < 300 && !reconnected; ++i) {
        LOG_WARN(kSocket, "again %d", i);
        reconnected = listener.Accept(50ms);
    }
    ASSERT_TRUE(reconnected);
    // The connector thread marks the connection usable a moment after the
    // peer accepted it; events before that are still dropped.
    bool arrived = false;
    for (int i = 0; i < 100 && !arrived; ++i) {
        LOG_WARN(kSocket, "after reconnect %d", i);
        // Lines are drained until 50 ms of silence; lines from the "again" loop may also show up,
        // so any Socket warning line is accepted and only an "after reconnect" one sets arrived.
        while (const auto line = listener.ReadLine(50ms)) {
            ASSERT_TRUE(line->starts_with(Prefix("Cloud.Networking.Socket", "Warning"))) << *line;
            arrived = arrived || line->find("\" after reconnect ") != std::string::npos;
        }
    }
    EXPECT_TRUE(arrived);
}

}  // namespace
}  // namespace hexar
