/*
 * Tests how the program ends on purpose and on crashes. CloudAssertContext::Build formats a
 * message into user-facing text, and Log writes one line at a level set by the context's type;
 * CrashReportFileName and WriteCrashReport name and fill crash reports. The death tests run
 * CloudExit, CloudTerminate and real fatal signals in a child process that first sets up file
 * logging and installs the crash handler. The parent then reads the child's info log and the
 * .crash files it left in a temporary directory, which the two share through kDirectoryVariable.
 */
#include "foundation/termination.h"

#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/crash_report.h"
#include "foundation/logging.h"
#include "foundation/logging_setup.h"
#include "recording_appender.h"

namespace hexar {
namespace {

namespace fs = std::filesystem;
using testing_support::RecordingAppender;

// Death tests re-run this program for the dying statement; the child finds the
// parent's directory through this variable.
constexpr const char* kDirectoryVariable = "QORVAN_TERMINATION_TEST_DIR";

// A file that cannot be opened gives an empty string, so the searches that follow simply fail.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Collects .crash files only; a directory the child never created gives an empty list.
std::vector<fs::path> CrashReports(const fs::path& directory) {
    std::vector<fs::path> reports;
    if (fs::exists(directory)) {
        for (const auto& entry : fs::directory_iterator(directory)) {
            if (entry.path().extension() == ".crash") {
                reports.push_back(entry.path());
            }
        }
    }
    return reports;
}

// Read from /proc/self/exe, the same name the contexts and the report file names are checked
// against.
std::string ProgramName() {
    return fs::read_symlink("/proc/self/exe").filename().string();
}

// "<program>_YYYYMMDDhhmmss_<pid>.crash", the pid being any process's.
std::regex ReportNamePattern() {
    return std::regex(ProgramName() + R"(_20\d{12}_\d+\.crash)");
}

// The format attribute makes the compiler check the variadic arguments against the format in the
// fourth parameter.
CloudAssertContext BuildContext(CloudAssertContext::Type type, const char* path, int line,
                                const char* format, ...) __attribute__((format(printf, 4, 5)));
CloudAssertContext BuildContext(CloudAssertContext::Type type, const char* path, int line,
                                const char* format, ...) {
    // Build takes a va_list, so the arguments are packed here and released once it returns.
    va_list args;
    va_start(args, format);
    CloudAssertContext context = CloudAssertContext::Build(type, path, line, format, args);
    va_end(args);
    return context;
}

// ---- Contexts and their log lines --------------------------------------------

TEST(CloudAssertContextTest, BuildsTheUserText) {
    // Only the name after the last path separator is kept, and the text puts program, file, line
    // and message on separate lines.
    const CloudAssertContext withMessage = BuildContext(
        CloudAssertContext::Type::Terminate, "/work/src/session/lobby.cpp", 1174, "code %d", 7);
    EXPECT_EQ(withMessage.type, CloudAssertContext::Type::Terminate);
    EXPECT_EQ(withMessage.message, "code 7");
    EXPECT_EQ(withMessage.programName, ProgramName());
    EXPECT_EQ(withMessage.sourceFile, "lobby.cpp");
    EXPECT_EQ(withMessage.line, 1174);
    EXPECT_EQ(withMessage.text, "Assertion failed!\n\nProgram: " + ProgramName() +
                                    "\nFile: lobby.cpp\nLine: 1174\n\nMessage: code 7");

    // Backslash separators are stripped too, and an empty message drops the Message part from the
    // text entirely.
    const CloudAssertContext empty =
        BuildContext(CloudAssertContext::Type::Warning, "C:\\src\\app.cpp", 3, "%s", "");
    EXPECT_EQ(empty.sourceFile, "app.cpp");
    EXPECT_EQ(empty.text,
              "Assertion failed!\n\nProgram: " + ProgramName() + "\nFile: app.cpp\nLine: 3");
}

TEST(CloudAssertContextTest, CutsTheMessageAt2048Characters) {
    const std::string ascii(3000, 'a');
    EXPECT_EQ(
        BuildContext(CloudAssertContext::Type::Assert, "a.cpp", 1, "%s", ascii.c_str()).message,
        std::string(2048, 'a'));

    // Characters, not bytes: a two-byte character is never split.
    std::string accented;
    for (int i = 0; i < 3000; ++i) {
        accented += "\xC3\xA9";  // é
    }
    const std::string message =
        BuildContext(CloudAssertContext::Type::Assert, "a.cpp", 1, "%s", accented.c_str()).message;
    EXPECT_EQ(message, accented.substr(0, 2 * 2048));

    // A message of exactly 2048 characters is kept whole.
    const std::string exact(2048, 'b');
    EXPECT_EQ(
        BuildContext(CloudAssertContext::Type::Assert, "a.cpp", 1, "%s", exact.c_str()).message,
        exact);
}

class LoggedContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qorvan-termination-test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        // The filters file is never created. The recorder joins the root logger only after
        // SetupLogging, so it captures every later event.
        LoggingConfig config;
        config.logDirectory = root_.string();
        config.filtersFile = (root_ / "none.json").string();
        SetupLogging(config);
        log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(recorder_.get()));
    }
    void TearDown() override {
        ShutdownLogging();
        fs::remove_all(root_);
    }

    fs::path root_;
    log4cplus::helpers::SharedObjectPtr<RecordingAppender> recorder_{new RecordingAppender};
};

// Warning logs at WARN, Terminate at FATAL and Assert at ERROR, each as "[file:line] Type :
// message", with the colon part left out when the message is empty. 100% goes through %s, so its
// percent sign is not read as a directive.
TEST_F(LoggedContextTest, LogsOneLineAtTheLevelOfItsType) {
    const struct {
        CloudAssertContext::Type type;
        const char* message;
        log4cplus::LogLevel level;
        const char* line;
    } cases[] = {
        {CloudAssertContext::Type::Warning,
         "Error Notification Message Box have been displayed, terminate.",
         log4cplus::WARN_LOG_LEVEL,
         "[gui_client.cpp:1174] Warning : Error Notification Message Box have been displayed, "
         "terminate."},
        {CloudAssertContext::Type::Terminate, "", log4cplus::FATAL_LOG_LEVEL,
         "[gui_client.cpp:1174] Terminate"},
        {CloudAssertContext::Type::Assert, "100%", log4cplus::ERROR_LOG_LEVEL,
         "[gui_client.cpp:1174] Assert : 100%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        BuildContext(c.type, "/src/shell/gui_client.cpp", 1174, "%s", c.message).Log();
    }
    const auto events = recorder_->Events();
    ASSERT_EQ(events.size(), std::size(cases));
    for (size_t i = 0; i < events.size(); ++i) {
        // Every line comes from the logger Cloud.Utility.CloudAssert, in the order logged.
        EXPECT_EQ(events[i].getLoggerName(), "Cloud.Utility.CloudAssert");
        EXPECT_EQ(events[i].getLogLevel(), cases[i].level);
        EXPECT_EQ(events[i].getMessage(), cases[i].line);
    }
}

// ---- Crash report names and contents -------------------------------------------

TEST(CrashReportNameTest, DropsTheDirectoryAndAnExeExtension) {
    // tm_year counts from 1900 and tm_mon from 0; the name prints a four-digit year and a
    // one-based month, with every field zero-padded.
    std::tm time{};
    time.tm_year = 2024 - 1900;
    time.tm_mon = 0;
    time.tm_mday = 31;
    time.tm_hour = 23;
    time.tm_min = 59;
    time.tm_sec = 59;
    const struct {
        const char* path;
        long pid;
        const char* expected;
    } cases[] = {
        {"C:\\Games\\App.exe", 4242, "App_20240131235959_4242.crash"},
        {"/opt/games/APP.EXE", 4242, "APP_20240131235959_4242.crash"},
        {"/usr/bin/qorvan-client", 7, "qorvan-client_20240131235959_7.crash"},
        {"tool.ExE", 1, "tool_20240131235959_1.crash"},
        {"/x/prog.exe.exe", 1, "prog.exe_20240131235959_1.crash"},
        {"/x/app.exe.bak", 1, "app.exe.bak_20240131235959_1.crash"},
        {"/x/exe", 1, "exe_20240131235959_1.crash"},
    };
    // The directory is dropped whichever separator it uses. A final .exe is dropped in any letter
    // case but only once, and not when something follows it or when the whole name is exe.
    for (const auto& c : cases) {
        EXPECT_EQ(CrashReportFileName(c.path, time, c.pid), c.expected) << c.path;
    }
    // Single-digit fields check the zero padding: month index 1 prints as 02.
    time.tm_year = 1999 - 1900;
    time.tm_mon = 1;
    time.tm_mday = 3;
    time.tm_hour = 4;
    time.tm_min = 5;
    time.tm_sec = 6;
    EXPECT_EQ(CrashReportFileName("/a/b", time, 12), "b_19990203040506_12.crash");
}

// noinline keeps this frame in the backtrace. The worker thread is named so the report's Thread
// line can be checked, and join finishes the write to path before path is returned.
[[gnu::noinline]] std::string WriteReportFromNamedThread(const char* reason) {
    std::string path;
    std::thread writer([&] {
        pthread_setname_np(pthread_self(), "reporter");
        path = WriteCrashReport(reason);
    });
    writer.join();
    return path;
}

TEST(CrashReportTest, WritesAReportWithoutASignal) {
    char pattern[] = "/tmp/qorvan-crash-report-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    const std::string previous = GetCrashReportDirectory();
    // This nested directory does not exist yet; the report appearing in it shows that
    // WriteCrashReport creates it.
    SetCrashReportDirectory((root / "nested" / "dir").string());

    const std::string path = WriteReportFromNamedThread("test reason");
    // Restored right away so the change does not outlast this call.
    SetCrashReportDirectory(previous);

    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::path(path).parent_path(), root / "nested" / "dir");
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), ReportNamePattern())) << path;
    // Without a signal, this process writes the report, so its own pid ends the name.
    EXPECT_TRUE(
        fs::path(path).filename().string().ends_with("_" + std::to_string(::getpid()) + ".crash"));
    const std::string report = ReadFile(path);
    EXPECT_NE(report.find("Reason: test reason\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Version: " QORVAN_VERSION "\n"), std::string::npos) << report;
    EXPECT_TRUE(std::regex_search(report, std::regex(R"(Thread: reporter \(id \d+\)\n)")))
        << report;
    // The backtrace resolves and demangles the calling function's name.
    EXPECT_NE(report.find("(anonymous namespace)::WriteReportFromNamedThread(char const*)"),
              std::string::npos)
        << report;
    fs::remove_all(root);
}

// ---- Controlled ends and crashes (death tests) ---------------------------------

class TerminationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // In threadsafe style the child re-runs this test from the start, so SetUp runs again
        // there and must reuse the parent's directory instead of making its own.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (const char* inherited = std::getenv(kDirectoryVariable)) {
            root_ = inherited;  // the death test child
            return;
        }
        char pattern[] = "/tmp/qorvan-termination-test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ::setenv(kDirectoryVariable, pattern, 1);
    }
    void TearDown() override {
        ::unsetenv(kDirectoryVariable);
        // Runs in the parent after its checks; the child ends inside the death statement before it
        // gets here.
        fs::remove_all(root_);
    }

    fs::path LogDirectory() const { return root_ / "logs"; }

    // Runs in the child before it ends.
    void SetUpChild() const {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);  // dying by signal need not dump core
        // File logging under logs with appName Client produces the Client.info.log that InfoLog
        // reads.
        LoggingConfig config;
        config.appName = "Client";
        config.fileLoggingEnabled = true;
        config.logDirectory = LogDirectory().string();
        config.filtersFile = (root_ / "none.json").string();
        SetupLogging(config);
        InstallCrashHandler();
    }

    std::string InfoLog() const { return ReadFile(LogDirectory() / "Client.info.log"); }

    fs::path root_;
};

TEST_F(TerminationTest, CloudExitLogsAWarningAndExitsWithZero) {
    // The offset must equal how far below this line the CloudExit call sits; moving either one
    // changes the expected log text.
    const int line = __LINE__ + 4;
    // The regex is matched against the child's standard error, and exit code 0 is what CloudExit
    // itself gives.
    EXPECT_EXIT(
        {
            SetUpChild();
            CloudExit("Cancel on user request");
        },
        testing::ExitedWithCode(0), "Warning : Cancel on user request");

    // The log layout ends the message with a space before the newline.
    const std::string expected = "(WARN) [termination_test.cpp:" + std::to_string(line) +
                                 "] Warning : Cancel on user request \n";
    const std::string info = InfoLog();
    EXPECT_NE(info.find(expected), std::string::npos) << info;
    // The first and last WARN are the same match only if a single one was logged.
    EXPECT_EQ(info.find("(WARN)"), info.rfind("(WARN)")) << "one line only";
    // A requested exit writes no crash report.
    EXPECT_TRUE(CrashReports(LogDirectory()).empty());
}

// The markers let the death test's regex find exactly the text handed to the hook on standard
// error.
void ShowTextBetweenMarkers(const CloudAssertContext& context) {
    std::fprintf(stderr, "<hook>%s</hook>\n", context.text.c_str());
}

TEST_F(TerminationTest, CloudTerminateShowsTextLogsFatalWritesReportAndExitsWith255) {
// An empty format is how callers ask for no message.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
    EXPECT_EXIT(
        {
            SetUpChild();
            SetTerminateHook(ShowTextBetweenMarkers);
            CloudTerminate("");
        },
        testing::ExitedWithCode(255),
        "<hook>Assertion failed!\n\nProgram: " + ProgramName() +
            "\nFile: termination_test\\.cpp\nLine: [0-9]+</hook>");
#pragma GCC diagnostic pop

    // The empty message leaves a bare Terminate in the FATAL line, and exactly one crash report
    // names CloudTerminate and the source file as its reason.
    const std::string info = InfoLog();
    EXPECT_TRUE(std::regex_search(
        info, std::regex(R"(\(FATAL\) \[termination_test\.cpp:\d+\] Terminate \n)")))
        << info;
    const auto reports = CrashReports(LogDirectory());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(std::regex_match(reports[0].filename().string(), ReportNamePattern()))
        << reports[0];
    EXPECT_NE(ReadFile(reports[0]).find("Reason: CloudTerminate [termination_test.cpp:"),
              std::string::npos);
}

// With no hook set, the same text reaches standard error, here including the formatted message
// section; the FATAL line carries the message too.
TEST_F(TerminationTest, CloudTerminateWithoutHookWritesTheTextToStandardError) {
    EXPECT_EXIT(
        {
            SetUpChild();
            CloudTerminate("lost connection %d", 42);
        },
        testing::ExitedWithCode(255), "Line: [0-9]+\n\nMessage: lost connection 42\n");
    EXPECT_NE(InfoLog().find("] Terminate : lost connection 42 \n"), std::string::npos);
}

[[gnu::noinline]] void CrashByRaising(int number) {
    std::raise(number);
    // Code after the call keeps an optimising build from turning it into a
    // tail jump, which would drop this function from the backtrace.
    __asm__ __volatile__("" ::: "memory");
}

// A real fault, past the sanitizers' null checks.
[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) void CrashByNullDereference() {
    // Making both the pointer and its target volatile keeps the store from being removed or folded
    // away.
    volatile int* volatile pointer = nullptr;
    *pointer = 1;
}

// Overflows the stack: the handler must run on its own stack to report it.
[[gnu::noinline]] int RecurseWithoutEnd(int depth) {
    // A kilobyte frame per call, plus the addition after the recursive call that prevents a tail
    // call, makes the stack run out quickly.
    volatile char frame[1024];
    frame[0] = char(depth);
    if (depth < 0) {
        return 0;  // never: it only keeps the compiler from calling this endless
    }
    return RecurseWithoutEnd(depth + 1) + frame[0];
}

// One fatal case: how to crash, which signal must end the child, and the text that the report and
// its backtrace must contain.
struct CrashCase {
    const char* name;
    int number;
    void (*crash)(int);
    const char* function;  // demangled, expected in the backtrace
    const char* details;   // expected in the report
};

// A raised SIGSEGV reports signal code SI_TKILL, while a real null write reports SEGV_MAPERR with
// address zero; the Abort case looks for TestBody in the backtrace.
const CrashCase kCrashCases[] = {
    {"RaisedSegv", SIGSEGV, CrashByRaising, "(anonymous namespace)::CrashByRaising(int)",
     "Reason: signal SIGSEGV (11)\nSignal code: -6 (SI_TKILL)\nAddress: 0x"},
    {"NullDereference", SIGSEGV, [](int) { CrashByNullDereference(); },
     "(anonymous namespace)::CrashByNullDereference()",
     "Reason: signal SIGSEGV (11)\nSignal code: 1 (SEGV_MAPERR)\n"
     "Address: 0x0000000000000000\n"},
    {"Abort", SIGABRT, [](int) { std::abort(); }, "TestBody", "Reason: signal SIGABRT (6)\n"},
    {"StackOverflow", SIGSEGV, [](int) { RecurseWithoutEnd(0); },
     "(anonymous namespace)::RecurseWithoutEnd(int)", "Reason: signal SIGSEGV (11)\n"},
    {"RaisedFpe", SIGFPE, CrashByRaising, "(anonymous namespace)::CrashByRaising(int)",
     "Reason: signal SIGFPE (8)\n"},
};

// One death test per case: the child re-runs the whole test body up to it.
class FatalSignalTest : public TerminationTest, public testing::WithParamInterface<CrashCase> {};

// The child installs the crash handler and then crashes; the parent requires death by the original
// signal, not a normal exit.
TEST_P(FatalSignalTest, WritesAReportAndEndsTheProcessWithTheSignal) {
    const CrashCase& c = GetParam();
    EXPECT_EXIT(
        {
            SetUpChild();
            c.crash(c.number);
        },
        testing::KilledBySignal(c.number), "");

    // Exactly one report must exist, holding the details, the version, the faulting thread and a
    // backtrace starting at frame #0.
    const auto reports = CrashReports(LogDirectory());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(std::regex_match(reports[0].filename().string(), ReportNamePattern()))
        << reports[0];
    const std::string report = ReadFile(reports[0]);
    EXPECT_NE(report.find(c.details), std::string::npos) << report;
    EXPECT_NE(report.find("\nVersion: " QORVAN_VERSION "\n"), std::string::npos) << report;
    EXPECT_TRUE(std::regex_search(report, std::regex(R"(\nThread: .* \(id \d+\)\n)"))) << report;
    EXPECT_NE(report.find("\nBacktrace:\n#0 0x"), std::string::npos) << report;
    EXPECT_NE(report.find(c.function), std::string::npos) << report;

    // The log shows the signal number in hex: SIGSEGV 11 gives 0xb, SIGABRT 6 gives 0x6 and SIGFPE
    // 8 gives 0x8.
    char code[16];
    std::snprintf(code, sizeof(code), "%x", unsigned(c.number));
    const std::string logged = std::string("(FATAL) Exception 0x") + code +
                               " happened. Dump file: " + reports[0].string() + ". \n";
    EXPECT_NE(InfoLog().find(logged), std::string::npos) << InfoLog();
}

// Each instance is named after its case, as in
// Signals/FatalSignalTest.WritesAReportAndEndsTheProcessWithTheSignal/NullDereference.
INSTANTIATE_TEST_SUITE_P(Signals, FatalSignalTest, testing::ValuesIn(kCrashCases),
                         [](const testing::TestParamInfo<CrashCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace hexar
